#include "commands/mcp/server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/cli_error.h"
#include "cli/global_options.h"
#include "cli/leaf.h"
#include "client/abandon.h"
#include "commands/mcp/config.h"
#include "commands/mcp/tools.h"
#include "text/byte_count.h"

namespace kestrova::Mcp {

namespace {

// The tool whose calls wait for a person to speak.
constexpr std::string_view kTurnTool = "listen";

// What a handler answers: a result, an error, or nothing yet (a tool call answers when it
// ends, a subscription when the server does).
struct Later {};
using Answer = std::variant<Json, RpcError, Later>;

RpcError invalidParams(std::string message) {
    return {ErrorCode::invalidParams, std::move(message)};
}

struct Request {
    const Json& id;
    const Json& params;  // an object
    Era era;
};

class Session {
public:
    Session(const Serve& settings, Context& context)
        : settings_(settings),
          context_(context),
          out_(context.io),
          heartbeat_([this] { beat(); }) {}

    // Stops what is in flight, without a word (the output is gone, or the input was refused),
    // and waits for it.
    ~Session() {
        {
            std::lock_guard lock(mutex_);
            calls_.remove_if([](const Call& call) { return call.state == Call::State::waiting; });
            waiting_ = 0;
            for (Call& call : calls_) {
                call.cancelled = true;
                call.abandon.abandon(SIGTERM);
            }
            closing_ = true;
        }
        work_.notify_all();
        tick_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        heartbeat_.join();
    }

    void take(std::string_view line) {
        auto message = readMessage(line);
        if (auto* refusal = std::get_if<Refusal>(&message))
            out_.write(errorLine(refusal->id, refusal->code, refusal->message));
        else if (auto* taken = std::get_if<Message>(&message))
            taken->id ? dispatch(*taken) : notified(*taken);
    }

    void overlong() {
        out_.write(errorLine(nullptr, ErrorCode::invalidRequest,
                             "Invalid Request: a message may take at most 16 MiB"));
    }

    // The input ended: the calls in flight and those waiting run to their end and their
    // results go out; a turn is stopped, since nobody is left to answer it; a subscription
    // is closed as a server closes one.
    void finish() {
        std::unique_lock lock(mutex_);
        for (Call& call : calls_)
            if (call.turn && !call.cancelled) {
                call.stoppedAtEnd = true;
                call.abandon.abandon(SIGTERM);
            }
        drained_.wait(lock, [this] { return calls_.empty(); });
        for (const Json& id : subscriptions_)
            out_.write(resultLine(id, inEra(Era::modern, {{"_meta", {{kSubscriptionIdKey, id}}}})));
        subscriptions_.clear();
    }

    int outputError() const { return out_.error(); }

private:
    struct Call {
        enum class State { waiting, running };
        Json id;
        Era era = Era::legacy;
        std::unique_ptr<ToolCall> tool;
        bool turn = false;
        std::optional<Json> progressToken;
        std::string note;     // what the call is doing, for progress
        double progress = 0;  // rises with each notification
        ExchangeAbandon abandon;
        State state = State::waiting;
        bool cancelled = false;     // by the client, which waits for nothing more of it
        bool stoppedAtEnd = false;  // a turn the end of input stopped
    };

    using Handler = Answer (Session::*)(const Request&);
    struct Method {
        std::string_view name;
        bool legacy, modern;  // the eras that have it
        Handler handle;
    };
    // From method to handler. `ping` and `initialize` belong to the legacy revisions only;
    // `server/discover` and `subscriptions/listen` to the modern one.
    static const Method kMethods[];
    static const Method* methodNamed(std::string_view name);

    void dispatch(const Message& message) {
        const Json& id = *message.id;
        Era era = Era::legacy;
        Answer answer = [&]() -> Answer {
            auto asked = eraOf(message.params);
            if (auto* error = std::get_if<RpcError>(&asked)) return std::move(*error);
            era = std::get<Era>(asked);
            const Method* method = methodNamed(message.method);
            if (method != nullptr && (era == Era::modern ? method->modern : method->legacy))
                return (this->*method->handle)(Request{id, message.params, era});
            // A method of the modern revision only, asked without its `_meta`: the request
            // lacks what that revision requires of every request.
            if (method != nullptr && era == Era::legacy)
                return invalidParams("Invalid params: " + message.method + " takes _meta with " +
                                     kProtocolVersionKey + " and " + kClientCapabilitiesKey);
            return RpcError{ErrorCode::methodNotFound, "Method not found: " + message.method};
        }();
        if (auto* result = std::get_if<Json>(&answer))
            out_.write(resultLine(id, inEra(era, std::move(*result))));
        else if (auto* error = std::get_if<RpcError>(&answer))
            out_.write(errorLine(id, *error));
    }

    // No notification is answered; of those a client sends, only a cancellation asks for
    // anything (`notifications/initialized` and the rest need nothing).
    void notified(const Message& message) {
        if (message.method == "notifications/cancelled") cancel(message.params);
    }

    Answer initialize(const Request& request) {
        const auto requested = request.params.find("protocolVersion");
        return initializeResult(requested == request.params.end() ? Json() : *requested);
    }

    Answer ping(const Request&) { return Json::object(); }

    Answer discover(const Request&) { return discoverResult(); }

    Answer listTools(const Request& request) {
        Json list = toolList();
        if (request.era == Era::modern) {
            list["ttlMs"] = kListTtlMs;
            list["cacheScope"] = "public";
        }
        return list;
    }

    // Nothing this server could send on a subscription ever happens (its tools never
    // change), so it acknowledges none of the notifications asked for and holds the
    // subscription open until the client cancels it or the input ends.
    Answer subscribe(const Request& request) {
        const auto filter = request.params.find("notifications");
        if (filter == request.params.end() || !filter->is_object())
            return invalidParams("Invalid params: notifications must be an object");
        std::lock_guard lock(mutex_);
        if (underWay(request.id)) return underWayError();
        subscriptions_.push_back(request.id);
        out_.write(notificationLine(
            "notifications/subscriptions/acknowledged",
            {{"_meta", {{kSubscriptionIdKey, request.id}}}, {"notifications", Json::object()}}));
        return Later{};
    }

    Answer callTool(const Request& request) {
        const Json& params = request.params;
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            return invalidParams("name must name a tool");
        const auto arguments = params.find("arguments");
        const Json none = Json::object();
        const Json& given = arguments == params.end() || arguments->is_null() ? none : *arguments;
        std::unique_ptr<ToolCall> tool;
        try {
            tool =
                std::make_unique<ToolCall>(name->get<std::string>(), given, settings_.socketPath);
        } catch (const InvalidParams& error) {
            return invalidParams(error.message);
        }
        std::optional<Json> token;
        if (const auto meta = params.find("_meta"); meta != params.end() && meta->is_object())
            if (const auto asked = meta->find("progressToken"); asked != meta->end())
                token = *asked;

        std::lock_guard lock(mutex_);
        // A second call under the id of one still running could not be told from it, neither
        // by its result nor by a cancellation.
        if (underWay(request.id)) return underWayError();
        // One more worker, while there are places, unless an idle one is left for this call
        // once each call already waiting has one.
        if (workers_.size() < settings_.callsAtOnce && idle_ <= waiting_) {
            try {
                workers_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // The workers there are take the call in their turn; with none, nobody would.
                if (workers_.empty())
                    return RpcError{ErrorCode::internal,
                                    "Internal error: no thread could be started for the call"};
            }
        }
        Call& call = calls_.emplace_back();
        ++waiting_;
        call.id = request.id;
        call.era = request.era;
        call.turn = tool->name() == kTurnTool;
        call.note = progressNote(tool->name()).value_or("");
        call.tool = std::move(tool);
        call.progressToken = std::move(token);
        if (call.progressToken) {
            notifyProgress(call, waitsForAPlace(call));
            tick_.notify_all();
        }
        work_.notify_one();
        return Later{};
    }

    // With the lock held: every place is taken, so the call waits until one ends (rather
    // than for a worker on its way to it).
    bool waitsForAPlace(const Call& call) const {
        return call.state == Call::State::waiting && running_ >= settings_.callsAtOnce;
    }

    // With the lock held.
    bool underWay(const Json& id) const {
        for (const Call& call : calls_)
            if (!call.cancelled && call.id == id) return true;
        return std::find(subscriptions_.begin(), subscriptions_.end(), id) != subscriptions_.end();
    }
    static RpcError underWayError() {
        return {ErrorCode::invalidRequest,
                "Invalid Request: a call with this id is still under way"};
    }

    // A call that waits its turn is taken from the queue and sends nothing; one under way is
    // abandoned (its exchange with the app shut down) and sends nothing either.
    void cancel(const Json& params) {
        const auto requestId = params.find("requestId");
        if (requestId == params.end()) return;
        std::lock_guard lock(mutex_);
        for (auto at = calls_.begin(); at != calls_.end(); ++at) {
            if (at->cancelled || at->id != *requestId) continue;
            if (at->state == Call::State::waiting) {
                calls_.erase(at);
                --waiting_;
                drained_.notify_all();
            } else {
                at->cancelled = true;
                at->abandon.abandon(SIGTERM);
            }
            break;
        }
        subscriptions_.erase(std::remove(subscriptions_.begin(), subscriptions_.end(), *requestId),
                             subscriptions_.end());
    }

    // A worker: takes the calls that wait, oldest first, until the server closes.
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Call* next = nullptr;
            ++idle_;
            work_.wait(lock, [&] {
                for (Call& call : calls_)
                    if (call.state == Call::State::waiting) {
                        next = &call;
                        return true;
                    }
                return closing_;
            });
            --idle_;
            if (next == nullptr) return;
            Call& call = *next;
            call.state = Call::State::running;
            --waiting_;
            ++running_;
            lock.unlock();
            Json result = run(call);
            lock.lock();
            // A cancelled call sends nothing: its client has stopped waiting for it.
            if (!call.cancelled) {
                // A turn that ran into its stop; one its arguments refused says so instead.
                if (call.stoppedAtEnd && call.tool->stopped())
                    result = errorResult(
                        "The turn was stopped: the host closed the server's input, so nobody is "
                        "left to hear the answer.");
                out_.write(Json{{"jsonrpc", "2.0"},
                                {"id", call.id},
                                {"result", inEra(call.era, std::move(result))}});
            }
            calls_.remove_if([&](const Call& c) { return &c == &call; });
            --running_;
            drained_.notify_all();
        }
    }

    Json run(Call& call) {
        const std::function<void(std::string_view)> onNote = [this, &call](std::string_view note) {
            std::lock_guard lock(mutex_);
            call.note = note;
            if (call.progressToken && !call.cancelled) notifyProgress(call, false);
        };
        try {
            return call.tool->run(context_, &call.abandon, onNote);
        } catch (...) {
            return errorResult("Out of memory");
        }
    }

    // Sends progress for the calls that want it, running or waiting, every period while
    // there are any; asleep otherwise, so an idle server takes no processor time.
    void beat() {
        std::unique_lock lock(mutex_);
        const auto reporting = [this] {
            for (const Call& call : calls_)
                if (call.progressToken && !call.cancelled) return true;
            return false;
        };
        while (!closing_) {
            tick_.wait(lock, [&] { return closing_ || reporting(); });
            if (tick_.wait_for(lock, settings_.progressPeriod, [this] { return closing_; })) return;
            for (Call& call : calls_)
                if (call.progressToken && !call.cancelled)
                    notifyProgress(call, waitsForAPlace(call));
        }
    }

    // With the lock held. While a request goes out (an upload), its bytes are the progress,
    // of its whole size; otherwise the count rises by one and the note says what goes on.
    void notifyProgress(Call& call, bool waiting) {
        const ExchangeAbandon::Sent sent = call.abandon.sent();
        Json params = {{"progressToken", *call.progressToken}};
        if (waiting) {
            call.progress += 1;
            params["message"] = "Waiting: " + std::to_string(settings_.callsAtOnce) +
                                " calls are under way, and this one starts when one ends";
        } else if (sent.bytes < sent.total) {
            call.progress = std::max(call.progress + 1, static_cast<double>(sent.bytes));
            params["total"] = sent.total;
            params["message"] = "Uploading: " + text::memoryByteCount(sent.bytes) + " of " +
                                text::memoryByteCount(sent.total);
        } else {
            call.progress += 1;
            if (!call.note.empty()) params["message"] = call.note;
        }
        params["progress"] = call.progress;
        out_.write(notificationLine("notifications/progress", std::move(params)));
    }

    const Serve& settings_;
    Context& context_;
    LineWriter out_;
    std::mutex mutex_;
    std::list<Call> calls_;  // in the order they came; a list, so a call stays where it is
    std::vector<Json> subscriptions_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;     // workers waiting for a call
    std::size_t running_ = 0;  // calls under way
    std::size_t waiting_ = 0;  // calls waiting for a worker
    bool closing_ = false;
    std::condition_variable work_, drained_, tick_;
    std::thread heartbeat_;
};

// From method to handler. `ping` and `initialize` belong to the legacy revisions only;
// `server/discover` and `subscriptions/listen` to the modern one.
const Session::Method Session::kMethods[] = {
    {"initialize", true, false, &Session::initialize},
    {"ping", true, false, &Session::ping},
    {"server/discover", false, true, &Session::discover},
    {"subscriptions/listen", false, true, &Session::subscribe},
    {"tools/list", true, true, &Session::listTools},
    {"tools/call", true, true, &Session::callTool},
};

const Session::Method* Session::methodNamed(std::string_view name) {
    for (const Method& method : kMethods)
        if (method.name == name) return &method;
    return nullptr;
}

class SessionSink final : public LineSplitter::Sink {
public:
    explicit SessionSink(Session& session) : session_(session) {}
    void line(std::string_view text) override { session_.take(text); }
    void overlong() override { session_.overlong(); }
    bool open() const { return session_.outputError() == 0; }

private:
    Session& session_;
};

}  // namespace

void run(const Serve& settings, Context& context) {
    const int input = context.io.inputDescriptor();
    int refused = 0;
    {
        Session session(settings, context);
        SessionSink sink(session);
        LineSplitter splitter;
        std::unique_ptr<char[]> buffer(new char[64 * 1024]);
        while (sink.open()) {
            const ssize_t n = ::read(input, buffer.get(), 64 * 1024);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // the end of input, or an input that cannot be read
            splitter.take(std::string_view(buffer.get(), static_cast<std::size_t>(n)), sink);
        }
        if (sink.open()) splitter.finish(sink);
        if (sink.open()) session.finish();
        refused = session.outputError();
        // Leaving the block abandons whatever is still in flight and waits for it.
    }
    if (refused != 0) throw OutputError(refused);
}

void addMcpCommand(cli::Command& root) {
    cli::addLeaf<Serve>(
        root,
        {"mcp", "Serve the app's speech tools to AI agents over MCP.",
         "A Model Context Protocol server on stdin and stdout, for an agent host to start as a "
         "child process. `kestrova mcp config HOST` prints what each host takes to start it "
         "(claude-desktop, claude-code, cursor, vscode or codex), with this executable's "
         "absolute path and the socket in the server's own environment.\n\n"
         "Tools: status, listen (one spoken turn, its transcript back), transcribe (a file), "
         "clean, dictate, models and presets. Each runs the same code as its command; what the "
         "command would report as an error, or an argument the agent got wrong, comes back as "
         "the tool's error text, for the agent to read. At most 8 "
         "calls run at once; later ones wait their turn in order, while ping and cancellations "
         "are answered at once. It speaks the protocol's 2026-07-28 revision and the ones "
         "before it (2025-11-25 back to 2024-11-05), as each request asks. Standard output "
         "carries nothing but protocol messages; the server ends when its input does, once "
         "the calls under way have answered (a listen turn is stopped, since nobody is left "
         "to answer it)."},
        run, [](cli::Command& command, Serve& options) {
            addConfigCommand(command);
            auto& socket = command.option(kSocketOption, &options.socketPath, "path",
                                          "Path to the app's control socket, for every tool.");
            socket.defaultText =
                "$" + std::string(kSocketVariable) + " when set, else the app's own";
            socket.completion = cli::ValueCompletion::File;
        });
}

}  // namespace kestrova::Mcp

#include "commands/mcp/server.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/cli_error.h"
#include "cli/global_options.h"
#include "cli/leaf.h"
#include "cli/version.h"
#include "client/abandon.h"
#include "commands/mcp/config.h"
#include "commands/mcp/tools.h"
#include "text/byte_count.h"

namespace kestrova::Mcp {

void LineSplitter::take(std::string_view bytes, Sink& sink) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (!skipping_) {
            if (pending_.size() + piece.size() > limit_) {
                pending_.clear();
                pending_.shrink_to_fit();
                skipping_ = true;
                sink.overlong();
            } else {
                pending_.append(piece);
            }
        }
        if (end == std::string_view::npos) return;
        bytes.remove_prefix(end + 1);
        if (!skipping_) sink.line(pending_);
        pending_.clear();
        skipping_ = false;
    }
}

void LineSplitter::finish(Sink& sink) {
    if (!skipping_ && !pending_.empty()) sink.line(pending_);
    pending_.clear();
    skipping_ = false;
}

namespace {

// How deep the arrays and objects of `line` nest, read as JSON would be; a copy of a value
// goes as deep as its nesting, so a message that nests without end must not be taken.
std::size_t nesting(std::string_view line) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

}  // namespace

std::variant<std::monostate, Message, Refusal> readMessage(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return std::monostate{};
    if (nesting(line) > kNestingLimit)
        return Refusal{nullptr, ErrorCode::invalidRequest,
                       "Invalid Request: a message may nest " + std::to_string(kNestingLimit) +
                           " levels deep at most"};
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) return Refusal{nullptr, ErrorCode::parse, "Parse error"};
    auto invalid = [](Json id, std::string why) {
        return Refusal{std::move(id), ErrorCode::invalidRequest, "Invalid Request: " + why};
    };
    if (!message.is_object()) return invalid(nullptr, "a message must be a JSON object");
    Json id = nullptr;
    const auto givenId = message.find("id");
    const bool hasId = givenId != message.end();
    if (hasId) {
        if (!givenId->is_string() && !givenId->is_number_integer())
            return invalid(nullptr, "id must be a string or an integer");
        id = *givenId;
    }
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0")
        return invalid(id, "jsonrpc must be \"2.0\"");
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string())
        return invalid(id, "a request must name its method");
    const auto params = message.find("params");
    Json paramsValue = nullptr;
    if (params != message.end()) {
        if (!params->is_object() && !params->is_null())
            return invalid(id, "params must be an object");
        paramsValue = *params;
    }
    Message taken;
    if (hasId) taken.id = std::move(id);
    taken.method = method->get<std::string>();
    taken.params = std::move(paramsValue);
    return taken;
}

namespace {

std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string resultLine(const Json& id, Json result) {
    return dumped({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// Seconds between progress notifications while a call lasts, so a host that resets its
// time-out on progress keeps waiting for a long turn.
constexpr auto kProgressPeriod = std::chrono::seconds(3);

class Session {
public:
    Session(const Server& settings, Context& context)
        : settings_(settings), context_(context), heartbeat_([this] { beat(); }) {}

    ~Session() {
        {
            std::lock_guard lock(mutex_);
            for (Call& call : calls_) call.abandon.abandon(SIGTERM);
            ending_ = true;
        }
        tick_.notify_all();
        for (Call& call : calls_) call.thread.join();
        heartbeat_.join();
    }

    // False once standard output refuses what is written.
    bool handle(std::string_view line) {
        reap();
        auto message = readMessage(line);
        if (auto* refusal = std::get_if<Refusal>(&message))
            write(errorLine(refusal->id, refusal->code, refusal->message));
        else if (auto* taken = std::get_if<Message>(&message))
            dispatch(*taken);
        std::lock_guard lock(mutex_);
        return !outputError_;
    }

    bool overlong() {
        write(errorLine(nullptr, ErrorCode::invalidRequest,
                        "Invalid Request: a message may take at most 16 MiB"));
        std::lock_guard lock(mutex_);
        return !outputError_;
    }

    // The system's error number of an output that was refused, or 0.
    int outputError() {
        std::lock_guard lock(mutex_);
        return outputError_;
    }

private:
    struct Call {
        Json id;
        std::optional<Json> progressToken;
        ExchangeAbandon abandon;
        std::string note;     // what the call is doing, for progress
        double progress = 0;  // rises with each notification
        bool finished = false;
        std::thread thread;
    };

    void dispatch(const Message& message) {
        const std::string& method = message.method;
        if (!message.id) {
            if (method == "notifications/cancelled") cancel(message.params);
            return;  // a notification gets no reply, whatever it is
        }
        const Json& id = *message.id;
        if (method == "initialize") {
            Json requested = nullptr;
            if (message.params.is_object() && message.params.contains("protocolVersion"))
                requested = message.params["protocolVersion"];
            write(resultLine(id, initializeResult(requested)));
        } else if (method == "ping") {
            write(resultLine(id, Json::object()));
        } else if (method == "tools/list") {
            write(resultLine(id, toolList()));
        } else if (method == "tools/call") {
            call(id, message.params);
        } else {
            write(errorLine(id, ErrorCode::methodNotFound, "Method not found: " + method));
        }
    }

    void call(const Json& id, const Json& params) {
        std::unique_ptr<ToolCall> tool;
        std::optional<Json> progressToken;
        std::optional<std::string> note;
        try {
            if (!params.is_object()) throw InvalidParams("params must be an object");
            const auto name = params.find("name");
            if (name == params.end() || !name->is_string())
                throw InvalidParams("name must name a tool");
            const auto arguments = params.find("arguments");
            const Json none = Json::object();
            const Json& given =
                arguments == params.end() || arguments->is_null() ? none : *arguments;
            tool =
                std::make_unique<ToolCall>(name->get<std::string>(), given, settings_.socketPath);
            const auto meta = params.find("_meta");
            note = progressNote(tool->name());
            if (note && meta != params.end() && meta->is_object() &&
                meta->contains("progressToken"))
                progressToken = (*meta)["progressToken"];
        } catch (const InvalidParams& error) {
            write(errorLine(id, ErrorCode::invalidParams, error.message));
            return;
        }
        std::lock_guard lock(mutex_);
        // A second call under the id of one still running could not be told from it, neither
        // by its result nor by a cancellation.
        for (const Call& other : calls_)
            if (!other.finished && !other.abandon.abandoned() && other.id == id) {
                writeLocked(errorLine(id, ErrorCode::invalidRequest,
                                      "Invalid Request: a call with this id is still under way"));
                return;
            }
        Call& call = calls_.emplace_back();
        call.id = id;
        call.progressToken = std::move(progressToken);
        if (call.progressToken) {
            call.note = std::move(*note);
            notifyProgress(call);
        }
        try {
            call.thread = std::thread([this, &call, tool = std::move(tool)] { work(call, *tool); });
        } catch (const std::system_error&) {
            calls_.pop_back();
            writeLocked(errorLine(id, ErrorCode::internal,
                                  "Internal error: no thread could be started for the call"));
            return;
        }
        if (call.progressToken) tick_.notify_all();
    }

    void work(Call& call, ToolCall& tool) {
        std::function<void(std::string_view)> onNote = [this, &call](std::string_view note) {
            std::lock_guard lock(mutex_);
            if (!call.progressToken) return;
            call.note = note;
            notifyProgress(call);
        };
        Json result;
        try {
            result = tool.run(context_, &call.abandon, onNote);
        } catch (...) {
            result = errorResult("Out of memory");
        }
        std::lock_guard lock(mutex_);
        // A cancelled call sends nothing: its client has stopped waiting for it.
        if (!call.abandon.abandoned()) writeLocked(resultLine(call.id, std::move(result)));
        call.finished = true;
    }

    void cancel(const Json& params) {
        if (!params.is_object() || !params.contains("requestId")) return;
        const Json& requestId = params["requestId"];
        std::lock_guard lock(mutex_);
        for (Call& call : calls_)
            if (!call.finished && call.id == requestId) call.abandon.abandon(SIGTERM);
    }

    // Joins the threads of the calls that are done.
    void reap() {
        std::list<Call> done;
        {
            std::lock_guard lock(mutex_);
            for (auto at = calls_.begin(); at != calls_.end();) {
                auto next = std::next(at);
                if (at->finished) done.splice(done.end(), calls_, at);
                at = next;
            }
        }
        for (Call& call : done) call.thread.join();
    }

    // Sends progress for the calls that want it, every few seconds while there are any;
    // asleep otherwise, so an idle server takes no processor time.
    void beat() {
        std::unique_lock lock(mutex_);
        const auto reporting = [this] {
            for (const Call& call : calls_)
                if (call.progressToken && !call.finished && !call.abandon.abandoned()) return true;
            return false;
        };
        while (!ending_) {
            tick_.wait(lock, [&] { return ending_ || reporting(); });
            if (tick_.wait_for(lock, kProgressPeriod, [this] { return ending_; })) return;
            for (Call& call : calls_)
                if (call.progressToken && !call.finished && !call.abandon.abandoned())
                    notifyProgress(call);
        }
    }

    // With the lock held. While a request goes out (an upload), its bytes are the progress,
    // of its whole size; otherwise the count rises by one and the note says what goes on.
    void notifyProgress(Call& call) {
        const ExchangeAbandon::Sent sent = call.abandon.sent();
        Json params = {{"progressToken", *call.progressToken}};
        if (sent.bytes < sent.total) {
            call.progress = std::max(call.progress + 1, static_cast<double>(sent.bytes));
            params["total"] = sent.total;
            params["message"] = "Uploading: " + text::memoryByteCount(sent.bytes) + " of " +
                                text::memoryByteCount(sent.total);
        } else {
            call.progress += 1;
            params["message"] = call.note;
        }
        params["progress"] = call.progress;
        writeLocked(
            dumped({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", params}}));
    }

    void write(const std::string& line) {
        std::lock_guard lock(mutex_);
        writeLocked(line);
    }

    void writeLocked(const std::string& line) {
        if (outputError_ != 0) return;
        try {
            context_.io.out(line);
            context_.io.out("\n");
            context_.io.flush();
        } catch (const OutputError& error) {
            outputError_ = error.error;
        }
    }

    const Server& settings_;
    Context& context_;
    std::mutex mutex_;
    std::list<Call> calls_;  // a list, so a call stays where its thread finds it
    int outputError_ = 0;
    bool ending_ = false;
    std::condition_variable tick_;
    std::thread heartbeat_;
};

class SessionSink final : public LineSplitter::Sink {
public:
    explicit SessionSink(Session& session) : session_(session) {}
    void line(std::string_view text) override { open_ = session_.handle(text) && open_; }
    void overlong() override { open_ = session_.overlong() && open_; }
    bool open() const { return open_; }

private:
    Session& session_;
    bool open_ = true;
};

}  // namespace

std::string errorLine(const Json& id, int code, const std::string& message) {
    return dumped(
        {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

Json initializeResult(const Json& requested) {
    std::string_view version = kProtocolVersions[0];
    for (std::string_view known : kProtocolVersions)
        if (requested.is_string() && requested.get_ref<const std::string&>() == known)
            version = known;
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", Json::object()}}},
            {"serverInfo", {{"name", "kestrova"}, {"version", kVersion}}}};
}

void run(const Server& settings, Context& context) {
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
        refused = session.outputError();
        // Leaving the block abandons the calls in flight and waits for their threads.
    }
    if (refused != 0) throw OutputError(refused);
}

void addMcpCommand(cli::Command& root) {
    cli::addLeaf<Server>(
        root,
        {"mcp", "Serve the app's speech tools to AI agents over MCP.",
         "A Model Context Protocol server on stdin and stdout, for an agent host to start as a "
         "child process. Its configuration is one line:\n\n"
         "    {\"command\": \"kestrova\", \"args\": [\"mcp\"]}\n\n"
         "Tools: status, listen (one spoken turn, its transcript back), transcribe (a file), "
         "clean, dictate, models and presets. Each runs the same code as its command, and what "
         "the command would report as an error comes back as the tool's error text. Standard "
         "output carries nothing but protocol messages; the server ends when its input does."},
        run, [](cli::Command& command, Server& options) {
            addConfigCommand(command);
            auto& socket = command.option(kSocketOption, &options.socketPath, "path",
                                          "Path to the app's control socket, for every tool.");
            socket.defaultText =
                "$" + std::string(kSocketVariable) + " when set, else the app's own";
            socket.completion = cli::ValueCompletion::File;
        });
}

}  // namespace kestrova::Mcp

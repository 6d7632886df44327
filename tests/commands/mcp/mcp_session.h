// `kestrova mcp` run in process on a thread of its own, as a host runs it: the test writes
// lines to its standard input through a pipe and takes the lines of its standard output as
// they are written. The clock, platform and files are the test context's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/commands.h"
#include "commands/mcp/server.h"
#include "protocol/record.h"
#include "support/latch.h"
#include "support/test_context.h"

namespace kestrova::testing {

using ControlAPI::Json;

// How long a test waits for a line, or for the server to end, before it calls the server
// hung and fails with a message: far beyond what any reply takes, so only a line that never
// comes reaches it.
inline constexpr auto kHung = std::chrono::seconds(20);

class LineStreams final : public Streams {
public:
    explicit LineStreams(int input) : input_(input) {}
    std::string readAll() override { return {}; }
    std::optional<std::string> readLine() override { return std::nullopt; }
    int inputDescriptor() override { return input_; }
    bool isTerminal(StandardStream) const override { return false; }
    void flush() override {
        std::lock_guard lock(mutex_);
        for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            lines_.push_back(pending_.substr(0, end));
            all_.push_back(lines_.back());
            pending_.erase(0, end + 1);
        }
        ready_.notify_all();
    }

    // The next line written, once it is whole; fails the test when none comes.
    std::optional<std::string> next() {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, kHung, [this] { return !lines_.empty(); })) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }
    std::vector<std::string> everyLine() {
        std::lock_guard lock(mutex_);
        return all_;
    }
    std::string unflushed() {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    std::string err() {
        std::lock_guard lock(mutex_);
        return err_;
    }

protected:
    void writeOut(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        pending_.append(bytes);
    }
    void writeErr(std::string_view bytes) override {
        std::lock_guard lock(mutex_);
        err_.append(bytes);
    }
    void setInterruptBytes(std::string) override {}

private:
    int input_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string pending_, err_;
    std::deque<std::string> lines_;
    std::vector<std::string> all_;
};

class McpSession {
public:
    // Serves `kestrova mcp` with `args` after it (a --socket, say), once `prepare` has set
    // up the test context.
    explicit McpSession(std::vector<std::string> args = {},
                        const std::function<void(TestContext&)>& prepare = {}) {
        if (prepare) prepare(test);
        open();
        args.insert(args.begin(), "mcp");
        thread_ = std::thread([this, args] {
            status_ = kestrova::run(args, *context_);
            ended_.open();
        });
    }
    // Serves with `settings` as they are, for what the command line does not set (the
    // period of progress, the calls at once).
    explicit McpSession(const Mcp::Serve& settings) : settings_(settings) {
        open();
        thread_ = std::thread([this] {
            try {
                Mcp::run(settings_, *context_);
                status_ = 0;
            } catch (const OutputError&) {
                status_ = 1;
            }
            ended_.open();
        });
    }
    explicit McpSession(const FakeApp& app) : McpSession({"--socket", app.socketPath()}) {}
    ~McpSession() { close(); }

    void send(std::string_view line) { sendBytes(std::string(line) + "\n"); }
    void sendMessage(const Json& message) { send(message.dump()); }
    void sendBytes(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(write_, bytes.data(), bytes.size());
            if (n <= 0) throw std::runtime_error("the server stopped reading");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // A request to `method`.
    void request(const Json& id, const std::string& method, Json params = Json::object()) {
        sendMessage(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
    }
    void callTool(const Json& id, const std::string& name, Json arguments = Json::object(),
                  Json meta = nullptr) {
        Json params = {{"name", name}, {"arguments", std::move(arguments)}};
        if (!meta.is_null()) params["_meta"] = std::move(meta);
        request(id, "tools/call", std::move(params));
    }

    // The next message the server writes; null (and a failure) when none comes.
    Json next() {
        auto line = streams_->next();
        if (!line) {
            std::string written;
            for (const std::string& each : streams_->everyLine()) written += "\n  " + each;
            ADD_FAILURE() << "no message from the server in " << kHung.count()
                          << " s; it wrote:" << written;
            return nullptr;
        }
        Json message = Json::parse(*line, nullptr, false);
        EXPECT_FALSE(message.is_discarded()) << *line;
        return message;
    }
    // The reply to the request `id`, passing over progress notifications.
    Json replyTo(const Json& id) {
        for (;;) {
            Json message = next();
            if (message.is_null() || (message.contains("id") && message["id"] == id))
                return message;
            if (message.is_discarded()) return nullptr;
            EXPECT_EQ(message.value("method", ""), "notifications/progress") << message.dump();
        }
    }
    // The result of the tool call `id`.
    Json toolResult(const Json& id) {
        Json reply = replyTo(id);
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
        return reply.value("result", Json());
    }

    // Ends standard input, as a host does to end a session.
    void endInput() {
        if (write_ >= 0) {
            ::close(write_);
            write_ = -1;
        }
    }

    // Ends standard input and waits for the server; returns its exit status.
    int close() {
        endInput();
        if (thread_.joinable()) {
            // A server that never ends would hang the whole run: fail here, by name.
            if (!ended_.wait(kHung)) {
                ADD_FAILURE() << "the server did not end within " << kHung.count()
                              << " s of the end of its input";
                std::fflush(nullptr);
                std::abort();
            }
            thread_.join();
        }
        if (read_ >= 0) {
            ::close(read_);
            read_ = -1;
        }
        return status_;
    }

    LineStreams& streams() { return *streams_; }

    TestContext test;

private:
    void open() {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        write_ = ends[1];
        streams_ = std::make_unique<LineStreams>(read_);
        context_ = std::make_unique<Context>(
            Context{*streams_, test.clock, test.platform, test.files, test.stops});
    }

    Mcp::Serve settings_;
    Latch ended_;
    int read_ = -1, write_ = -1;
    std::unique_ptr<LineStreams> streams_;
    std::unique_ptr<Context> context_;
    std::thread thread_;
    int status_ = -1;
};

}  // namespace kestrova::testing

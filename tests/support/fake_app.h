// A stand-in for the app on a real temporary Unix socket. Replies are scripted per method
// and path; a script plays its steps in order and repeats the last one. Every request is
// recorded with its exact bytes. A scripted step that no request ever reached fails the
// test, and so does a request that no script (and no fallback the test set) was for, so
// neither a script that no longer matches what the tool sends nor a stray request can hide.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/control_client.h"

namespace kestrova::testing {

struct RecordedRequest {
    std::string raw;  // every byte the client sent
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

struct Step {
    enum class Kind {
        Reply,            // send `bytes`, then close
        Silent,           // read the request, answer nothing, keep the connection open
        Close,            // read the request, close without answering
        CloseBeforeBody,  // read only the header, then close (the client is still writing)
        Reset,            // read the request, close with a reset
        ReplyBeforeBody,  // read only the header, send `bytes` and close (an early answer)
        Slow,             // send `bytes` in pieces of `piece` bytes, pausing before each
                          // (a pause ends the step when the client hangs up during it)
        Endless,          // send `bytes`, then `bytes` again and again until the client goes
        HeldOpen,         // send `bytes`, then keep the connection open
    };
    Kind kind = Kind::Reply;
    std::string bytes;
    bool stopAfter = false;  // stop serving and remove the socket afterwards (a quit)
    std::size_t piece = 0;
    int pauseMillis = 0;
    std::string head;              // sent once before an endless step's `bytes`
    std::function<void()> before;  // run once the request is read, before the step answers
};

// A time-out for exchanges that must end some other way (a limit, a close, a reset): long
// enough that no busy machine reaches it, so only what the app sends decides the outcome.
inline constexpr std::int32_t kUnreachedTimeout = 600;

// An HTTP reply with a Content-Length, as the app sends it.
std::string httpReply(int status, const std::string& body,
                      const std::string& contentType = "application/json");

// A client as the tool makes one (the system's clock, this process's user), for tests that
// talk to an app without running a command.
ControlClient clientOf(std::string socketPath,
                       std::int32_t timeoutSeconds = ControlAPI::Timeouts::ordinary);

class FakeApp {
public:
    // Listens on `socketPath`, or on a socket in a new temporary directory.
    explicit FakeApp(std::optional<std::string> socketPath = std::nullopt);
    ~FakeApp();
    FakeApp(const FakeApp&) = delete;
    FakeApp& operator=(const FakeApp&) = delete;

    const std::string& socketPath() const { return socketPath_; }

    // Scripting. `on` picks the script of one method and path ("GET", "/control/status");
    // requests that match no script get `fallback`, when the test set one. Without it they
    // get a 404 with an error envelope, and fail the test.
    class Script {
    public:
        Script& reply(int status, const std::string& body);
        Script& raw(std::string bytes);
        Script& heldOpen(std::string bytes);  // raw bytes on a connection the app keeps open
        Script& silent();
        Script& close();
        Script& closeBeforeBody();
        Script& reset();
        Script& replyBeforeBody(int status, const std::string& body);
        Script& slow(std::string bytes, std::size_t piece, int pauseMillis);
        Script& endless(std::string head, std::string repeated);
        Script& thenStop();  // the last added step ends serving
        // The last added step first runs `action` (on the fake's thread), as something else
        // happening while the app works would.
        Script& meanwhile(std::function<void()> action);
        std::vector<Step> steps;
        std::size_t next = 0;
    };
    Script& on(const std::string& method, const std::string& path);
    Script& fallback();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsTo(const std::string& path) const;
    bool serving() const { return serving_; }
    void stop();

private:
    void serve();
    void handle(int connection);
    void stopListening();  // closes the listener and removes the socket, once
    Step nextStep(const std::string& method, const std::string& path);

    std::string directory_;
    std::string socketPath_;
    int listener_ = -1;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::atomic<bool> serving_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;
    Script fallback_;
    bool fallbackSet_ = false;
    std::vector<std::string> unscripted_;  // "GET /path" of each request no script was for
    std::vector<RecordedRequest> requests_;
    std::vector<int> held_;  // connections kept open by Silent steps
};

}  // namespace kestrova::testing

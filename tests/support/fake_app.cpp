/*
 * Runs a small HTTP server on a Unix socket, whose one thread takes connections in turn and
 * answers them from scripted steps. `serve` waits on the listener and a wake pipe; `handle` reads
 * a header, gets a step from `nextStep`, reads the body unless the step forbids it, records the
 * request and plays the step. The mutex guards script lookup and the request lists, which the
 * test's thread shares with the server's. The `Script` methods take no lock, so a script should be
 * filled before its requests arrive. The destructor joins the thread before it reports mismatches
 * and frees descriptors.
 */
#include "support/fake_app.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/system_context.h"
#include "platform/unix_socket.h"

namespace kestrova::testing {

namespace {

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 409:
            return "Conflict";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

std::string lowered(std::string s) {
    // `std::tolower` is undefined for negative values, which a plain char above 127 can be, hence
    // the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads into `data` until it holds the whole header, which ends at `headerEnd`; `data`
// may hold the start of the body too. False when the peer closes first.
bool readHeader(int fd, std::string& data, std::size_t& headerEnd) {
    char buffer[65536];
    for (;;) {
        // Searching all of `data` again after a read finds a blank line that was split between two
        // reads.
        headerEnd = data.find("\r\n\r\n");
        if (headerEnd != std::string::npos) return true;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

Step makeStep(Step::Kind kind, std::string bytes) {
    Step step;
    step.kind = kind;
    step.bytes = std::move(bytes);
    return step;
}

// False when the client stopped taking the bytes.
bool sendAll(int fd, std::string_view out) {
    while (!out.empty()) {
        ssize_t n = platform::sendSome(fd, out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Waits `millis` before the next piece of a slow reply. False when the client has hung up
// or the app is stopping first, so a long pause never outlives the exchange it is part of.
bool pauseFor(int connection, int wake, int millis) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        // Rounding up matters: with 0.4 ms left, truncation would give 0 and end the pause early.
        // The fixed end time keeps interrupted polls and stray bytes from lengthening the wait.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fds[2] = {{connection, POLLIN, 0}, {wake, POLLIN, 0}};
        // An interrupted poll leaves both `revents` at zero, so the loop goes round and works out
        // the time left again.
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) {
            // Bytes past the request are dropped; the end of the stream is the client gone.
            char buffer[4096];
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR)) return false;
        }
    }
}

void parseHead(RecordedRequest& request, std::string_view head) {
    std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    std::size_t a = line.find(' ');
    std::size_t b = line.find(' ', a == std::string_view::npos ? a : a + 1);
    if (a != std::string_view::npos) {
        request.method = std::string(line.substr(0, a));
        // For "GET /control/status HTTP/1.1", `a` is 3 and `b` is 19, so the path is the 15
        // characters from index 4. Without a second space the path runs to the end of the line.
        request.path = std::string(line.substr(a + 1, b == std::string_view::npos ? b : b - a - 1));
    }
    // `head` stops before the blank line, so the last header has no line break after it and its
    // search gives `npos`, which ends the loop. `lineEnd` moves on before the colon check, so
    // skipping a malformed line still makes progress.
    while (lineEnd != std::string_view::npos) {
        std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        std::string_view header = head.substr(
            start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    // Names match in any case, and the first match wins when a header is repeated.
    for (const auto& [key, value] : headers)
        if (lowered(key) == lowered(name)) return value;
    return std::nullopt;
}

ControlClient clientOf(std::string socketPath, std::int32_t timeoutSeconds) {
    static const SystemClock clock;
    return ControlClient(std::move(socketPath), clock, ::geteuid(), timeoutSeconds);
}

std::string httpReply(int status, const std::string& body, const std::string& contentType) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) +
           "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

FakeApp::Script& FakeApp::Script::reply(int status, const std::string& body) {
    return raw(httpReply(status, body));
}
FakeApp::Script& FakeApp::Script::raw(std::string bytes) {
    steps.push_back(makeStep(Step::Kind::Reply, std::move(bytes)));
    return *this;
}
FakeApp::Script& FakeApp::Script::heldOpen(std::string bytes) {
    steps.push_back(makeStep(Step::Kind::HeldOpen, std::move(bytes)));
    return *this;
}
FakeApp::Script& FakeApp::Script::silent() {
    steps.push_back(makeStep(Step::Kind::Silent, {}));
    return *this;
}
FakeApp::Script& FakeApp::Script::close() {
    steps.push_back(makeStep(Step::Kind::Close, {}));
    return *this;
}
FakeApp::Script& FakeApp::Script::closeBeforeBody() {
    steps.push_back(makeStep(Step::Kind::CloseBeforeBody, {}));
    return *this;
}
FakeApp::Script& FakeApp::Script::reset() {
    steps.push_back(makeStep(Step::Kind::Reset, {}));
    return *this;
}
FakeApp::Script& FakeApp::Script::replyBeforeBody(int status, const std::string& body) {
    steps.push_back(makeStep(Step::Kind::ReplyBeforeBody, httpReply(status, body)));
    return *this;
}
FakeApp::Script& FakeApp::Script::slow(std::string bytes, std::size_t piece, int pauseMillis) {
    Step step = makeStep(Step::Kind::Slow, std::move(bytes));
    step.piece = piece;
    step.pauseMillis = pauseMillis;
    steps.push_back(std::move(step));
    return *this;
}
FakeApp::Script& FakeApp::Script::endless(std::string head, std::string repeated) {
    Step step = makeStep(Step::Kind::Endless, std::move(repeated));
    step.head = std::move(head);
    steps.push_back(std::move(step));
    return *this;
}
// Applies to the last step added, so it has to follow one; on an empty script the action is
// dropped.
FakeApp::Script& FakeApp::Script::meanwhile(std::function<void()> action) {
    if (!steps.empty()) steps.back().before = std::move(action);
    return *this;
}

FakeApp::Script& FakeApp::Script::thenStop() {
    if (!steps.empty()) steps.back().stopAfter = true;
    return *this;
}

FakeApp::FakeApp(std::optional<std::string> socketPath) {
    if (socketPath) {
        socketPath_ = *socketPath;
    } else {
        // `mkdtemp` replaces the X characters in place, so afterwards `pattern` holds the real
        // directory name. With a path from the caller `directory_` stays empty, and the destructor
        // then removes no directory.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kestrova-app-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        directory_ = pattern;
        socketPath_ = directory_ + "/control.sock";
    }
    // Filling the default 404 directly leaves `fallbackSet_` false, so requests that get it still
    // count as unscripted.
    fallback_.reply(404, R"({"error":{"message":"Unknown endpoint"}})");

    listener_ = platform::createStreamSocket();
    if (listener_ < 0 || !platform::bindUnixSocket(listener_, socketPath_) ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("FakeApp could not listen on " + socketPath_);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    wakeRead_ = pipeEnds[0];
    wakeWrite_ = pipeEnds[1];
    // Set before the thread starts, because `serve` tests it at once and would otherwise leave.
    serving_ = true;
    thread_ = std::thread([this] { serve(); });
}

FakeApp::~FakeApp() {
    stop();
    // Once the thread is joined, the scripts, lists and descriptors below can be used without the
    // lock.
    if (thread_.joinable()) thread_.join();
    for (const auto& [route, script] : scripts_) {
        // `next` counts the requests served, repeats included, so three steps and two requests
        // report 2 of 3. The fallback is not in `scripts_`, so its unplayed steps are not
        // reported.
        if (script.next < script.steps.size())
            ADD_FAILURE() << "FakeApp: " << route.first << " " << route.second << " played "
                          << script.next << " of its " << script.steps.size()
                          << " scripted replies";
    }
    for (const auto& request : unscripted_)
        ADD_FAILURE() << "FakeApp: " << request
                      << " was asked for, but nothing was scripted for it";
    for (int fd : held_) ::close(fd);
    ::close(wakeRead_);
    ::close(wakeWrite_);
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
}

void FakeApp::stop() {
    // The exchange lets only the first stop write to the pipe. The byte is never read back, so it
    // stays visible to a pause in progress and to the poll in `serve` after it.
    bool wasServing = serving_.exchange(false);
    if (!wasServing) return;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite_, &byte, 1);
}

FakeApp::Script& FakeApp::on(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    return scripts_[{method, path}];
}

FakeApp::Script& FakeApp::fallback() {
    std::lock_guard lock(mutex_);
    // Drops the built-in 404, or the steps of an earlier call, so the caller starts from an empty
    // script.
    fallback_.steps.clear();
    fallbackSet_ = true;
    return fallback_;
}

std::vector<RecordedRequest> FakeApp::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeApp::requestsTo(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

Step FakeApp::nextStep(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = scripts_.find({method, path});
    if (it == scripts_.end() && !fallbackSet_) unscripted_.push_back(method + " " + path);
    Script& script = it != scripts_.end() ? it->second : fallback_;
    if (script.steps.empty()) return makeStep(Step::Kind::Close, {});
    // With two steps, successive requests use indexes 0, 1, 1 and so on: `next` keeps growing
    // while the index stops at the last step. The empty case has returned above, as `size() - 1`
    // would wrap round there.
    Step step = script.steps[std::min(script.next, script.steps.size() - 1)];
    ++script.next;
    return step;
}

void FakeApp::serve() {
    while (serving_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0 || !serving_) break;
        int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) continue;
        handle(connection);
    }
    stopListening();
}

void FakeApp::stopListening() {
    // Both `handle` and `serve` can get here for the same stop; the -1 makes the second call do
    // nothing. Only the server's thread touches `listener_` after construction.
    if (listener_ < 0) return;
    ::close(listener_);
    listener_ = -1;
    ::unlink(socketPath_.c_str());
}

void FakeApp::handle(int connection) {
    RecordedRequest request;
    std::string data;
    std::size_t headerEnd = 0;
    if (!readHeader(connection, data, headerEnd)) {
        request.raw = data;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        ::close(connection);
        return;
    }
    parseHead(request, std::string_view(data).substr(0, headerEnd));
    // The step is picked before the body is read, since its kind decides whether the body is read
    // at all.
    Step step = nextStep(request.method, request.path);

    if (step.kind != Step::Kind::CloseBeforeBody && step.kind != Step::Kind::ReplyBeforeBody) {
        std::size_t length = 0;
        if (auto announced = request.header("Content-Length")) length = std::stoull(*announced);
        char buffer[65536];
        // The 4 is the blank line's "\r\n\r\n": a header ending at 80 with a length of 20 needs
        // 104 bytes in all. An early close ends the loop, and what came is still recorded.
        while (data.size() < headerEnd + 4 + length) {
            ssize_t n = ::read(connection, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
        }
    }
    request.raw = data;
    request.body = data.substr(std::min(data.size(), headerEnd + 4));
    {
        std::lock_guard lock(mutex_);
        // Recorded before any answer goes out, so a test that has its reply will find the request
        // in `requests`.
        requests_.push_back(request);
    }
    if (step.before) step.before();

    // A quit: the socket goes before the reply, so a request sent once the reply is in finds
    // nothing listening, as it would with the app.
    if (step.stopAfter) {
        serving_ = false;
        stopListening();
    }

    switch (step.kind) {
        case Step::Kind::Reply:
        case Step::Kind::ReplyBeforeBody:
            sendAll(connection, step.bytes);
            ::close(connection);
            break;
        case Step::Kind::Slow:
            // Ten bytes in pieces of 4 go out as 4, 4 and 2, with a pause before the first as
            // well. `piece` must be above zero for `at` to advance. The break leaves only this
            // loop, so the connection is still closed.
            for (std::size_t at = 0; at < step.bytes.size(); at += step.piece) {
                if (!pauseFor(connection, wakeRead_, step.pauseMillis) ||
                    !sendAll(connection, std::string_view(step.bytes).substr(at, step.piece)))
                    break;
            }
            ::close(connection);
            break;
        case Step::Kind::Endless:
            // Only a failed send ends the repetition, and the wake pipe is not watched here, so
            // the client must hang up before the destructor can join. `bytes` must not be empty,
            // as sending nothing counts as success.
            if (sendAll(connection, step.head))
                while (sendAll(connection, step.bytes)) {
                }
            ::close(connection);
            break;
        case Step::Kind::HeldOpen:
            sendAll(connection, step.bytes);
            // Keeping the descriptor lets the server take other connections while this client
            // waits; the destructor closes it.
            held_.push_back(connection);
            break;
        case Step::Kind::Silent:
            held_.push_back(connection);
            break;
        case Step::Kind::Reset: {
            linger hard{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            ::close(connection);
            break;
        }
        case Step::Kind::Close:
        case Step::Kind::CloseBeforeBody:
            ::close(connection);
            break;
    }
}

}  // namespace kestrova::testing

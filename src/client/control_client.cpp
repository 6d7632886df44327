#include "client/control_client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "client/reply_reader.h"
#include "platform/unix_socket.h"
#include "protocol/control_api.h"

namespace kestrova {

namespace {

constexpr std::size_t kReadBufferSize = 65536;
constexpr const char* kSendFailed = "Failed to send request";

// A write the app no longer takes: it closed, perhaps after answering early.
struct PeerStoppedReading : ClientError {
    PeerStoppedReading() : ClientError(Kind::Transport, kSendFailed) {}
};

// The app ended the connection before the first byte of an answer. Whether it quit is told
// by its socket (ControlClient::quitMeanwhile); otherwise this is the failure.
struct HungUpBeforeAnswer : ClientError {
    HungUpBeforeAnswer()
        : ClientError(Kind::Transport, "Kestrova closed the connection before it answered") {}
};

ClientError appQuit() {
    return ClientError(ClientError::Kind::Quit, "Kestrova quit before it answered");
}

// Whether nothing listens at `path` any more: the socket file is gone, or nobody accepts on
// it. A connection that is refused for any other reason (a full queue) is still served.
bool socketGone(const std::string& path) {
    const int probe = platform::createStreamSocket();
    if (probe < 0) return false;
    platform::setTimeouts(probe, 1);
    const bool connected = platform::connectUnixSocket(probe, path);
    const int error = errno;
    ::close(probe);  // the app sees a connection that asks nothing
    return !connected && (error == ENOENT || error == ECONNREFUSED);
}

ClientError timedOut(std::int32_t timeoutSeconds) {
    return ClientError(
        ClientError::Kind::Transport,
        "Timed out after " + std::to_string(timeoutSeconds) + "s waiting for the app to respond");
}

// Talks only to a process of this user or of root: anyone else listening on the path
// would be handed the audio and text meant for the app.
void checkPeer(int fd, const std::string& socketPath, std::uint32_t userID) {
    const std::optional<std::uint32_t> peer = platform::peerUserId(fd);
    if (peer && (*peer == 0 || *peer == userID)) return;
    throw ClientError(ClientError::Kind::WrongPeer,
                      peer ? "The control socket at " + socketPath +
                                 " is served by another user (uid " + std::to_string(*peer) +
                                 "); nothing was sent"
                           : "Could not tell who serves the control socket at " + socketPath +
                                 "; nothing was sent");
}

// The body of a reply as the reads bring it, for a decoder.
class BodyPieces final : public json::Source {
public:
    // `fill` reads until `pieces` holds something or the body has ended.
    BodyPieces(std::string& pieces, std::function<void()> fill)
        : pieces_(pieces), fill_(std::move(fill)) {}
    std::string_view next() override {
        // What came with the header is the first piece.
        if (started_) pieces_.clear();
        started_ = true;
        fill_();
        return pieces_;
    }

private:
    std::string& pieces_;
    std::function<void()> fill_;
    bool started_ = false;
};

// Owns the descriptor of one exchange, so every path out of it closes the socket.
// An abandon handle, when there is one, knows the descriptor while it is open.
class Connection {
public:
    Connection(int fd, const Clock& clock, ExchangeAbandon* abandon)
        : fd_(fd), clock_(clock), abandon_(abandon) {
        if (abandon_ == nullptr) return;
        try {
            abandon_->attach(fd_);
        } catch (...) {
            ::close(fd_);
            throw;
        }
    }
    ~Connection() {
        if (abandon_ != nullptr) abandon_->detach();
        ::close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }

    void writeAll(std::string_view data) const {
        while (!data.empty()) {
            ssize_t n = platform::sendSome(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) throw PeerStoppedReading();
            if (n <= 0) throw ClientError(ClientError::Kind::Transport, kSendFailed);
            data.remove_prefix(static_cast<std::size_t>(n));
            wrote(static_cast<std::uint64_t>(n));
        }
    }

    // Counts what went out for whoever may abandon the exchange.
    void starting(std::uint64_t total) const {
        if (abandon_ != nullptr) abandon_->starting(total);
    }
    void wrote(std::uint64_t bytes) const {
        if (abandon_ != nullptr) abandon_->wrote(bytes);
    }

    // The reply, read until its body is complete by its framing (all its Content-Length,
    // or the last chunk) or, for a body that says neither, until the app closes, all of it
    // within `timeoutSeconds` from now (0 or less: no limit), however the bytes trickle in,
    // and failing as soon as the body passes `bodyLimit`.
    // The body of a reply whose status `decoder` accepts goes to the decoder as it arrives
    // and is not kept.
    HTTPResult readReply(std::int32_t timeoutSeconds, std::size_t bodyLimit,
                         ControlClient::BodyDecoder* decoder = nullptr) const {
        std::optional<double> deadline;
        if (timeoutSeconds > 0) deadline = clock_.now() + timeoutSeconds;
        ReplyReader reader(ReplyReader::Limits{kReplyHeaderLimit, bodyLimit});
        std::string pieces;
        if (decoder != nullptr)
            reader.streamBody([decoder](std::int64_t status) { return decoder->accepts(status); },
                              pieces);
        // Not zeroed: each read overwrites what it returns.
        std::unique_ptr<char[]> buffer(new char[kReadBufferSize]);
        bool closed = false;
        bool heard = false;  // whether any byte of an answer came
        // One read into the reader; false once the app has closed.
        auto readSome = [&]() -> bool {
            for (;;) {
                if (!waitReadable(deadline)) throw timedOut(timeoutSeconds);
                ssize_t n = ::read(fd_, buffer.get(), kReadBufferSize);
                if (n > 0) {
                    heard = true;
                    reader.take(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
                    return true;
                }
                if (n == 0) return false;
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) throw timedOut(timeoutSeconds);
                // On a Unix socket a reset loses nothing: it says the app closed without
                // reading all of the request, and what it sent before is all there is.
                if (errno == ECONNRESET) return false;
                throw ClientError(ClientError::Kind::Transport,
                                  std::string("Read failed: ") + std::strerror(errno));
            }
        };
        auto more = [&] { return !reader.done() && !closed; };
        while (more() && !reader.streaming()) closed = !readSome();
        if (!heard) throw HungUpBeforeAnswer();
        if (reader.streaming()) {
            BodyPieces source(pieces, [&] {
                while (pieces.empty() && more()) closed = !readSome();
            });
            decoder->decode(source);
            // What the decoder left unread must still arrive whole: a reply cut short or
            // too large says so rather than that it did not decode.
            while (more()) {
                pieces.clear();
                closed = !readSome();
            }
        }
        const std::int64_t status = reader.finish();
        return HTTPResult{status, reader.takeBody()};
    }

private:
    // False once the deadline has passed with nothing to read.
    bool waitReadable(const std::optional<double>& deadline) const {
        // The longest single wait poll takes, about twelve days.
        constexpr double kLongestWait = 1 << 30;
        for (;;) {
            int wait = -1;
            bool whole = true;  // whether the wait runs to the deadline
            if (deadline) {
                const double left = std::ceil((*deadline - clock_.now()) * 1000);
                if (left <= 0) return false;
                whole = left <= kLongestWait;
                wait = static_cast<int>(std::min(left, kLongestWait));
            }
            pollfd ready{fd_, POLLIN, 0};
            const int n = ::poll(&ready, 1, wait);
            if (n > 0) return true;
            if (n < 0 && errno != EINTR) return true;  // the read reports it
            // A wait that ran to the deadline ends it, whatever the clock says now.
            if (n == 0 && whole) return false;
        }
    }

    int fd_;
    const Clock& clock_;
    ExchangeAbandon* abandon_;
};

// Collects a small body behind the header, so both go out in one write.
class AppendSink final : public ControlClient::BodySink {
public:
    explicit AppendSink(std::string& out) : out_(out) {}
    void operator()(std::string_view bytes) const override { out_.append(bytes); }

private:
    std::string& out_;
};

// Writes a large body straight to the connection; a file goes from the page cache to the
// socket without passing through this process where the system can do that.
class SocketSink final : public ControlClient::BodySink {
public:
    explicit SocketSink(const Connection& connection) : connection_(connection) {}
    void operator()(std::string_view bytes) const override { connection_.writeAll(bytes); }
    std::uint64_t sendFile(int fd, std::uint64_t offset, std::uint64_t length) const override {
        std::uint64_t sent = 0;
        while (sent < length) {
            ssize_t n = platform::sendFileSome(connection_.fd(), fd, offset + sent, length - sent);
            if (n > 0) {
                sent += static_cast<std::uint64_t>(n);
                connection_.wrote(static_cast<std::uint64_t>(n));
                continue;
            }
            if (n == 0) return sent;  // the file ended early
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                return sent + BodySink::sendFile(fd, offset + sent, length - sent);
            if (errno == EPIPE || errno == ECONNRESET) throw PeerStoppedReading();
            if (errno == ENOTCONN || errno == EAGAIN || errno == EWOULDBLOCK)
                throw ClientError(ClientError::Kind::Transport, kSendFailed);
            return sent;  // the file could not be read
        }
        return sent;
    }

private:
    const Connection& connection_;
};

std::string requestHeader(std::string_view method, std::string_view path,
                          std::optional<std::string_view> contentType,
                          std::uint64_t contentLength) {
    std::string header;
    header.reserve(128 + path.size());
    header.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
    header.append("Host: localhost\r\n");
    header.append("Connection: close\r\n");
    if (contentType) {
        header.append("Content-Type: ").append(*contentType).append("\r\n");
        header.append("Content-Length: ").append(std::to_string(contentLength)).append("\r\n");
    }
    header.append("\r\n");
    return header;
}

}  // namespace

std::uint64_t ControlClient::BodySink::sendFile(int fd, std::uint64_t offset,
                                                std::uint64_t length) const {
    constexpr std::size_t kPiece = 64 * 1024;
    std::unique_ptr<char[]> buffer(new char[kPiece]);  // not zeroed: each read fills it
    std::uint64_t sent = 0;
    while (sent < length) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, length - sent));
        ssize_t n = ::pread(fd, buffer.get(), want, static_cast<off_t>(offset + sent));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return sent;
        (*this)(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
        sent += static_cast<std::uint64_t>(n);
    }
    return sent;
}

ClientError HTTPResult::asError() const {
    // An empty message would leave the user a bare "error: " line, so it counts as none.
    auto envelope = ControlAPI::decode<ControlAPI::ControlErrorEnvelope>(body);
    if (envelope && !envelope->error.message.empty())
        return ClientError(ClientError::Kind::Refused, envelope->error.message, statusCode);
    return ClientError(ClientError::Kind::Refused,
                       "Request failed with HTTP " + std::to_string(statusCode), statusCode);
}

HTTPResult ControlClient::httpResult(std::string_view method, std::string_view path,
                                     std::optional<std::string_view> body,
                                     std::string_view contentType, BodyDecoder* decoder) const {
    if (!body) return httpResult(method, path, {}, 0, nullptr, decoder);
    return httpResult(
        method, path, contentType, body->size(), [&](const BodySink& sink) { sink(*body); },
        decoder);
}

HTTPResult ControlClient::httpResult(std::string_view method, std::string_view path,
                                     std::string_view contentType, std::uint64_t contentLength,
                                     const BodyWriter& writeBody, BodyDecoder* decoder) const {
    if (abandon_ == nullptr)
        return exchange(method, path, contentType, contentLength, writeBody, decoder);
    try {
        return exchange(method, path, contentType, contentLength, writeBody, decoder);
    } catch (const ClientError&) {
        // A connection shut down from outside fails as a closed one would; it was stopped.
        abandon_->check();
        throw;
    }
}

HTTPResult ControlClient::exchange(std::string_view method, std::string_view path,
                                   std::string_view contentType, std::uint64_t contentLength,
                                   const BodyWriter& writeBody, BodyDecoder* decoder) const {
    int fd = platform::createStreamSocket();
    if (fd < 0) throw ClientError(ClientError::Kind::Transport, "Failed to create socket");
    Connection connection(fd, *clock_, abandon_);
    platform::setTimeouts(fd, timeoutSeconds_);

    if (!platform::connectUnixSocket(fd, socketPath_))
        throw ClientError(ClientError::Kind::NotRunning, "no control socket at " + socketPath_);
    checkPeer(fd, socketPath_, userID_);

    std::optional<std::string_view> announced;
    if (writeBody) announced = contentType;
    std::string header = requestHeader(method, path, announced, contentLength);
    connection.starting(header.size() + contentLength);
    try {
        if (!writeBody) {
            connection.writeAll(header);
        } else if (contentLength <= kReadBufferSize) {
            // Small bodies go out with the header in one write.
            writeBody(AppendSink(header));
            connection.writeAll(header);
        } else {
            connection.writeAll(header);
            writeBody(SocketSink(connection));
        }
    } catch (const PeerStoppedReading&) {
        // The app may have answered and closed before taking the whole request (refusing
        // a file it will not take): then its answer is waiting to be read. Only a refusal
        // counts, since a success cannot be about a request it did not read to its end.
        std::optional<HTTPResult> early;
        try {
            early = connection.readReply(timeoutSeconds_, bodyLimit_);
        } catch (const HungUpBeforeAnswer&) {
            if (quitMeanwhile()) throw appQuit();
        } catch (const ClientError&) {
        }
        if (!early || (early->statusCode >= 200 && early->statusCode <= 299))
            throw ClientError(ClientError::Kind::Transport, kSendFailed);
        return std::move(*early);
    }
    try {
        return connection.readReply(timeoutSeconds_, bodyLimit_, decoder);
    } catch (const HungUpBeforeAnswer&) {
        if (quitMeanwhile()) throw appQuit();
        throw;
    }
}

bool ControlClient::quitMeanwhile() const {
    // A connection shut down from outside was not the app's doing.
    if (abandon_ != nullptr && abandon_->abandoned()) return false;
    return socketGone(socketPath_);
}

HTTPResult ControlClient::parseResponse(std::string_view data) {
    ReplyReader reader;
    reader.take(data);
    const std::int64_t status = reader.finish();
    return HTTPResult{status, reader.takeBody()};
}

}  // namespace kestrova

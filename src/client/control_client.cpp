#include "client/control_client.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/unix_socket.h"
#include "protocol/control_api.h"
#include "text/unicode.h"

namespace kestrova {

namespace {

constexpr std::size_t kReadBufferSize = 65536;

ClientError malformed(const char* message) {
    return ClientError(ClientError::Kind::Malformed, message);
}

// Owns the descriptor of one exchange, so every path out of it closes the socket.
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }

    void writeAll(std::string_view data) const {
        while (!data.empty()) {
            ssize_t n = platform::sendSome(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw ClientError(ClientError::Kind::Transport, "Failed to send request");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    std::string readToEnd(std::int32_t timeoutSeconds) const {
        std::string reply;
        auto buffer = std::make_unique<char[]>(kReadBufferSize);
        for (;;) {
            ssize_t n = ::read(fd_, buffer.get(), kReadBufferSize);
            if (n > 0) {
                reply.append(buffer.get(), static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0) return reply;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                throw ClientError(ClientError::Kind::Transport,
                                  "Timed out after " + std::to_string(timeoutSeconds) +
                                      "s waiting for the app to respond");
            throw ClientError(ClientError::Kind::Transport,
                              std::string("Read failed: ") + std::strerror(errno));
        }
    }

private:
    int fd_;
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
                continue;
            }
            if (n == 0) return sent;  // the file ended early
            if (errno == EINTR) continue;
            if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                return sent + BodySink::sendFile(fd, offset + sent, length - sent);
            if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN || errno == EAGAIN ||
                errno == EWOULDBLOCK)
                throw ClientError(ClientError::Kind::Transport, "Failed to send request");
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

// An optional sign and one or more decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parseStatusCode(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    if (negative)
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::uint64_t ControlClient::BodySink::sendFile(int fd, std::uint64_t offset,
                                                std::uint64_t length) const {
    constexpr std::size_t kPiece = 64 * 1024;
    auto buffer = std::make_unique<char[]>(kPiece);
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

HTTPResult ControlClient::request(std::string_view method, std::string_view path,
                                  std::optional<std::string_view> body,
                                  std::string_view contentType) const {
    if (!body) return requestStreaming(method, path, {}, 0, nullptr);
    return requestStreaming(method, path, contentType, body->size(),
                            [&](const BodySink& sink) { sink(*body); });
}

HTTPResult ControlClient::requestStreaming(std::string_view method, std::string_view path,
                                           std::string_view contentType,
                                           std::uint64_t contentLength,
                                           const BodyWriter& writeBody) const {
    int fd = platform::createStreamSocket();
    if (fd < 0) throw ClientError(ClientError::Kind::Transport, "Failed to create socket");
    Connection connection(fd);
    platform::setTimeouts(fd, timeoutSeconds_);

    if (!platform::connectUnixSocket(fd, socketPath_))
        throw ClientError(ClientError::Kind::NotRunning, "no control socket at " + socketPath_);

    std::optional<std::string_view> announced;
    if (writeBody) announced = contentType;
    std::string header = requestHeader(method, path, announced, contentLength);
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
    return parseResponse(connection.readToEnd(timeoutSeconds_));
}

HTTPResult ControlClient::parseResponse(std::string_view data) {
    std::size_t end = data.find("\r\n\r\n");
    if (end == std::string_view::npos) throw malformed("Malformed response from app");
    std::string_view header = data.substr(0, end);
    if (!text::isValidUTF8(header)) throw malformed("Malformed response from app");

    std::string_view statusLine = header.substr(0, header.find("\r\n"));
    // Pieces are separated by single blanks; runs of blanks count as one separator.
    std::string_view pieces[2];
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < 2 && pos < statusLine.size()) {
        std::size_t start = statusLine.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) break;
        std::size_t stop = statusLine.find(' ', start);
        if (stop == std::string_view::npos) stop = statusLine.size();
        pieces[count++] = statusLine.substr(start, stop - start);
        pos = stop;
    }
    if (count < 2) throw malformed("Malformed status line from app");
    auto status = parseStatusCode(pieces[1]);
    if (!status) throw malformed("Malformed status line from app");
    return HTTPResult{*status, std::string(data.substr(end + 4))};
}

}  // namespace kestrova

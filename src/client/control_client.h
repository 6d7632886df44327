// HTTP/1.1 over the app's Unix control socket: one connection per request, the reply read
// until the app closes the connection, every failure a CLIError with a fixed message.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "protocol/record.h"

namespace kestrova {

struct HTTPResult {
    std::int64_t statusCode = 0;
    std::string body;

    // The app's error message (from its error envelope, when not empty) or a generic one;
    // 3 for 403, else 1.
    CLIError asError() const;
};

// The time-out of most requests; model actions, clean-up, listening, verification and
// transcription wait longer, each as long as its work may take.
inline constexpr std::int32_t kRequestTimeoutSeconds = 15;

// A reply body as `Reply`, or a CLIError with `failure` when it does not decode.
template <class Reply>
Reply decodeReply(std::string_view body,
                  const char* failure = "Could not decode the app's response") {
    auto reply = ControlAPI::decode<Reply>(body);
    if (!reply) throw CLIError(failure);
    return std::move(*reply);
}

class ControlClient {
public:
    // Receives body bytes while a request is being sent; throws when the app stops taking them.
    class BodySink {
    public:
        virtual ~BodySink() = default;
        virtual void operator()(std::string_view bytes) const = 0;
        // Sends `length` bytes of the open file `fd` from `offset` and returns how many went
        // out: fewer only when the file ends early or cannot be read. By default the file
        // is read in pieces and handed to operator().
        virtual std::uint64_t sendFile(int fd, std::uint64_t offset, std::uint64_t length) const;
    };
    using BodyWriter = std::function<void(const BodySink&)>;

    ControlClient(std::string socketPath, std::int32_t timeoutSeconds)
        : socketPath_(std::move(socketPath)), timeoutSeconds_(timeoutSeconds) {}

    const std::string& socketPath() const { return socketPath_; }
    std::int32_t timeoutSeconds() const { return timeoutSeconds_; }

    // One complete exchange. A request without a body carries no content headers.
    HTTPResult request(std::string_view method, std::string_view path,
                       std::optional<std::string_view> body,
                       std::string_view contentType = "application/json") const;

    // The same exchange with a body of `contentLength` bytes that `writeBody` hands to its
    // sink piece by piece, so a large body never has to be held in memory.
    HTTPResult requestStreaming(std::string_view method, std::string_view path,
                                std::string_view contentType, std::uint64_t contentLength,
                                const BodyWriter& writeBody) const;

    static HTTPResult parseResponse(std::string_view data);

    // POST of a JSON record; accepts 200 to 299.
    template <class Reply, class Request>
    Reply call(std::string_view path, const Request& record) const {
        std::string body = ControlAPI::encode(record);
        HTTPResult result = request("POST", path, body, "application/json");
        if (result.statusCode < 200 || result.statusCode > 299) throw result.asError();
        return decodeReply<Reply>(result.body);
    }

    // GET; accepts 200 only.
    template <class Reply>
    Reply fetch(std::string_view path) const {
        HTTPResult result = request("GET", path, std::nullopt, "application/json");
        if (result.statusCode != 200) throw result.asError();
        return decodeReply<Reply>(result.body);
    }

private:
    std::string socketPath_;
    std::int32_t timeoutSeconds_;
};

}  // namespace kestrova

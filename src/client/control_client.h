// HTTP/1.1 over the app's Unix control socket: one connection per request, sent only to a
// process of this user or of root, the reply read as its header frames it (to the close
// when it says nothing) within limits and one deadline, every failure a ClientError of a
// fixed kind.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "client/abandon.h"
#include "client/client_error.h"
#include "platform/context.h"
#include "protocol/endpoints.h"
#include "protocol/record.h"

namespace kestrova {

struct HTTPResult {
    std::int64_t statusCode = 0;
    std::string body;

    // A refusal carrying the app's error message (from its error envelope, when not
    // empty) or a generic one.
    ClientError asError() const;
};

// A decoded reply and the body it came in, so `--json` can print what the app sent.
template <class T>
struct Reply {
    T record;
    std::string body;
};

inline constexpr const char* kUndecodableReply = "Could not decode the app's response";

// A reply body as `Record`, or an Undecodable ClientError with `failure`.
template <class Record>
Record decodeReply(std::string_view body, const char* failure = kUndecodableReply) {
    auto record = ControlAPI::decode<Record>(body);
    if (!record) throw ClientError(ClientError::Kind::Undecodable, failure);
    return std::move(*record);
}

// The body of a reply whose status `rule` accepts; its refusal otherwise.
inline std::string acceptedBody(ControlAPI::Accepts rule, HTTPResult result) {
    if (!ControlAPI::accepted(rule, result.statusCode)) throw result.asError();
    return std::move(result.body);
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

    // Reads the body of a reply whose status it accepts as the body arrives, so a large
    // one is never held whole.
    class BodyDecoder {
    public:
        virtual ~BodyDecoder() = default;
        virtual bool accepts(std::int64_t status) const = 0;
        // Reads from `source`, perhaps not to its end (the rest is read and dropped).
        virtual void decode(json::Source& source) = 0;
    };

    // `timeoutSeconds` bounds the raw exchanges below; a call through the endpoint table
    // waits as long as its endpoint allows, and takes a body up to its endpoint's limit. `clock`
    // measures the reply's deadline, and only a process of `userID` (or of root) is sent anything.
    // With `abandon`, another thread may end the exchanges (see ExchangeAbandon).
    ControlClient(std::string socketPath, const Clock& clock, std::uint32_t userID,
                  std::int32_t timeoutSeconds = ControlAPI::Timeouts::ordinary,
                  ExchangeAbandon* abandon = nullptr)
        : socketPath_(std::move(socketPath)),
          clock_(&clock),
          userID_(userID),
          timeoutSeconds_(timeoutSeconds),
          abandon_(abandon) {}

    const std::string& socketPath() const { return socketPath_; }

    // ---- Through the endpoint table ----------------------------------------------------

    // An accepted reply decoded as the endpoint's record as the body arrives, which is not
    // kept; a refusal otherwise. `failure` words a reply that does not decode.
    template <class Request, class Record>
    Record record(const ControlAPI::Endpoint<Request, Record>& endpoint, const Request& request,
                  const char* failure = kUndecodableReply) const {
        const std::string encoded = ControlAPI::encode(request);
        Decoding<Record> decoding(endpoint.accepts);
        HTTPResult result =
            forEndpoint(endpoint).httpResult(ControlAPI::methodName(endpoint.method), endpoint.path,
                                             encoded, "application/json", &decoding);
        return decoding.record(std::move(result), failure);
    }
    template <class Record>
    Record record(const ControlAPI::Endpoint<ControlAPI::NoBody, Record>& endpoint,
                  const char* failure = kUndecodableReply) const {
        Decoding<Record> decoding(endpoint.accepts);
        HTTPResult result =
            forEndpoint(endpoint).httpResult(ControlAPI::methodName(endpoint.method), endpoint.path,
                                             std::nullopt, "application/json", &decoding);
        return decoding.record(std::move(result), failure);
    }

    // The same with the body kept beside the record, for --json to print what the app sent.
    template <class Request, class Record>
    Reply<Record> reply(const ControlAPI::Endpoint<Request, Record>& endpoint,
                        const Request& request, const char* failure = kUndecodableReply) const {
        std::string text = body(endpoint, request);
        Record record = decodeReply<Record>(text, failure);
        return {std::move(record), std::move(text)};
    }
    template <class Record>
    Reply<Record> reply(const ControlAPI::Endpoint<ControlAPI::NoBody, Record>& endpoint,
                        const char* failure = kUndecodableReply) const {
        std::string text = body(endpoint);
        Record record = decodeReply<Record>(text, failure);
        return {std::move(record), std::move(text)};
    }

    // The body of an accepted reply, not decoded; a refusal otherwise.
    template <class Request, class Record>
    std::string body(const ControlAPI::Endpoint<Request, Record>& endpoint,
                     const Request& request) const {
        return acceptedBody(endpoint.accepts, httpResult(endpoint, request));
    }
    template <class Record>
    std::string body(const ControlAPI::Endpoint<ControlAPI::NoBody, Record>& endpoint) const {
        return acceptedBody(endpoint.accepts, httpResult(endpoint));
    }

    // The reply of one endpoint, whatever its status.
    template <class Request, class Record>
    HTTPResult httpResult(const ControlAPI::Endpoint<Request, Record>& endpoint,
                          const Request& request) const {
        const std::string encoded = ControlAPI::encode(request);
        return forEndpoint(endpoint).httpResult(ControlAPI::methodName(endpoint.method),
                                                endpoint.path, encoded);
    }
    template <class Record>
    HTTPResult httpResult(const ControlAPI::Endpoint<ControlAPI::NoBody, Record>& endpoint) const {
        return forEndpoint(endpoint).httpResult(ControlAPI::methodName(endpoint.method),
                                                endpoint.path, std::nullopt);
    }

    // ---- Raw exchanges -----------------------------------------------------------------

    // One complete exchange. A request without a body carries no content headers. The
    // whole reply must arrive within the time-out from the moment the request was sent
    // (0 or less: no limit); each write has the time-out to itself.
    // With a `decoder`, the body of a reply it accepts goes to it and the result's body
    // stays empty.
    HTTPResult httpResult(std::string_view method, std::string_view path,
                          std::optional<std::string_view> body,
                          std::string_view contentType = "application/json",
                          BodyDecoder* decoder = nullptr) const;

    // The same exchange with a body of `contentLength` bytes that `writeBody` hands to its
    // sink piece by piece, so a large body never has to be held in memory.
    HTTPResult httpResult(std::string_view method, std::string_view path,
                          std::string_view contentType, std::uint64_t contentLength,
                          const BodyWriter& writeBody, BodyDecoder* decoder = nullptr) const;

    // A complete reply as it came off the socket, framed and bounded like one read from it.
    static HTTPResult parseResponse(std::string_view data);

    ControlClient withTimeout(std::int32_t seconds) const {
        ControlClient copy = *this;
        copy.timeoutSeconds_ = seconds;
        return copy;
    }

    // The same client for a request to `endpoint`: it waits as long as the endpoint allows
    // and takes a reply body no larger than its limit.
    template <class Request, class Record>
    ControlClient forEndpoint(const ControlAPI::Endpoint<Request, Record>& endpoint) const {
        ControlClient copy = withTimeout(endpoint.timeoutSeconds);
        copy.bodyLimit_ = endpoint.bodyLimit;
        return copy;
    }

private:
    // The exchange itself, without the abandon handle's word on its failures.
    HTTPResult exchange(std::string_view method, std::string_view path,
                        std::string_view contentType, std::uint64_t contentLength,
                        const BodyWriter& writeBody, BodyDecoder* decoder) const;
    // After the app hung up without a word: whether it quit (its socket went with it).
    bool quitMeanwhile() const;

    // A typed call's decoder: the record of an accepted reply, read from its body.
    template <class Record>
    class Decoding final : public BodyDecoder {
    public:
        explicit Decoding(ControlAPI::Accepts rule) : rule_(rule) {}
        bool accepts(std::int64_t status) const override {
            return ControlAPI::accepted(rule_, status);
        }
        void decode(json::Source& source) override { record_ = ControlAPI::decode<Record>(source); }
        // The record of `result`, its refusal, or an Undecodable ClientError with `failure`.
        Record record(HTTPResult result, const char* failure) {
            if (!accepts(result.statusCode)) throw result.asError();
            if (!record_) throw ClientError(ClientError::Kind::Undecodable, failure);
            return std::move(*record_);
        }

    private:
        ControlAPI::Accepts rule_;
        std::optional<Record> record_;
    };

    std::string socketPath_;
    const Clock* clock_;
    std::uint32_t userID_;
    std::int32_t timeoutSeconds_;
    ExchangeAbandon* abandon_;
    // Raw exchanges take the largest body any endpoint does.
    std::size_t bodyLimit_ = ControlAPI::BodyLimits::text;
};

}  // namespace kestrova

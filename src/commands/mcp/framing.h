// The framing of `kestrova mcp`: input cut into lines, each line read as one JSON-RPC
// message, and each message out written as one whole line under one lock. Nothing here
// knows a method; the session (server.cpp) dispatches what comes out of it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/context.h"
#include "protocol/record.h"

namespace kestrova::Mcp {

using ControlAPI::Json;

// The longest message taken; a longer line is refused and skipped.
inline constexpr std::size_t kLineLimit = 16 * 1024 * 1024;
// How deep a message's arrays and objects may nest; no tool takes more than a few levels.
inline constexpr std::size_t kNestingLimit = 64;

namespace ErrorCode {
inline constexpr int parse = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internal = -32603;
// The Model Context Protocol's own, from its 2026-07-28 revision on.
inline constexpr int unsupportedProtocolVersion = -32022;
}  // namespace ErrorCode

// A JSON-RPC error, as a value: what a handler answers when it does not answer a result.
struct RpcError {
    int code;
    std::string message;
    Json data = nullptr;  // none when null
};

// Cuts input into lines as it arrives, holding no more than the limit of any line.
class LineSplitter {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        // A whole line, without its line feed.
        virtual void line(std::string_view text) = 0;
        // A line passed the limit; the rest of it up to its line feed is dropped.
        virtual void overlong() = 0;
    };

    explicit LineSplitter(std::size_t limit = kLineLimit) : limit_(limit) {}
    void take(std::string_view bytes, Sink& sink);
    // The input ended: a last line without a line feed is a line too.
    void finish(Sink& sink);

private:
    std::size_t limit_;
    std::string pending_;
    bool skipping_ = false;
};

// A request (with an id) or a notification (without one).
struct Message {
    std::optional<Json> id;
    std::string method;
    Json params;  // always an object: a message without params (or with null) has an empty one
};

// A line that is no message this server takes: the error reply it gets.
struct Refusal {
    Json id;  // null when the line did not say one
    int code;
    std::string message;
};

// What one line of input holds. An empty (or blank) line holds nothing to answer, and so
// does a response (a result or an error for an id): the server sends no requests, so no
// response is awaited, and a response is never answered.
std::variant<std::monostate, Message, Refusal> readMessage(std::string_view line);

// Lines ready to write (without their line feed).
std::string errorLine(const Json& id, const RpcError& error);
std::string errorLine(const Json& id, int code, const std::string& message);
std::string resultLine(const Json& id, Json result);
std::string notificationLine(std::string_view method, Json params);

// Standard output as whole lines: each line with its line feed goes out in one piece under
// one lock, and is flushed, so a host reads every message as soon as it is whole. Once the
// output refuses a write, nothing more is written.
class LineWriter {
public:
    explicit LineWriter(Streams& streams) : streams_(streams) {}
    void write(const std::string& line);
    // `message` written as it is encoded, in pieces, so a large result (a transcript) is
    // never held a second time as its line.
    void write(const Json& message);
    // The system's error number of an output that was refused, or 0.
    int error() const;

private:
    mutable std::mutex mutex_;
    Streams& streams_;
    int error_ = 0;
};

}  // namespace kestrova::Mcp

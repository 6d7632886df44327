// `kestrova mcp`: a Model Context Protocol server on standard input and output. Each line
// of input is one JSON-RPC message; each line of output is one, written whole. Tool calls
// run on threads of their own, so replies go out as calls finish; the loop only reads,
// dispatches and writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/command.h"
#include "platform/context.h"
#include "protocol/record.h"

namespace kestrova::Mcp {

using ControlAPI::Json;

// The longest message taken; a longer line is refused and skipped.
inline constexpr std::size_t kLineLimit = 16 * 1024 * 1024;
// How deep a message's arrays and objects may nest; no tool takes more than a few levels.
inline constexpr std::size_t kNestingLimit = 64;

// The protocol versions this server speaks, newest first.
inline constexpr std::string_view kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                         "2024-11-05"};

namespace ErrorCode {
inline constexpr int parse = -32700;
inline constexpr int invalidRequest = -32600;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internal = -32603;
}  // namespace ErrorCode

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
    Json params;  // an object, or null when the message had none
};

// A line that is no message this server takes: the error reply it gets.
struct Refusal {
    Json id;  // null when the line did not say one
    int code;
    std::string message;
};

// What one line of input holds. An empty (or blank) line holds nothing.
std::variant<std::monostate, Message, Refusal> readMessage(std::string_view line);

// An error reply, as a line ready to write (without its line feed).
std::string errorLine(const Json& id, int code, const std::string& message);

// The result of `initialize` for a client that asks for `requested`.
Json initializeResult(const Json& requested);

struct Server {
    std::optional<std::string> socketPath;
};

// Serves until standard input ends; then abandons what is in flight and waits for it.
// Throws OutputError when standard output refused what was written.
void run(const Server& command, Context& context);
void addMcpCommand(cli::Command& root);

}  // namespace kestrova::Mcp

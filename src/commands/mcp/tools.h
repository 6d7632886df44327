// The tools of `kestrova mcp`: each stands for one command of the tree. A call fills that
// command's options value from its arguments, through the parameters the parser fills it
// by, runs the command's own checks and run function in a context whose streams are
// buffers, and makes a tool result of the exit status and what was written.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "platform/context.h"
#include "protocol/record.h"

namespace kestrova::Mcp {

using ControlAPI::Json;

// Arguments that do not fit a tool (a wrong type, a missing or unknown one, a value the
// command refuses before it sends anything), or a tool nobody knows: a JSON-RPC -32602.
struct InvalidParams : std::exception {
    std::string message;
    explicit InvalidParams(std::string message_) : message(std::move(message_)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// The result of tools/list: every tool with its description and schemas.
Json toolList();

// What a call of the tool `name` first reports as its progress, for a tool whose calls
// report progress while they last (a turn, an upload); nullopt for the others.
std::optional<std::string> progressNote(std::string_view name);

// One tool call, its arguments taken and checked; run() may then go on another thread.
class ToolCall {
public:
    // Throws InvalidParams for an unknown tool or arguments that do not fit it. With
    // `socketPath`, the command talks to the app there.
    ToolCall(const std::string& name, const Json& arguments,
             const std::optional<std::string>& socketPath);
    ~ToolCall();
    ToolCall(const ToolCall&) = delete;
    ToolCall& operator=(const ToolCall&) = delete;

    const std::string& name() const { return name_; }

    // Runs the command with the clock, platform and files of `outside` and the abandon
    // handle given; each note it writes on standard error goes to `onNote` (without its
    // line feed) as it is written. Returns the tool result.
    Json run(const Context& outside, ExchangeAbandon* abandon,
             const std::function<void(std::string_view)>& onNote);

private:
    std::string name_;
    std::unique_ptr<cli::Command> root_;
    const cli::Command* leaf_ = nullptr;
    const struct ToolEntry* entry_ = nullptr;
};

// A tool result from what a command left: its exit status and what it wrote. A failure
// has isError and the message of its "error: " line; a success the text of its standard
// output (one closing line feed dropped), or with `structured` the JSON it printed as
// structured content beside it (with `textKey`, the text is that member of it).
Json toolResult(int status, const std::string& out, const std::string& err, bool structured,
                std::string_view textKey = {});

}  // namespace kestrova::Mcp

// The tools of `kestrova mcp`: each stands for one command of the tree. A call fills that
// command's options value from its arguments, through the parameters the parser fills it
// by, runs the command's own checks and run function in a context whose streams are
// buffers, and makes a tool result of how the run ended: what it printed, or its failure
// as a value, worded for the model that made the call.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "client/abandon.h"
#include "platform/context.h"
#include "protocol/record.h"

namespace kestrova::Mcp {

using ControlAPI::Json;

// A call that is no tool call this server can take: a tool nobody knows, or arguments that
// are not an object. A JSON-RPC -32602. Arguments that do not fit the tool are not this:
// they are the call's own result, an error the model can read and correct.
struct InvalidParams : std::exception {
    std::string message;
    explicit InvalidParams(std::string message_) : message(std::move(message_)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// The result of tools/list: every tool with its title, description, hints and schemas.
Json toolList();

// What a call of the tool `name` first reports as its progress, for a tool whose calls
// report progress while they last (a turn, an upload); nullopt for the others.
std::optional<std::string> progressNote(std::string_view name);

// One tool call, its arguments taken and checked; run() may then go on another thread.
class ToolCall {
public:
    // Throws InvalidParams for an unknown tool or arguments that are not an object.
    // Arguments that do not fit the tool are kept as the call's failure, which run()
    // returns at once. With `socketPath`, the command talks to the app there.
    ToolCall(const std::string& name, const Json& arguments,
             const std::optional<std::string>& socketPath);
    ~ToolCall();
    ToolCall(const ToolCall&) = delete;
    ToolCall& operator=(const ToolCall&) = delete;

    const std::string& name() const { return name_; }
    // Whether the run ended because it was abandoned (not by its arguments or the app).
    bool stopped() const { return stopped_; }

    // Runs the command with the clock, platform and files of `outside` and the abandon
    // handle given; each note it writes on standard error goes to `onNote` (without its
    // line feed) as it is written. A path argument is taken relative to the directory the
    // platform says the process started in, and must name a regular file. Returns the
    // tool result.
    Json run(const Context& outside, ExchangeAbandon* abandon,
             const std::function<void(std::string_view)>& onNote);

private:
    std::string name_;
    std::unique_ptr<cli::Command> root_;
    const cli::Command* leaf_ = nullptr;
    const struct ToolEntry* entry_ = nullptr;
    bool stopped_ = false;
    std::optional<std::string> refusal_;  // why the arguments do not fit, worded for the model
    std::optional<std::string> path_;     // the path argument, as given
    const struct Property* pathProperty_ = nullptr;
    bool subtitles_ = false;  // a transcript in a subtitle format: text, not JSON
};

// A tool result that reports `message` as the call's failure, with no structured content.
Json errorResult(std::string message);

}  // namespace kestrova::Mcp

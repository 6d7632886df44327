// The options every command that talks to the app carries, and the output helpers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "client/control_client.h"
#include "platform/context.h"

namespace kestrova {

// The environment variable that names the socket of every command not given --socket.
inline constexpr const char* kSocketVariable = "KESTROVA_SOCKET";

struct GlobalOptions {
    bool json = false;
    bool quiet = false;
    std::optional<std::string> socketPath;

    // A progress note on standard error, unless --quiet.
    void note(Context& context, std::string_view message) const;
    // The --socket value when given (even empty), else $KESTROVA_SOCKET when it is set and
    // not empty, else the app's default socket path.
    std::string socketPathInEffect(const Context& context) const;
    ControlClient client(const Context& context, std::int32_t timeoutSeconds) const;
};

// Declares --json, -q/--quiet and --socket on a command, bound to `options`.
void addGlobalOptions(cli::Command& command, GlobalOptions& options);

// Prints a reply body as pretty JSON with sorted keys; a body that is not JSON (or too
// deeply nested to print) is printed as it came. Never fails.
void printJSON(Context& context, std::string_view data);
// The pretty form itself: nullopt when `data` is not a JSON object or array.
std::optional<std::string> prettyJSON(std::string_view data);

// Runs a command's work; a CLIError becomes "error: " + message on standard error and
// its exit status. Returns the exit status (0 when the work returned).
int runReportingErrors(Context& context, const std::function<void()>& work);

}  // namespace kestrova

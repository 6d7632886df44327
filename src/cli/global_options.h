// The options every command that talks to the app carries: --json, -q/--quiet, --socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova {

// The environment variable that names the socket of every command not given --socket.
inline constexpr const char* kSocketVariable = "KESTROVA_SOCKET";
// The option that names the socket; the completion scripts look for it on the line too.
inline constexpr const char* kSocketOption = "--socket";

struct GlobalOptions {
    bool json = false;
    bool quiet = false;
    std::optional<std::string> socketPath;

    // A progress note on standard error, unless --quiet.
    void note(Context& context, std::string_view message) const;
    // The --socket value when given (even empty), else $KESTROVA_SOCKET when it is set and
    // not empty, else the app's default socket path.
    std::string socketPathInEffect(const Context& context) const;
};

// Declares --json, -q/--quiet and --socket on a command, bound to `options`.
void addGlobalOptions(cli::Command& command, GlobalOptions& options);

}  // namespace kestrova

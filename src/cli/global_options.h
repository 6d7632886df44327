// The options every command that talks to the app carries: --json, -q/--quiet, --socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "client/control_client.h"
#include "platform/context.h"

namespace kestrova {

// The environment variable that names the socket of every command not given --socket.
inline constexpr const char* kSocketVariable = "KESTROVA_SOCKET";
// The option that names the socket; the completion scripts look for it on the line too.
inline constexpr const char* kSocketOption = "--socket";

// Where the socket path in effect comes from.
enum class SocketSource { Option, Environment, Default };

struct GlobalOptions {
    bool json = false;
    bool quiet = false;
    std::optional<std::string> socketPath;
    // Not an option: when set, another thread may abandon the exchanges of the run's client
    // (a call of the MCP server that its client cancelled).
    ExchangeAbandon* abandon = nullptr;

    // A progress note on standard error, unless --quiet.
    void note(Context& context, std::string_view message) const;
    // The --socket value when given (even empty), else $KESTROVA_SOCKET when it is set and
    // not empty, else the app's default socket path.
    std::string socketPathInEffect(const Context& context) const;
    // Which of the three that is.
    SocketSource socketSource(const Context& context) const;
    // The client of a run, on the socket in effect, with the context's clock and user. A run
    // makes it once and hands it to every helper that talks to the app.
    ControlClient client(const Context& context) const;
};

// What --json says in help unless its command says what it prints instead.
inline constexpr std::string_view kJSONHelp = "Print the raw JSON response.";

// Declares --json, -q/--quiet and --socket on a command, bound to `options`; `jsonHelp` is
// the help line of its --json.
void addGlobalOptions(cli::Command& command, GlobalOptions& options,
                      std::string_view jsonHelp = kJSONHelp);

}  // namespace kestrova

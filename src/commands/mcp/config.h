// `kestrova mcp config HOST`: what an agent host takes to start `kestrova mcp`, printed in
// that host's own documented form, ready to paste. A host started from the Dock has a bare
// PATH and does not pass the user's environment on, so the server is named by this
// executable's absolute path and the socket, when one was chosen, goes in the server's own
// environment. Nothing is written to a host's files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "platform/context.h"
#include "protocol/endpoints.h"

namespace kestrova::Mcp {

enum class Host { claudeDesktop, claudeCode, cursor, vscode, codex };

// In the order the help lists them.
inline constexpr std::array<Host, 5> kHosts = {Host::claudeDesktop, Host::claudeCode, Host::cursor,
                                               Host::vscode, Host::codex};

// The word that names the host on the command line: "claude-desktop".
std::string_view rawValue(Host host);

// What a host with a time-out for each tool call is told to wait: the longest one request of
// any tool waits on the app by default (a transcription). A listen turn, with the wait for its
// reply, fits well inside; the server's own time-outs still end whatever hangs.
inline constexpr std::int32_t kToolTimeoutSeconds = ControlAPI::Timeouts::transcription;

struct HostConfig {
    std::string text;  // exactly what to paste into the host's file, or to run; ends in a line feed
    std::string note;  // where it belongs, for standard error; ends in a line feed
};

// The configuration for `host` that starts `executable` (an absolute path) as the server,
// with `socket` in its environment when there is one.
HostConfig hostConfig(Host host, const std::string& executable,
                      const std::optional<std::string>& socket);

// The link a Homebrew prefix keeps for a keg's executable, which stays where it is when the
// formula is upgraded: "/opt/homebrew/Cellar/kestrova/0.2.0/bin/kestrova" is
// "/opt/homebrew/bin/kestrova". Nothing for a path outside a keg's bin.
std::optional<std::string> kegLinkPath(std::string_view executable);

// The path to name this executable by: its own (links resolved), or the prefix's link when it
// is a Homebrew keg's and that link leads to it. Throws CLIError when the system does not say.
std::string stableExecutablePath(const Platform& platform, const FileSystem& files);

struct Config {
    Host host = Host::claudeDesktop;
    std::optional<std::string> socketPath;
};

void run(const Config& command, Context& context);
// Declares `config` under the `mcp` command.
void addConfigCommand(cli::Command& mcp);

}  // namespace kestrova::Mcp

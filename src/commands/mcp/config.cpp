#include "commands/mcp/config.h"

#include "cli/global_options.h"
#include "cli/leaf.h"
#include "commands/install_cli.h"
#include "text/path.h"

namespace kestrova::Mcp {

namespace {

// The name each host lists the server under, and the arguments that start it.
constexpr std::string_view kServerName = "kestrova";
constexpr std::string_view kServerArgument = "mcp";

// A string as JSON and TOML's basic strings both write it: quotes, backslashes and control
// characters escaped, everything else as it is.
std::string stringLiteral(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A word as a POSIX shell takes it: as it is when it holds nothing the shell would act on,
// else in single quotes.
std::string shellWord(std::string_view word) {
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_@%+=:,./-") == std::string_view::npos;
    if (plain) return std::string(word);
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The JSON hosts' block: the server under `table`, with "type" when the host asks for it.
std::string jsonBlock(std::string_view table, bool typed, const std::string& executable,
                      const std::optional<std::string>& socket) {
    std::string out =
        "{\n  " + stringLiteral(table) + ": {\n    " + stringLiteral(kServerName) + ": {\n";
    if (typed) out += "      \"type\": \"stdio\",\n";
    out += "      \"command\": " + stringLiteral(executable) + ",\n";
    out += "      \"args\": [" + stringLiteral(kServerArgument) + "]";
    if (socket)
        out += ",\n      \"env\": {" + stringLiteral(kSocketVariable) + ": " +
               stringLiteral(*socket) + "}";
    return out + "\n    }\n  }\n}\n";
}

// Codex's table in config.toml: its keys, then the environment as a table of its own.
std::string codexTable(const std::string& executable, const std::optional<std::string>& socket) {
    const std::string table = "mcp_servers." + std::string(kServerName);
    std::string out = "[" + table + "]\n";
    out += "command = " + stringLiteral(executable) + "\n";
    out += "args = [" + stringLiteral(kServerArgument) + "]\n";
    out += "tool_timeout_sec = " + std::to_string(kToolTimeoutSeconds) + "\n";
    if (socket)
        out += "\n[" + table + ".env]\n" + std::string(kSocketVariable) + " = " +
               stringLiteral(*socket) + "\n";
    return out;
}

// Claude Code's own command. Its documentation puts every option before the server's name,
// and --env never right before it: --env takes any number of values and would take the name
// for one, so --scope, which takes one, comes between them.
std::string claudeCodeCommand(const std::string& executable,
                              const std::optional<std::string>& socket) {
    std::string out = "claude mcp add --transport stdio";
    if (socket) out += " --env " + shellWord(std::string(kSocketVariable) + "=" + *socket);
    out += " --scope user " + std::string(kServerName) + " -- " + shellWord(executable) + " " +
           std::string(kServerArgument);
    return out + "\n";
}

// A path the server can be started with from any working directory: a relative one is taken
// from the current directory (the directory need not hold the socket yet).
std::string absoluteSocketPath(const std::string& path, const FileSystem& files) {
    if (path.empty() || path.front() == '/') return path;
    const auto directory = files.resolveSymlinks(text::directoryOf(path));
    if (!directory) return path;
    const std::string name = text::lastComponent(path);
    return *directory == "/" ? "/" + name : *directory + "/" + name;
}

// "claude-desktop, claude-code, cursor, vscode or codex"
std::string hostList() {
    std::string out;
    for (std::size_t i = 0; i < kHosts.size(); ++i) {
        if (i > 0) out += i + 1 == kHosts.size() ? " or " : ", ";
        out += rawValue(kHosts[i]);
    }
    return out;
}

}  // namespace

std::string_view rawValue(Host host) {
    switch (host) {
        case Host::claudeDesktop:
            return "claude-desktop";
        case Host::claudeCode:
            return "claude-code";
        case Host::cursor:
            return "cursor";
        case Host::vscode:
            return "vscode";
        case Host::codex:
            return "codex";
    }
    return "";
}

// Each host's form and file are those its own documentation gives: Claude Desktop's MCP
// quickstart (claude_desktop_config.json, "mcpServers"), Claude Code's MCP guide (`claude mcp
// add`, options before the name, scopes), Cursor's MCP page (~/.cursor/mcp.json,
// "mcpServers"), VS Code's MCP configuration reference ("servers" with "type": "stdio") and
// Codex's MCP page ([mcp_servers.NAME] with command, args, env and tool_timeout_sec). Of the
// time-outs for a tool call they document, only Codex's is short (60 seconds unless set);
// Claude Code's is about 28 hours unless set, and `claude mcp add` has no option for it.
HostConfig hostConfig(Host host, const std::string& executable,
                      const std::optional<std::string>& socket) {
    switch (host) {
        case Host::claudeDesktop:
            return {jsonBlock("mcpServers", false, executable, socket),
                    "Goes in ~/Library/Application Support/Claude/claude_desktop_config.json "
                    "(Settings > Developer > Edit Config), beside any servers already in its "
                    "\"mcpServers\"; then quit and reopen Claude Desktop.\n"};
        case Host::claudeCode:
            return {claudeCodeCommand(executable, socket),
                    "Run it in a terminal: Claude Code keeps the server in ~/.claude.json, for "
                    "all your projects.\n"};
        case Host::cursor:
            return {jsonBlock("mcpServers", false, executable, socket),
                    "Goes in ~/.cursor/mcp.json for every project (or .cursor/mcp.json in one), "
                    "beside any servers already in its \"mcpServers\".\n"};
        case Host::vscode:
            return {jsonBlock("servers", true, executable, socket),
                    "Goes in your user mcp.json (the command \"MCP: Open User Configuration\") or "
                    "in .vscode/mcp.json of a workspace, beside any servers already in its "
                    "\"servers\".\n"};
        case Host::codex:
            return {codexTable(executable, socket), "Goes at the end of ~/.codex/config.toml.\n"};
    }
    return {};
}

std::optional<std::string> kegLinkPath(std::string_view executable) {
    // <prefix>/Cellar/<formula>/<version>/bin/<name>
    constexpr std::string_view cellar = "/Cellar/";
    const std::size_t at = executable.rfind(cellar);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    std::string_view rest = executable.substr(at + cellar.size());
    std::string_view parts[4];
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t slash = rest.find('/');
        parts[i] = rest.substr(0, slash);
        if (parts[i].empty() || (slash == std::string_view::npos) != (i == 3)) return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (parts[2] != "bin") return std::nullopt;
    return std::string(executable.substr(0, at)) + "/bin/" + std::string(parts[3]);
}

std::string stableExecutablePath(const Platform& platform, const FileSystem& files) {
    const std::string executable = currentExecutablePath(platform, files);
    // An unlinked keg has no link in the prefix, and one of another version leads elsewhere.
    if (auto link = kegLinkPath(executable); link && files.resolveSymlinks(*link) == executable)
        return *link;
    return executable;
}

void run(const Config& command, Context& context) {
    const std::string executable = stableExecutablePath(context.platform, context.files);
    GlobalOptions chosen;
    chosen.socketPath = command.socketPath;
    std::optional<std::string> socket;
    if (chosen.socketSource(context) != SocketSource::Default)
        socket = absoluteSocketPath(chosen.socketPathInEffect(context), context.files);
    // An empty one is no choice: the server takes an empty KESTROVA_SOCKET as unset.
    if (socket && socket->empty()) socket.reset();

    const HostConfig config = hostConfig(command.host, executable, socket);
    context.io.out(config.text);
    context.io.flush();  // on a terminal, the note follows what it is about
    context.io.err(config.note);
}

void addConfigCommand(cli::Command& mcp) {
    cli::addLeaf<Config>(
        mcp,
        {"config", "Print what an agent host takes to start this server.",
         "Prints the configuration in the host's own form: the JSON of "
         "claude_desktop_config.json for claude-desktop, of ~/.cursor/mcp.json for cursor and of "
         "mcp.json for vscode, the `claude mcp add` command for claude-code, and the table of "
         "~/.codex/config.toml for codex. The server is named by this executable's absolute path "
         "(a Homebrew install by its prefix's link, which outlives upgrades), since a host "
         "started from the Dock has a bare PATH; the socket that `--socket` or `" +
             std::string(kSocketVariable) +
             "` names goes in the server's own environment, since hosts do not pass the user's "
             "on. Where a host has a time-out for each tool call, it is set to " +
             std::to_string(kToolTimeoutSeconds) +
             " seconds, the longest any tool waits on the app by default.\n\n"
             "Standard output holds only what to paste (or, for claude-code, to run); where it "
             "goes is noted on standard error. No host's file is changed."},
        run, [](cli::Command& command, Config& options) {
            command
                .argument("host", cli::oneOf(options.host, kHosts),
                          "The agent host: " + hostList() + ".")
                .choiceNoun = "agent host";
            auto& socket =
                command.option(kSocketOption, &options.socketPath, "path",
                               "The socket the server is to use, passed on in its environment as " +
                                   std::string(kSocketVariable) + ".");
            socket.defaultText = "$" + std::string(kSocketVariable) +
                                 " when set, else none: the server finds the app's own";
            socket.completion = cli::ValueCompletion::File;
        });
}

}  // namespace kestrova::Mcp

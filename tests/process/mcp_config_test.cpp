// `kestrova mcp config` taken as a host takes it: the command, arguments and environment it
// prints start the server with nothing the user set (a host started from the Dock has a bare
// PATH, and gives a server little more of its own than HOME: the MCP SDKs' stdio clients pass
// HOME, LOGNAME, PATH, SHELL, TERM and USER), and the server reaches the app.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <stdexcept>

#include "protocol/record.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

using ControlAPI::Json;

const std::string kTool = KESTROVA_BINARY;
const std::string kSim = KESTROVA_SIM_BINARY;
// Far beyond any answer: only a server that never answers reaches it.
constexpr double kHung = 60;

// What a host starts: the program, its arguments and the environment it names (NAME=value).
struct Launch {
    std::string command;
    std::vector<std::string> args, environment;
};

[[noreturn]] void unreadable(const std::string& what, std::string_view text) {
    throw std::runtime_error("cannot read " + what + " in: " + std::string(text));
}

// The JSON hosts' form: the server's entry in the one table at the top.
Launch fromJson(const std::string& printed) {
    const Json entry = Json::parse(printed).begin().value().value("kestrova", Json::object());
    Launch launch{entry.value("command", ""), {}, {}};
    for (const auto& arg : entry.value("args", Json::array()))
        launch.args.push_back(arg.get<std::string>());
    const Json env = entry.value("env", Json::object());
    for (const auto& [name, value] : env.items())
        launch.environment.push_back(name + "=" + value.get<std::string>());
    return launch;
}

// The TOML basic string at the start of `rest`, which is left past it. Read are the escapes
// the configuration writes (\" \\ and \u00XX below 0x80); TOML allows no other control
// character than a tab unescaped.
std::string tomlString(std::string_view& rest) {
    if (rest.empty() || rest.front() != '"') unreadable("a string", rest);
    std::string out;
    std::size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; ++i) {
        const auto byte = static_cast<unsigned char>(rest[i]);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) unreadable("a raw control", rest);
        if (rest[i] != '\\') {
            out += rest[i];
        } else if (i + 1 < rest.size() && (rest[i + 1] == '"' || rest[i + 1] == '\\')) {
            out += rest[++i];
        } else if (rest.substr(i + 1, 3) == "u00" && rest.size() >= i + 6 &&
                   std::isxdigit(static_cast<unsigned char>(rest[i + 4])) &&
                   std::isxdigit(static_cast<unsigned char>(rest[i + 5])) && rest[i + 4] < '8') {
            out += static_cast<char>(std::stoi(std::string(rest.substr(i + 4, 2)), nullptr, 16));
            i += 5;
        } else {
            unreadable("an escape", rest);
        }
    }
    if (i == rest.size()) unreadable("a closed string", rest);
    rest.remove_prefix(i + 1);
    return out;
}

// Codex's form: `key = value` lines under [mcp_servers.kestrova] and its .env table.
Launch fromToml(const std::string& printed) {
    Launch launch;
    std::string table;
    std::istringstream lines(printed);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        if (line.front() == '[') {
            table = line;
            continue;
        }
        std::string_view rest = line;
        const std::size_t equals = rest.find(" = ");
        if (equals == std::string_view::npos) unreadable("a key", line);
        const std::string key(rest.substr(0, equals));
        rest.remove_prefix(equals + 3);
        if (table == "[mcp_servers.kestrova.env]") {
            launch.environment.push_back(key + "=" + tomlString(rest));
        } else if (table != "[mcp_servers.kestrova]") {
            unreadable("the table", line);
        } else if (key == "command") {
            launch.command = tomlString(rest);
        } else if (key == "args") {
            if (!rest.starts_with('[')) unreadable("an array", line);
            rest.remove_prefix(1);
            while (!rest.starts_with(']')) {
                launch.args.push_back(tomlString(rest));
                if (rest.starts_with(", ")) rest.remove_prefix(2);
            }
            rest.remove_prefix(1);
        } else {
            continue;  // a setting, not what is started
        }
        if (!rest.empty()) unreadable("the end of the line", line);
    }
    return launch;
}

// `line` in words as a POSIX shell splits it, for the quoting the configuration writes:
// blanks between words, single quotes, and a backslash before one character. Any other
// character the shell would act on is not read.
std::vector<std::string> shellWords(std::string_view line) {
    static constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_@%+=:,./-";
    std::vector<std::string> words;
    std::optional<std::string> word;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (word) words.push_back(*word);
            word.reset();
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos) unreadable("a closing quote", line);
            word = word.value_or("") + std::string(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] != '\n') {
            word = word.value_or("") + line[++i];
        } else if (kPlain.find(c) != std::string_view::npos) {
            word = word.value_or("") + c;
        } else {
            unreadable(std::string("the character ") + c, line);
        }
    }
    if (word) words.push_back(*word);
    return words;
}

// Claude Code's form, `claude mcp add` as its documentation gives it: options, the server's
// name, then after `--` the command and its arguments. --env takes KEY=value words up to the
// next option (it takes any number); --transport and --scope take one.
Launch fromClaudeCommand(const std::string& printed) {
    const auto words = shellWords(printed);
    if (words.size() < 3 || words[0] != "claude" || words[1] != "mcp" || words[2] != "add")
        unreadable("claude mcp add", printed);
    Launch launch;
    std::optional<std::string> name;
    std::size_t i = 3;
    for (; i < words.size() && words[i] != "--"; ++i) {
        const std::string& word = words[i];
        if (word == "-e" || word == "--env") {
            while (i + 1 < words.size() && !words[i + 1].starts_with('-')) {
                if (words[++i].find('=') == std::string::npos) unreadable("KEY=value", words[i]);
                launch.environment.push_back(words[i]);
            }
        } else if ((word == "-t" || word == "--transport") && i + 1 < words.size()) {
            if (words[++i] != "stdio") unreadable("a stdio transport", printed);
        } else if ((word == "-s" || word == "--scope") && i + 1 < words.size()) {
            ++i;
        } else if (word.starts_with('-') || name) {
            unreadable("the word " + word, printed);
        } else {
            name = word;
        }
    }
    if (name != "kestrova" || i + 1 >= words.size()) unreadable("the server", printed);
    launch.command = words[i + 1];
    launch.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 2, words.end());
    return launch;
}

// The next line of `server` that answers request `id`, past any notification before it.
Json replyTo(LineProcess& server, int id) {
    while (auto line = server.readLine(kHung)) {
        Json message = Json::parse(*line);
        if (message.contains("id") && message["id"] == id) return message;
    }
    ADD_FAILURE() << "no reply to request " << id;
    return Json();
}

TEST(McpConfigProcess, EachHostsConfigurationStartsAServerThatReachesTheApp) {
    const struct {
        const char* host;
        Launch (*read)(const std::string&);
    } hosts[] = {{"claude-desktop", fromJson},
                 {"cursor", fromJson},
                 {"vscode", fromJson},
                 {"codex", fromToml},
                 {"claude-code", fromClaudeCommand}};

    for (const bool given : {true, false}) {
        // Elsewhere the default path under a temporary home is too long for a socket.
        if (!given && !kOnLinux) continue;
        SCOPED_TRACE(given ? "a socket given" : "the default socket");
        TempDir home;
        // A given socket's path holds what each form has to quote; nothing answers at the
        // default path then, so only the printed environment leads to the app.
        const std::string socket = given ? home.file("a'b\"c\\d\te/control.sock")
                                         : home.file(".local/share/Kestrova/control.sock");
        BackgroundProcess sim(kSim, {"--socket", socket});
        ASSERT_TRUE(waitForSocket(socket, 60));
        const std::string path = "PATH=/usr/bin:/bin", homeVariable = "HOME=" + home.path();
        std::vector<std::string> configEnvironment{path, homeVariable};
        if (given) configEnvironment.push_back("KESTROVA_SOCKET=" + socket);

        for (const auto& [host, read] : hosts) {
            SCOPED_TRACE(host);
            const auto printed = runProcess(kTool, {"mcp", "config", host}, {}, configEnvironment);
            ASSERT_EQ(printed.status, 0) << printed.err;
            Launch launch = read(printed.out);
            // The host's own, then what the configuration names.
            launch.environment.insert(launch.environment.begin(), {path, homeVariable});
            LineProcess server(launch.command, launch.args, launch.environment);

            server.send(R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": )"
                        R"({"protocolVersion": "2025-11-25", "capabilities": {}, )"
                        R"("clientInfo": {"name": "host", "version": "1"}}})");
            EXPECT_EQ(replyTo(server, 1)["result"]["serverInfo"]["name"], "kestrova");
            server.send(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})");
            server.send(R"({"jsonrpc": "2.0", "id": 2, "method": "tools/call", )"
                        R"("params": {"name": "status", "arguments": {}}})");
            const Json status = replyTo(server, 2)["result"];
            EXPECT_EQ(status["isError"], false) << printed.out << status.dump();
            // The simulated app's own version: the server found the socket the config named.
            EXPECT_NE(status.dump().find("1.6.2"), std::string::npos) << status.dump();
            EXPECT_EQ(server.finish(kHung), 0);
        }
    }
}

}  // namespace
}  // namespace kestrova::testing

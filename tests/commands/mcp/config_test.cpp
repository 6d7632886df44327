#include "commands/mcp/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_context.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using Mcp::Host;
using testing::TestContext;

TEST(McpHostConfig, EachHostInItsOwnFormWithAndWithoutASocket) {
    const std::string exe = "/opt/homebrew/bin/kestrova";
    const std::string sock = "/tmp/k.sock";
    struct Row {
        Host host;
        std::optional<std::string> socket;
        const char* text;
        const char* note;
    } rows[] = {
        {Host::claudeDesktop, std::nullopt,
         "{\n"
         "  \"mcpServers\": {\n"
         "    \"kestrova\": {\n"
         "      \"command\": \"/opt/homebrew/bin/kestrova\",\n"
         "      \"args\": [\"mcp\"]\n"
         "    }\n"
         "  }\n"
         "}\n",
         "Goes in ~/Library/Application Support/Claude/claude_desktop_config.json (Settings > "
         "Developer > Edit Config), beside any servers already in its \"mcpServers\"; then quit "
         "and reopen Claude Desktop.\n"},
        {Host::claudeDesktop, sock,
         "{\n"
         "  \"mcpServers\": {\n"
         "    \"kestrova\": {\n"
         "      \"command\": \"/opt/homebrew/bin/kestrova\",\n"
         "      \"args\": [\"mcp\"],\n"
         "      \"env\": {\"KESTROVA_SOCKET\": \"/tmp/k.sock\"}\n"
         "    }\n"
         "  }\n"
         "}\n",
         nullptr},
        {Host::cursor, std::nullopt,
         "{\n"
         "  \"mcpServers\": {\n"
         "    \"kestrova\": {\n"
         "      \"command\": \"/opt/homebrew/bin/kestrova\",\n"
         "      \"args\": [\"mcp\"]\n"
         "    }\n"
         "  }\n"
         "}\n",
         "Goes in ~/.cursor/mcp.json for every project (or .cursor/mcp.json in one), beside any "
         "servers already in its \"mcpServers\".\n"},
        {Host::cursor, sock,
         "{\n"
         "  \"mcpServers\": {\n"
         "    \"kestrova\": {\n"
         "      \"command\": \"/opt/homebrew/bin/kestrova\",\n"
         "      \"args\": [\"mcp\"],\n"
         "      \"env\": {\"KESTROVA_SOCKET\": \"/tmp/k.sock\"}\n"
         "    }\n"
         "  }\n"
         "}\n",
         nullptr},
        {Host::vscode, std::nullopt,
         "{\n"
         "  \"servers\": {\n"
         "    \"kestrova\": {\n"
         "      \"type\": \"stdio\",\n"
         "      \"command\": \"/opt/homebrew/bin/kestrova\",\n"
         "      \"args\": [\"mcp\"]\n"
         "    }\n"
         "  }\n"
         "}\n",
         "Goes in your user mcp.json (the command \"MCP: Open User Configuration\") or in "
         ".vscode/mcp.json of a workspace, beside any servers already in its \"servers\".\n"},
        {Host::vscode, sock,
         "{\n"
         "  \"servers\": {\n"
         "    \"kestrova\": {\n"
         "      \"type\": \"stdio\",\n"
         "      \"command\": \"/opt/homebrew/bin/kestrova\",\n"
         "      \"args\": [\"mcp\"],\n"
         "      \"env\": {\"KESTROVA_SOCKET\": \"/tmp/k.sock\"}\n"
         "    }\n"
         "  }\n"
         "}\n",
         nullptr},
        {Host::codex, std::nullopt,
         "[mcp_servers.kestrova]\n"
         "command = \"/opt/homebrew/bin/kestrova\"\n"
         "args = [\"mcp\"]\n"
         "tool_timeout_sec = 900\n",
         "Goes at the end of ~/.codex/config.toml.\n"},
        {Host::codex, sock,
         "[mcp_servers.kestrova]\n"
         "command = \"/opt/homebrew/bin/kestrova\"\n"
         "args = [\"mcp\"]\n"
         "tool_timeout_sec = 900\n"
         "\n"
         "[mcp_servers.kestrova.env]\n"
         "KESTROVA_SOCKET = \"/tmp/k.sock\"\n",
         nullptr},
        {Host::claudeCode, std::nullopt,
         "claude mcp add --transport stdio --scope user kestrova -- /opt/homebrew/bin/kestrova "
         "mcp\n",
         "Run it in a terminal: Claude Code keeps the server in ~/.claude.json, for all your "
         "projects.\n"},
        // --scope between --env and the name ends the list of variables --env takes.
        {Host::claudeCode, sock,
         "claude mcp add --transport stdio --env KESTROVA_SOCKET=/tmp/k.sock --scope user "
         "kestrova -- /opt/homebrew/bin/kestrova mcp\n",
         nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(Mcp::rawValue(row.host)) + (row.socket ? " with a socket" : ""));
        const Mcp::HostConfig config = Mcp::hostConfig(row.host, exe, row.socket);
        EXPECT_EQ(config.text, row.text);
        if (row.note) {
            EXPECT_EQ(config.note, row.note);
        }
    }
}

TEST(McpHostConfig, PathsAreQuotedAsEachFormQuotesThem) {
    const std::string exe = "/Users/Ann O'Neil/bin/kestrova";
    const std::string sock = "/tmp/a \"b\" \\c\td.sock";
    EXPECT_EQ(Mcp::hostConfig(Host::claudeCode, exe, sock).text,
              "claude mcp add --transport stdio --env 'KESTROVA_SOCKET=/tmp/a \"b\" \\c\td.sock' "
              "--scope user kestrova -- '/Users/Ann O'\\''Neil/bin/kestrova' mcp\n");
    EXPECT_EQ(Mcp::hostConfig(Host::cursor, exe, sock).text,
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"kestrova\": {\n"
              "      \"command\": \"/Users/Ann O'Neil/bin/kestrova\",\n"
              "      \"args\": [\"mcp\"],\n"
              "      \"env\": {\"KESTROVA_SOCKET\": \"/tmp/a \\\"b\\\" \\\\c\\u0009d.sock\"}\n"
              "    }\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(Mcp::hostConfig(Host::codex, exe, sock).text,
              "[mcp_servers.kestrova]\n"
              "command = \"/Users/Ann O'Neil/bin/kestrova\"\n"
              "args = [\"mcp\"]\n"
              "tool_timeout_sec = 900\n"
              "\n"
              "[mcp_servers.kestrova.env]\n"
              "KESTROVA_SOCKET = \"/tmp/a \\\"b\\\" \\\\c\\u0009d.sock\"\n");
}

TEST(McpHostConfig, AKegsExecutableIsNamedByItsPrefixsLink) {
    struct Row {
        const char* executable;
        std::optional<std::string> link;
    } rows[] = {
        {"/opt/homebrew/Cellar/kestrova/0.2.0/bin/kestrova", "/opt/homebrew/bin/kestrova"},
        {"/usr/local/Cellar/kestrova/0.2.0_1/bin/kestrova", "/usr/local/bin/kestrova"},
        {"/home/linuxbrew/.linuxbrew/Cellar/kestrova/0.2.0/bin/kestrova",
         "/home/linuxbrew/.linuxbrew/bin/kestrova"},
        {"/opt/homebrew/bin/kestrova", std::nullopt},
        {"/Users/ann/src/kestrova/build/release/kestrova", std::nullopt},
        {"/opt/homebrew/Cellar/kestrova/0.2.0/libexec/kestrova", std::nullopt},
        {"/opt/homebrew/Cellar/kestrova/bin/kestrova", std::nullopt},
        {"/opt/homebrew/Cellar/kestrova/0.2.0/bin/tools/kestrova", std::nullopt},
        {"/opt/homebrew/MyCellar/kestrova/0.2.0/bin/kestrova", std::nullopt},
        {"/Cellar/kestrova/0.2.0/bin/kestrova", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Mcp::kegLinkPath(row.executable), row.link) << row.executable;
}

// A Homebrew prefix under the test's root holding a keg of this tool; linked, its prefix's
// bin has the link to it that `brew link` makes.
struct Keg {
    TestContext t;
    std::string prefix, keg;
    explicit Keg(bool linked) {
        prefix = fs::canonical(t.root.path()).string() + "/homebrew";
        keg = prefix + "/Cellar/kestrova/0.2.0/bin/kestrova";
        fs::create_directories(prefix + "/Cellar/kestrova/0.2.0/bin");
        fs::create_directories(prefix + "/bin");
        std::ofstream(keg) << "tool";
        if (linked)
            fs::create_symlink("../Cellar/kestrova/0.2.0/bin/kestrova", prefix + "/bin/kestrova");
        t.platform.executable = keg;
    }
};

TEST(McpConfigCommand, NamesAHomebrewInstallByTheLinkThatOutlivesUpgrades) {
    Keg linked(true);
    auto result = linked.t.run({"mcp", "config", "cursor"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\"command\": \"" + linked.prefix + "/bin/kestrova\""),
              std::string::npos)
        << result.out;

    // Unlinked (or linked to another version), the prefix's link would start nothing.
    Keg unlinked(false);
    result = unlinked.t.run({"mcp", "config", "cursor"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\"command\": \"" + unlinked.keg + "\""), std::string::npos)
        << result.out;
}

TEST(McpConfigCommand, PassesTheChosenSocketOnAsAnAbsolutePath) {
    TestContext t;
    const std::string root = fs::canonical(t.root.path()).string();
    const std::string exe = root + "/bin/kestrova";
    fs::create_directories(root + "/bin");
    std::ofstream(exe) << "tool";
    t.platform.executable = exe;
    const std::string line = "\"command\": \"" + exe + "\",\n      \"args\": [\"mcp\"]";

    // Neither --socket nor KESTROVA_SOCKET: the server finds the app's own socket itself.
    auto result = t.run({"mcp", "config", "claude-desktop"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("env"), std::string::npos) << result.out;
    EXPECT_EQ(result.err,
              "Goes in ~/Library/Application Support/Claude/claude_desktop_config.json (Settings > "
              "Developer > Edit Config), beside any servers already in its \"mcpServers\"; then "
              "quit and reopen Claude Desktop.\n");

    t.platform.environment["KESTROVA_SOCKET"] = "/tmp/sim.sock";
    result = t.run({"mcp", "config", "claude-desktop"});
    EXPECT_NE(
        result.out.find(line + ",\n      \"env\": {\"KESTROVA_SOCKET\": \"/tmp/sim.sock\"}\n"),
        std::string::npos)
        << result.out;

    // --socket wins over the environment; relative, it is taken from where the command runs,
    // since the host starts the server somewhere else.
    fs::create_directories(root + "/run");
    result = t.run({"mcp", "config", "claude-desktop", "--socket", "run/k.sock"});
    EXPECT_NE(result.out.find("{\"KESTROVA_SOCKET\": \"" + root + "/run/k.sock\"}"),
              std::string::npos)
        << result.out;
    result = t.run({"mcp", "config", "claude-desktop", "--socket", "k.sock"});
    EXPECT_NE(result.out.find("{\"KESTROVA_SOCKET\": \"" + root + "/k.sock\"}"), std::string::npos)
        << result.out;
    // An empty one chooses nothing.
    result = t.run({"mcp", "config", "claude-desktop", "--socket", ""});
    EXPECT_EQ(result.out.find("env"), std::string::npos) << result.out;
}

TEST(McpConfigCommand, AnUnknownHostIsAUsageErrorWithASuggestion) {
    TestContext t;
    for (const char* typed : {"cursr", "Cursor"}) {
        auto result = t.run({"mcp", "config", typed});
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Error: '" + std::string(typed) +
                                       "' is not an agent host; use claude-desktop, claude-code, "
                                       "cursor, vscode or codex. Did you mean 'cursor'?\n",
                                   0),
                  0u)
            << result.err;
    }
    auto missing = t.run({"mcp", "config"});
    EXPECT_EQ(missing.status, 64);
    EXPECT_NE(missing.err.find("<host> is required"), std::string::npos) << missing.err;
}

TEST(McpConfigCommand, TheServersHelpListsItAndHelpIsAskedForAnywhere) {
    TestContext t;
    auto help = t.run({"mcp", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("USAGE: kestrova mcp [<subcommand>] [--socket <path>]\n"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("\nSUBCOMMANDS:\n  config "), std::string::npos) << help.out;
    // Help is asked for after the server's own options too, as of any command.
    EXPECT_EQ(t.run({"mcp", "--socket", "/tmp/k.sock", "--help"}).out, help.out);
    EXPECT_EQ(t.run({"mcp", "config", "--help"}).out.rfind("OVERVIEW: Print what an agent host", 0),
              0u);
    // A word that is no subcommand is not taken for one of the server's.
    auto unknown = t.run({"mcp", "confg"});
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.err.find("Unknown subcommand 'confg'. Did you mean 'config'?"),
              std::string::npos)
        << unknown.err;
}

}  // namespace
}  // namespace kestrova

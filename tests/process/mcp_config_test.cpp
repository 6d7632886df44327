// `kestrova mcp config` taken as a host takes it: the command, arguments and environment it
// prints start the server with nothing else (a host started from the Dock has a bare PATH and
// passes the user's environment on to no server), and the server reaches the app.
#include <gtest/gtest.h>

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

// The next line of `server` that answers request `id`, past any notification before it.
Json replyTo(LineProcess& server, int id) {
    while (auto line = server.readLine(kHung)) {
        Json message = Json::parse(*line);
        if (message.contains("id") && message["id"] == id) return message;
    }
    ADD_FAILURE() << "no reply to request " << id;
    return Json();
}

TEST(McpConfigProcess, EachJsonHostsConfigurationStartsAServerThatReachesTheApp) {
    TempDir dir;
    const std::string socket = dir.file("control.sock");
    BackgroundProcess sim(kSim, {"--socket", socket});
    ASSERT_TRUE(waitForSocket(socket, 60));

    for (const char* host : {"claude-desktop", "cursor", "vscode"}) {
        SCOPED_TRACE(host);
        const auto printed = runProcess(kTool, {"mcp", "config", host}, {},
                                        {"PATH=/usr/bin:/bin", "KESTROVA_SOCKET=" + socket});
        ASSERT_EQ(printed.status, 0) << printed.err;
        const Json config = Json::parse(printed.out);
        const Json entry = config.begin().value().value("kestrova", Json::object());

        std::vector<std::string> args, environment{"PATH=/usr/bin:/bin"};
        for (const auto& arg : entry.value("args", Json::array()))
            args.push_back(arg.get<std::string>());
        const Json env = entry.value("env", Json::object());
        for (const auto& [name, value] : env.items())
            environment.push_back(name + "=" + value.get<std::string>());
        LineProcess server(entry.value("command", ""), args, environment);

        server.send(R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": )"
                    R"({"protocolVersion": "2025-11-25", "capabilities": {}, )"
                    R"("clientInfo": {"name": "host", "version": "1"}}})");
        EXPECT_EQ(replyTo(server, 1)["result"]["serverInfo"]["name"], "kestrova");
        server.send(R"({"jsonrpc": "2.0", "method": "notifications/initialized"})");
        server.send(R"({"jsonrpc": "2.0", "id": 2, "method": "tools/call", )"
                    R"("params": {"name": "status", "arguments": {}}})");
        const Json status = replyTo(server, 2)["result"];
        EXPECT_EQ(status["isError"], false) << status.dump();
        // The simulated app's own version: the server found the socket the config named.
        EXPECT_NE(status.dump().find("1.6.2"), std::string::npos) << status.dump();
        EXPECT_EQ(server.finish(kHung), 0);
    }
}

}  // namespace
}  // namespace kestrova::testing

// `kestrova mcp` as a process fed a file of requests, as `kestrova mcp < requests.jsonl` is.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "protocol/record.h"
#include "support/fake_app.h"
#include "support/process.h"
#include "support/status_fixture.h"

namespace kestrova::testing {
namespace {

const std::string kTool = KESTROVA_BINARY;

TEST(McpProcess, AFileOfRequestsGetsEveryReplyBeforeTheServerEnds) {
    FakeApp app;
    app.on("GET", "/control/status")
        .reply(200, kStatus)
        .reply(200, kStatus)
        .reply(200, kStatus)
        .reply(200, kStatus);
    // The turn may be stopped before it reaches the app: nobody is left to answer it.
    app.fallback().silent();
    const std::string requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
        "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"listen"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"status"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"status"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"status"}})"
        "\n"
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"status","_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"
        "\n";
    const auto run = runProcess(kTool, {"mcp", "--socket", app.socketPath()}, requests);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    std::set<int> answered;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const auto message = ControlAPI::Json::parse(line);
        ASSERT_TRUE(message.contains("result")) << line;
        answered.insert(message["id"].get<int>());
        const int id = message["id"].get<int>();
        // The turn is stopped at the end of input; the calls after it are answered.
        EXPECT_EQ(message["result"].value("isError", false), id == 3) << line;
        EXPECT_EQ(message["result"].contains("resultType"), id == 7) << line;
    }
    EXPECT_EQ(answered, (std::set<int>{1, 2, 3, 4, 5, 6, 7})) << run.out;
}

}  // namespace
}  // namespace kestrova::testing

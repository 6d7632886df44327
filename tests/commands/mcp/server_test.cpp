#include "commands/mcp/server.h"

#include <gtest/gtest.h>

#include "commands/mcp/mcp_session.h"
#include "support/status_fixture.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::Json;
using testing::Latch;
using testing::McpSession;

Json error(int code, const char* message, Json id = nullptr) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

TEST(McpServer, AnswersTheProtocolVersionItSpeaksElseItsLatest) {
    struct Row {
        Json asked;
        const char* answered;
    } rows[] = {
        {"2025-11-25", "2025-11-25"},
        {"2025-06-18", "2025-06-18"},
        {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"},
        {"2099-01-01", "2025-11-25"},
        {nullptr, "2025-11-25"},
        {7, "2025-11-25"},
    };
    McpSession session;
    int id = 0;
    for (const auto& row : rows) {
        session.request(++id, "initialize",
                        {{"protocolVersion", row.asked},
                         {"capabilities", Json::object()},
                         {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
        const Json reply = session.replyTo(id);
        EXPECT_EQ(reply["result"],
                  Json({{"protocolVersion", row.answered},
                        {"capabilities", {{"tools", Json::object()}}},
                        {"serverInfo", {{"name", "kestrova"}, {"version", "0.2.0"}}}}))
            << row.asked;
    }
    session.send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    session.request("p", "ping");
    EXPECT_EQ(session.next(), Json({{"jsonrpc", "2.0"}, {"id", "p"}, {"result", Json::object()}}));
    EXPECT_EQ(session.close(), 0);
    EXPECT_EQ(session.streams().err(), "");
}

TEST(McpServer, RefusesWhatIsNoRequestItTakesAndGoesOn) {
    struct Row {
        const char* line;
        Json reply;
    } rows[] = {
        {"not json", error(-32700, "Parse error")},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping")", error(-32700, "Parse error")},
        {"\xff\xfe", error(-32700, "Parse error")},
        {"[1, 2]", error(-32600, "Invalid Request: a message must be a JSON object")},
        {R"({"jsonrpc":"2.0","id":2,"result":{}})",
         error(-32600, "Invalid Request: a request must name its method", 2)},
        {R"({"id":3,"method":"ping"})",
         error(-32600, "Invalid Request: jsonrpc must be \"2.0\"", 3)},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         error(-32600, "Invalid Request: id must be a string or an integer")},
        {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":[1]})",
         error(-32600, "Invalid Request: params must be an object", 4)},
        {R"({"jsonrpc":"2.0","id":5,"method":"resources/list"})",
         error(-32601, "Method not found: resources/list", 5)},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"fly"}})",
         error(-32602, "Unknown tool: fly", 6)},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{}})",
         error(-32602, "name must name a tool", 7)},
        {R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"status","arguments":[]}})",
         error(-32602, "arguments must be an object", 8)},
    };
    McpSession session;
    for (const auto& row : rows) {
        session.send(row.line);
        EXPECT_EQ(session.next(), row.reply) << row.line;
    }
    // Nesting as deep as the limit is taken; one level more is refused before it is read.
    const auto nested = [](std::size_t depth) {
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" +
               std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}}";
    };
    session.send(nested(Mcp::kNestingLimit));
    EXPECT_EQ(session.next()["result"], Json::object());
    session.send(nested(Mcp::kNestingLimit + 1));
    EXPECT_EQ(session.next(),
              error(-32600, "Invalid Request: a message may nest 64 levels deep at most"));
    // Notifications get no reply, known or not; blank lines are passed over.
    session.send(R"({"jsonrpc":"2.0","method":"notifications/whatever"})");
    session.send("   ");
    session.request(9, "ping");
    EXPECT_EQ(session.next()["id"], 9);
    EXPECT_EQ(session.close(), 0);
}

TEST(McpServer, SkipsALineOverTheLimitAndTakesTheNext) {
    McpSession session;
    // Sent in pieces, as a pipe delivers it; the line is never held whole.
    const std::string piece(1024 * 1024, ' ');
    session.sendBytes("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"");
    for (int i = 0; i < 16; ++i) session.sendBytes(piece);
    session.send("\"}");
    EXPECT_EQ(session.next(), error(-32600, "Invalid Request: a message may take at most 16 MiB"));
    session.request(2, "ping");
    EXPECT_EQ(session.next()["id"], 2);
    // One just under the limit is taken.
    const std::string head = R"({"jsonrpc":"2.0","id":3,"method":"ping","x":")";
    session.send(head + std::string(Mcp::kLineLimit - head.size() - 2, 'a') + "\"}");
    EXPECT_EQ(session.next(), Json({{"jsonrpc", "2.0"}, {"id", 3}, {"result", Json::object()}}));
    EXPECT_EQ(session.close(), 0);
}

TEST(McpServer, AnswersAPingAndAStatusWhileAListenIsUnderWay) {
    FakeApp app;
    Latch listening;
    app.on("POST", "/control/listen").silent().meanwhile([&] { listening.open(); });
    app.on("GET", "/control/status").reply(200, testing::kStatus);
    McpSession session(app);
    session.callTool(1, "listen");
    ASSERT_TRUE(listening.wait());
    session.request(2, "ping");
    EXPECT_EQ(session.next(), Json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}));
    session.callTool(3, "status");
    EXPECT_EQ(session.toolResult(3)["structuredContent"]["status_message"], "Ready");
    // The end of input ends the server with the turn still being recorded: it is abandoned
    // and gets no result.
    EXPECT_EQ(session.close(), 0);
    for (const std::string& line : session.streams().everyLine())
        EXPECT_NE(Json::parse(line)["id"], 1) << line;
}

TEST(McpServer, RefusesACallUnderTheIdOfOneStillUnderWay) {
    FakeApp app;
    Latch listening;
    app.on("POST", "/control/listen")
        .silent()
        .meanwhile([&] { listening.open(); })
        .reply(200, R"({"text": "Next turn.", "duration_seconds": 1.5})");
    McpSession session(app);
    session.callTool(1, "listen");
    ASSERT_TRUE(listening.wait());
    session.callTool(1, "status");
    EXPECT_EQ(session.next(),
              Json({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"error",
                     {{"code", -32600},
                      {"message", "Invalid Request: a call with this id is still under way"}}}}));
    // Once cancelled, its id is free again.
    session.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    session.callTool(1, "listen");
    EXPECT_EQ(session.toolResult(1)["structuredContent"]["text"], "Next turn.");
    EXPECT_EQ(session.close(), 0);
}

TEST(McpServer, ACancelledCallSendsNoResultAndTheNextGoesOn) {
    FakeApp app;
    Latch listening;
    app.on("POST", "/control/listen")
        .silent()
        .meanwhile([&] { listening.open(); })
        .reply(200, R"({"text": "Second turn.", "duration_seconds": 1.5})");
    McpSession session(app);
    session.callTool("first", "listen");
    ASSERT_TRUE(listening.wait());
    session.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled",)"
                 R"("params":{"requestId":"first","reason":"the user moved on"}})");
    session.callTool("second", "listen");
    const Json result = session.toolResult("second");
    EXPECT_EQ(result["structuredContent"]["text"], "Second turn.");
    EXPECT_EQ(session.close(), 0);
    for (const std::string& line : session.streams().everyLine())
        EXPECT_NE(Json::parse(line)["id"], "first") << line;
    EXPECT_EQ(app.requestsTo("/control/listen").size(), 2u);
}

TEST(McpServer, ReportsProgressOfATurnToAHostThatAsks) {
    FakeApp app;
    app.on("POST", "/control/listen").reply(200, R"({"text": "Hi.", "duration_seconds": 0.5})");
    McpSession session(app);
    session.callTool(1, "listen", Json::object(), {{"progressToken", "turn"}});
    const Json first = session.next();
    EXPECT_EQ(first["method"], "notifications/progress");
    EXPECT_EQ(first["params"]["progressToken"], "turn");
    EXPECT_EQ(first["params"]["progress"], 1);
    EXPECT_EQ(first["params"]["message"], "Recording; the turn ends when the user pauses");
    EXPECT_EQ(session.toolResult(1)["structuredContent"]["text"], "Hi.");
    // Without a token, nothing but the result.
    session.callTool(2, "listen");
    EXPECT_EQ(session.next()["id"], 2);
    EXPECT_EQ(session.close(), 0);
}

TEST(McpServer, HelpGivesTheLineAHostIsConfiguredWith) {
    testing::TestContext t;
    const auto result = t.run({"mcp", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("\n{\"command\": \"kestrova\", \"args\": [\"mcp\"]}\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("USAGE: kestrova mcp [<subcommand>] [--socket <path>]\n"),
              std::string::npos);
}

TEST(LineSplitter, CutsLinesWhereverThePiecesEnd) {
    struct Collected final : Mcp::LineSplitter::Sink {
        std::vector<std::string> lines;
        void line(std::string_view text) override { lines.emplace_back(text); }
        void overlong() override { lines.emplace_back("<overlong>"); }
    };
    const std::string input = "one\ntwo\n\nthree is long\nfour";
    for (std::size_t piece = 1; piece <= input.size(); ++piece) {
        Collected sink;
        Mcp::LineSplitter splitter(8);
        for (std::size_t at = 0; at < input.size(); at += piece)
            splitter.take(std::string_view(input).substr(at, piece), sink);
        splitter.finish(sink);
        EXPECT_EQ(sink.lines, (std::vector<std::string>{"one", "two", "", "<overlong>", "four"}))
            << piece;
    }
}

}  // namespace
}  // namespace kestrova

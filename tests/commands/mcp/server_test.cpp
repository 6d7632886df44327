#include "commands/mcp/server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>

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

constexpr const char* kPresets = R"({"presets": [
    {"id": "clean-up", "name": "Clean up", "built_in": true, "selected": true}],
  "enabled": true, "backend": "mlx"})";

// The request lines of protocol_cases.txt, sent one by one, each answered with the lines
// that follow it there and nothing else.
TEST(McpServer, AnswersEachCaseOfTheProtocolFile) {
    std::ifstream cases(KESTROVA_TESTS_DIR "/commands/mcp/protocol_cases.txt");
    ASSERT_TRUE(cases) << "no protocol_cases.txt";
    McpSession session;
    std::string line, sent;
    int checked = 0;
    while (std::getline(cases, line)) {
        if (line.rfind("> ", 0) == 0) {
            sent = line.substr(2);
            session.send(sent);
        } else if (line.rfind("< ", 0) == 0) {
            Json expected = Json::parse(line.substr(2));
            Json reply = session.next();
            // Any text stands where the case says "*".
            if (expected.contains("result") &&
                expected["result"].value("instructions", "") == "*" && reply.contains("result") &&
                reply["result"].contains("instructions") &&
                reply["result"]["instructions"].is_string())
                reply["result"]["instructions"] = "*";
            EXPECT_EQ(reply, expected) << "after " << sent;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(session.close(), 0);
    // Every line written was one the file expects: nothing was left over.
    EXPECT_EQ(static_cast<int>(session.streams().everyLine().size()), checked);
    EXPECT_EQ(session.streams().err(), "");
}

// A modern request's `_meta`: the revision and the client's capabilities, and `extra` beside.
Json modern(Json extra = Json::object()) {
    extra["io.modelcontextprotocol/protocolVersion"] = "2026-07-28";
    extra["io.modelcontextprotocol/clientCapabilities"] = Json::object();
    return extra;
}

TEST(McpServer, ServesBothErasOnOneServerEachRequestAsItAsks) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, testing::kStatus).reply(200, testing::kStatus);
    McpSession session(app);
    session.request(1, "initialize",
                    {{"protocolVersion", "2025-11-25"}, {"capabilities", Json::object()}});
    const Json initialized = session.replyTo(1)["result"];
    session.request(2, "server/discover", {{"_meta", modern()}});
    const Json discovered = session.replyTo(2)["result"];
    // Both eras give a model the same rules to go by, and the rules are the ones it needs.
    EXPECT_EQ(initialized["instructions"], discovered["instructions"]);
    const std::string rules = discovered.value("instructions", "");
    for (const char* rule : {"person", "progress", "kestrova app start", "not running"})
        EXPECT_NE(rules.find(rule), std::string::npos) << rule << " in " << rules;

    session.request(3, "tools/list");
    const Json legacyList = session.replyTo(3)["result"];
    session.request(4, "tools/list", {{"_meta", modern()}});
    const Json modernList = session.replyTo(4)["result"];
    EXPECT_FALSE(legacyList.contains("resultType"));
    EXPECT_EQ(modernList["resultType"], "complete");
    EXPECT_EQ(modernList["ttlMs"], 3600000);
    EXPECT_EQ(modernList["cacheScope"], "public");
    EXPECT_EQ(modernList["_meta"], Json({{"io.modelcontextprotocol/serverInfo",
                                          {{"name", "kestrova"}, {"version", "0.2.0"}}}}));
    EXPECT_EQ(modernList["tools"], legacyList["tools"]);

    session.callTool(5, "status");
    const Json legacyCall = session.toolResult(5);
    session.callTool(6, "status", Json::object(), modern());
    Json modernCall = session.toolResult(6);
    EXPECT_FALSE(legacyCall.contains("resultType"));
    EXPECT_FALSE(legacyCall.contains("_meta"));
    EXPECT_EQ(modernCall["resultType"], "complete");
    EXPECT_EQ(modernCall["_meta"]["io.modelcontextprotocol/serverInfo"]["name"], "kestrova");
    modernCall.erase("resultType");
    modernCall.erase("_meta");
    EXPECT_EQ(modernCall, legacyCall);
    EXPECT_EQ(session.close(), 0);
}

TEST(McpServer, HoldsASubscriptionOpenUntilItIsCancelledOrTheInputEnds) {
    McpSession session;
    const Json asked = {{"notifications", {{"toolsListChanged", true}}}, {"_meta", modern()}};
    session.request("kept", "subscriptions/listen", asked);
    // The tools never change, so none of what was asked for is agreed to.
    EXPECT_EQ(session.next(),
              Json({{"jsonrpc", "2.0"},
                    {"method", "notifications/subscriptions/acknowledged"},
                    {"params",
                     {{"_meta", {{"io.modelcontextprotocol/subscriptionId", "kept"}}},
                      {"notifications", Json::object()}}}}));
    session.request("dropped", "subscriptions/listen", asked);
    EXPECT_EQ(session.next()["params"]["_meta"]["io.modelcontextprotocol/subscriptionId"],
              "dropped");
    session.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"dropped"}})");
    session.callTool("kept", "status");
    EXPECT_EQ(session.next()["error"]["message"],
              "Invalid Request: a call with this id is still under way");
    session.request("x", "subscriptions/listen", {{"_meta", modern()}});
    EXPECT_EQ(session.next()["error"]["code"], -32602);
    EXPECT_EQ(session.close(), 0);
    // The one left open is closed as a server closes one: with its empty result.
    const auto lines = session.streams().everyLine();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Json::parse(lines.back()),
              Json({{"jsonrpc", "2.0"},
                    {"id", "kept"},
                    {"result",
                     {{"resultType", "complete"},
                      {"_meta",
                       {{"io.modelcontextprotocol/subscriptionId", "kept"},
                        {"io.modelcontextprotocol/serverInfo",
                         {{"name", "kestrova"}, {"version", "0.2.0"}}}}}}}}));
    for (const std::string& line : lines) EXPECT_NE(Json::parse(line)["id"], "dropped") << line;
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
    ASSERT_TRUE(listening.wait(testing::kHung));
    session.request(2, "ping");
    EXPECT_EQ(session.next(), Json({{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}));
    session.callTool(3, "status");
    EXPECT_EQ(session.toolResult(3)["structuredContent"]["status_message"], "Ready");
    // The end of input ends the server with the turn still being recorded: it is stopped.
    session.endInput();
    EXPECT_EQ(session.toolResult(1)["isError"], true);
    EXPECT_EQ(session.close(), 0);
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
    ASSERT_TRUE(listening.wait(testing::kHung));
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
    ASSERT_TRUE(listening.wait(testing::kHung));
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

// Settings for a session whose progress beats come every few milliseconds, so a test sees
// many of them at once.
Mcp::Serve quickBeats(const FakeApp& app, std::size_t callsAtOnce = Mcp::kCallsAtOnce) {
    Mcp::Serve settings;
    settings.socketPath = app.socketPath();
    settings.progressPeriod = std::chrono::milliseconds(2);
    settings.callsAtOnce = callsAtOnce;
    return settings;
}

// The progress notifications of `token` up to the next message for the request `id`, or
// until `count` of them have come.
std::vector<Json> beatsOf(McpSession& session, const Json& token, std::size_t count) {
    std::vector<Json> beats;
    while (beats.size() < count) {
        const Json message = session.next();
        if (message.is_null()) break;
        EXPECT_EQ(message.value("method", ""), "notifications/progress") << message.dump();
        if (message["params"]["progressToken"] == token) beats.push_back(message["params"]);
    }
    return beats;
}

TEST(McpServer, BeatsProgressForEveryCallWithATokenWhileItLasts) {
    FakeApp app;
    Latch listening, asking;
    app.on("POST", "/control/listen").silent().meanwhile([&] { listening.open(); });
    app.on("GET", "/control/status").silent().meanwhile([&] { asking.open(); });
    const Mcp::Serve settings = quickBeats(app);
    McpSession session(settings);
    session.callTool(1, "listen", Json::object(), {{"progressToken", "turn"}});
    ASSERT_TRUE(listening.wait(testing::kHung));
    // Beat after beat, each higher than the last, each saying what goes on.
    const std::vector<Json> turn = beatsOf(session, "turn", 5);
    ASSERT_EQ(turn.size(), 5u);
    for (std::size_t i = 0; i < turn.size(); ++i) {
        EXPECT_EQ(turn[i]["message"], "Recording; the turn ends when the user pauses");
        if (i > 0) {
            EXPECT_GT(turn[i]["progress"], turn[i - 1]["progress"]);
        }
    }
    // A tool with nothing to say beats as well, for as long as it takes, and so does a call
    // of the modern revision.
    session.callTool(2, "status", Json::object(), modern({{"progressToken", 7}}));
    ASSERT_TRUE(asking.wait(testing::kHung));
    const std::vector<Json> status = beatsOf(session, 7, 4);
    ASSERT_EQ(status.size(), 4u);
    EXPECT_FALSE(status.back().contains("message"));
    EXPECT_GT(status.back()["progress"], status.front()["progress"]);
    // Once cancelled, a call of either era says nothing more: after the ping's reply, no
    // beat of either, and no result.
    session.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
    session.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
    session.request("after", "ping");
    session.replyTo("after");
    session.request("last", "ping");
    EXPECT_EQ(session.next(),
              Json({{"jsonrpc", "2.0"}, {"id", "last"}, {"result", Json::object()}}));
    EXPECT_EQ(session.close(), 0);
}

TEST(McpServer, RunsAFewCallsAtOnceAndQueuesTheRestInOrder) {
    FakeApp app;
    Latch first, second;
    app.on("POST", "/control/listen")
        .silent()
        .meanwhile([&] { first.open(); })
        .silent()
        .meanwhile([&] { second.open(); });
    app.on("GET", "/control/status").reply(200, testing::kStatus);
    app.on("GET", "/control/presets").reply(200, kPresets);
    const Mcp::Serve settings = quickBeats(app, 2);
    McpSession session(settings);
    session.callTool("a", "listen");
    session.callTool("b", "listen");
    ASSERT_TRUE(first.wait(testing::kHung));
    ASSERT_TRUE(second.wait(testing::kHung));
    // Both places taken: these wait their turn, and say so to a host that asks for progress.
    session.callTool("gone", "status");
    session.callTool("c", "status", Json::object(), {{"progressToken", "c"}});
    session.callTool("d", "presets");
    const std::vector<Json> waiting = beatsOf(session, "c", 2);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[1]["message"],
              "Waiting: 2 calls are under way, and this one starts when one ends");
    // Pings and cancellations are not queued behind them.
    session.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"gone"}})");
    session.request("p", "ping");
    EXPECT_EQ(session.replyTo("p")["result"], Json::object());
    // A place frees: the calls left take it in the order they came.
    session.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"a"}})");
    Json message;
    std::vector<Json> answered;
    while (answered.size() < 2 && !(message = session.next()).is_null())
        if (message.contains("id")) answered.push_back(message["id"]);
    EXPECT_EQ(answered, (std::vector<Json>{"c", "d"}));
    session.send(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"b"}})");
    EXPECT_EQ(session.close(), 0);
    // The call cancelled while it waited never reached the app, and said nothing.
    EXPECT_EQ(app.requestsTo("/control/status").size(), 1u);
    for (const std::string& line : session.streams().everyLine())
        EXPECT_NE(Json::parse(line)["id"], "gone") << line;
}

TEST(McpServer, CallsThatComeTogetherAllStartWhilePlacesAreFree) {
    FakeApp app;
    std::atomic<int> heard{0};
    Latch all;
    auto& turns = app.on("POST", "/control/listen");
    for (std::size_t i = 0; i < Mcp::kCallsAtOnce; ++i)
        turns.silent().meanwhile([&] {
            if (++heard == static_cast<int>(Mcp::kCallsAtOnce)) all.open();
        });
    app.on("GET", "/control/status").reply(200, testing::kStatus);
    McpSession session(app);
    // A call first, so a worker waits idle when the turns come, all in one piece.
    session.callTool("warm", "status");
    session.toolResult("warm");
    std::string lines;
    for (std::size_t i = 0; i < Mcp::kCallsAtOnce; ++i)
        lines += Json({{"jsonrpc", "2.0"},
                       {"id", i},
                       {"method", "tools/call"},
                       {"params", {{"name", "listen"}}}})
                     .dump() +
                 "\n";
    session.sendBytes(lines);
    EXPECT_TRUE(all.wait(testing::kHung)) << heard << " of the turns reached the app";
    for (std::size_t i = 0; i < Mcp::kCallsAtOnce; ++i)
        session.send(
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
            std::to_string(i) + "}}");
    EXPECT_EQ(session.close(), 0);
}

TEST(McpServer, AtTheEndOfInputAnswersTheCallsInFlightAndStopsATurn) {
    FakeApp app;
    Latch listening, asked, release;
    app.on("POST", "/control/listen").silent().meanwhile([&] { listening.open(); });
    app.on("GET", "/control/status").reply(200, testing::kStatus).meanwhile([&] {
        asked.open();
        release.wait(testing::kHung);
    });
    app.on("GET", "/control/presets").reply(200, kPresets);
    const Mcp::Serve settings = quickBeats(app, 2);
    McpSession session(settings);
    session.callTool(1, "listen");
    ASSERT_TRUE(listening.wait(testing::kHung));
    session.callTool(2, "status");
    ASSERT_TRUE(asked.wait(testing::kHung));
    session.callTool(3, "presets");  // waits: both places are taken
    // A turn that waits with an argument the model got wrong is told so, not stopped.
    session.callTool(4, "listen", {{"timeout_seconds", "30"}});
    session.endInput();
    // Nobody is left to speak to the turn: it is stopped, and says so.
    const Json stopped = session.toolResult(1);
    EXPECT_EQ(stopped["isError"], true);
    EXPECT_EQ(stopped["content"][0]["text"],
              "The turn was stopped: the host closed the server's input, so nobody is left to "
              "hear the answer.");
    // The call under way finishes, and the one that waited runs, before the server ends
    // (in either order: they run side by side).
    release.open();
    EXPECT_EQ(session.close(), 0);
    std::map<int, Json> results;
    for (const std::string& line : session.streams().everyLine())
        if (const Json message = Json::parse(line); message.contains("id"))
            results[message["id"].get<int>()] = message["result"];
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[2]["structuredContent"]["status_message"], "Ready");
    EXPECT_EQ(results[3]["isError"], false);
    EXPECT_EQ(results[4]["content"][0]["text"], "timeout_seconds must be a number");
}

TEST(McpServer, HelpNamesTheConfigCommandAndTheBoundOnCalls) {
    testing::TestContext t;
    const auto result = t.run({"mcp", "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("USAGE: kestrova mcp [<subcommand>] [--socket <path>]\n"),
              std::string::npos);
    // What a person can count on, in the words the help wraps them in.
    std::string flat = result.out;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    flat.erase(
        std::unique(flat.begin(), flat.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
        flat.end());
    EXPECT_NE(flat.find("`kestrova mcp config HOST` prints what each host takes to start it"),
              std::string::npos)
        << result.out;
    EXPECT_NE(flat.find("At most 8 calls run at once; later ones wait their turn in order"),
              std::string::npos)
        << result.out;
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

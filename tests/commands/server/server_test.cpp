#include <gtest/gtest.h>

#include "commands/server/server.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

constexpr const char* kLanReply =
    R"({"server": {"enabled": true, "running": true, "port": 8080, "localhost_only": false}})";

// Unlike the shared idle status, the server here is enabled but not running.
constexpr const char* kStatus = R"({
  "app_version": "1.6.2", "pid": 7, "uptime_seconds": 42,
  "selected_model_id": "parakeet-tdt-0.6b-v3", "is_recording": false, "is_processing": false,
  "status_message": "Ready",
  "server": {"enabled": true, "running": false, "port": 10787, "localhost_only": true},
  "stt_model": {"phase": "ready"}
})";

TEST(ServerOn, SendsOnlyWhatWasAskedFor) {
    struct Row {
        std::vector<std::string> args;
        std::string body;
    } rows[] = {
        {{"server", "on"}, R"({"enabled":true})"},
        {{"server", "on", "--port", "8080", "--lan"},
         R"({"enabled":true,"port":8080,"localhost_only":false})"},
        {{"server", "on", "--localhost"}, R"({"enabled":true,"localhost_only":true})"},
        {{"server", "off"}, R"({"enabled":false})"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/server").reply(200, kLanReply);
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, 0) << row.body << result.err;
        EXPECT_EQ(result.out, "api server: running on 0.0.0.0 (LAN):8080\n");
        ASSERT_EQ(app.requests().size(), 1u);
        EXPECT_EQ(app.requests()[0].body, row.body);
        EXPECT_EQ(app.requests()[0].header("Content-Type"), "application/json");
    }
}

TEST(ServerOn, EnabledButNotRunningFailsWithTheAppsReason) {
    constexpr const char* kTaken =
        R"({"server": {"enabled": true, "running": false, "port": 8080, "localhost_only": true},
            "reason": "port 8080 is in use by another program"})";
    constexpr const char* kTakenSilently =
        R"({"server": {"enabled": true, "running": false, "port": 8080, "localhost_only": true}})";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* reply;
        std::string out;
    } rows[] = {
        {"with a reason", {"server", "on"}, kTaken, "api server: enabled but not running\n"},
        {"without one", {"server", "on"}, kTakenSilently, "api server: enabled but not running\n"},
        {"with --json", {"server", "on", "--json"}, kTaken, ""},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/server").reply(200, row.reply);
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, 1) << row.name;
        const std::string reason =
            row.reply == kTaken ? ": port 8080 is in use by another program" : "";
        EXPECT_EQ(result.err, "error: The API server is enabled but not running" + reason + "\n")
            << row.name;
        if (std::string(row.name) == "with --json")
            EXPECT_EQ(result.out.rfind("{\n  \"reason\" : \"port 8080", 0), 0u) << result.out;
        else
            EXPECT_EQ(result.out, row.out) << row.name;
    }

    // Switching it off leaves it not running, as asked.
    FakeApp app;
    app.on("POST", "/control/server")
        .reply(200, R"({"server": {"enabled": false, "running": false, "port": 8080,
                        "localhost_only": true}})");
    TestContext t;
    auto off = t.run({"server", "off"}, app);
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, "api server: stopped\n");
}

TEST(ServerOn, LanAndLocalhostTogetherIsAUsageError) {
    FakeApp app;
    TestContext t;
    auto result = t.run({"server", "on", "--lan", "--localhost"}, app);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("Error: --lan and --localhost are mutually exclusive.\n", 0), 0u)
        << result.err;
    EXPECT_TRUE(app.requests().empty());

    auto port = t.run({"server", "on", "--port", "eighty"}, app);
    EXPECT_EQ(port.status, 64);
    EXPECT_TRUE(app.requests().empty());
}

TEST(ServerOnOff, JsonPassesTheReplyWithoutDecoding) {
    FakeApp app;
    app.on("POST", "/control/server").reply(200, R"({"ok": true})");
    TestContext t;
    auto json = t.run({"server", "off", "--json"}, app);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "{\n  \"ok\" : true\n}\n");

    auto text = t.run({"server", "off"}, app);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "error: Could not decode server response\n");
}

TEST(ServerOnOff, AppErrors) {
    struct Row {
        int status;
        const char* body;
        const char* err;
        int exitCode;
    } rows[] = {
        {403, R"({"error": {"message": "LAN mode needs a bearer token"}})",
         "error: LAN mode needs a bearer token\n", 3},
        {400, R"({"error": {"message": "Port must be between 1 and 65535"}})",
         "error: Port must be between 1 and 65535\n", 1},
        {201, kLanReply, "error: Request failed with HTTP 201\n", 1},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/server").reply(row.status, row.body);
        TestContext t;
        auto result = t.run({"server", "on", "--lan", "--json"}, app);
        EXPECT_EQ(result.status, row.exitCode) << row.status;
        EXPECT_EQ(result.out, "") << row.status;
        EXPECT_EQ(result.err, row.err) << row.status;
    }
}

TEST(ServerStatus, ShowsOnlyTheServerPart) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, kStatus);
    TestContext t;
    auto alone = t.run({"server"}, app);
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out, "api server: enabled but not running\n");
    EXPECT_EQ(t.run({"server", "status"}, app).out, alone.out);

    auto json = t.run({"server", "status", "--json"}, app);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out,
              "{\n"
              "  \"server\" : {\n"
              "    \"enabled\" : true,\n"
              "    \"localhost_only\" : true,\n"
              "    \"port\" : 10787,\n"
              "    \"running\" : false\n"
              "  }\n"
              "}\n");
}

TEST(ServerStatus, AStatusThatDoesNotDecodeFails) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, R"({"server": {}})");
    TestContext t;
    auto result = t.run({"server", "status", "--json"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: Could not decode status response\n");
}

}  // namespace
}  // namespace kestrova

#include "commands/mcp/tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "commands/mcp/mcp_session.h"
#include "support/foreign_socket.h"
#include "support/json.h"
#include "support/models_fixture.h"
#include "support/status_fixture.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::Json;
using testing::McpSession;

const char* kPresets =
    R"({"presets": [{"id": "clean-up", "name": "Clean up", "built_in": true, "selected": true}],
        "enabled": true, "backend": "mlx"})";

Json textResult(const std::string& text, bool isError = false) {
    return {{"content", Json::array({{{"type", "text"}, {"text", text}}})}, {"isError", isError}};
}

TEST(McpTools, ListsEveryToolWithItsSchemas) {
    const Json list = Mcp::toolList()["tools"];
    std::vector<std::string> names;
    for (const Json& tool : list) {
        const std::string name = tool["name"];
        names.push_back(name);
        EXPECT_FALSE(tool["description"].get<std::string>().empty()) << name;
        const Json& input = tool["inputSchema"];
        EXPECT_EQ(input["type"], "object") << name;
        EXPECT_EQ(input["additionalProperties"], false) << name;
        for (const auto& [property, schema] : input["properties"].items()) {
            EXPECT_TRUE(schema.contains("type")) << name << " " << property;
            EXPECT_FALSE(schema["description"].get<std::string>().empty())
                << name << " " << property;
        }
        const bool record =
            name == "status" || name == "listen" || name == "models" || name == "presets";
        EXPECT_EQ(tool.contains("outputSchema"), record) << name;
        if (record) {
            EXPECT_EQ(tool["outputSchema"]["type"], "object") << name;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"status", "listen", "transcribe", "clean", "dictate",
                                               "models", "presets"}));
    const auto tool = [&](const char* name) {
        for (const Json& t : list)
            if (t["name"] == name) return t["inputSchema"];
        return Json();
    };
    EXPECT_EQ(tool("listen")["properties"]["silence_seconds"]["type"], "number");
    EXPECT_EQ(tool("listen")["properties"]["raw"]["type"], "boolean");
    EXPECT_FALSE(tool("listen").contains("required"));
    EXPECT_EQ(tool("transcribe")["required"], Json::array({"path"}));
    EXPECT_EQ(tool("transcribe")["properties"]["format"]["enum"],
              Json::array({"text", "json", "srt", "vtt", "verbose_json"}));
    EXPECT_EQ(tool("clean")["required"], Json::array({"text"}));
    EXPECT_EQ(tool("dictate")["required"], Json::array({"action"}));
    EXPECT_EQ(tool("dictate")["properties"]["action"]["enum"],
              Json::array({"start", "stop", "toggle", "cancel"}));
    EXPECT_EQ(tool("status")["properties"], Json::object());
}

TEST(McpTools, EachToolSendsWhatItsCommandSendsAndGivesWhatItPrints) {
    testing::TempDir files;
    const std::string memo = files.path() + "/memo.m4a";
    std::ofstream(memo) << "audio";
    struct Row {
        const char* tool;
        Json arguments;
        const char* method;
        const char* path;
        const char* reply;
        Json requestBody;  // null: no JSON body to compare
        Json result;
    } rows[] = {
        {"status", Json::object(), "GET", "/control/status", testing::kStatus.c_str(), nullptr,
         nullptr},
        {"listen",
         {{"silence_seconds", 1.5}, {"timeout_seconds", 30}, {"raw", true}},
         "POST",
         "/control/listen",
         R"({"text": "Book the room.", "duration_seconds": 2.5})",
         {{"silence_seconds", 1.5}, {"timeout_seconds", 30}, {"skip_cleanup", true}},
         {{"content", Json::array({{{"type", "text"}, {"text", "Book the room."}}})},
          {"structuredContent", {{"text", "Book the room."}, {"duration_seconds", 2.5}}},
          {"isError", false}}},
        {"transcribe",
         {{"path", memo}, {"language", "en"}},
         "POST",
         "/v1/audio/transcriptions",
         "Hello there.\n",
         nullptr,
         textResult("Hello there.")},
        {"clean",
         {{"text", "-um so hi"}, {"preset", "clean-up"}},
         "POST",
         "/control/clean",
         R"({"text": "So, hi.", "preset": "Clean up", "backend": "mlx"})",
         {{"text", "-um so hi"}, {"preset", "clean-up"}},
         textResult("So, hi.")},
        {"dictate",
         {{"action", "start"}, {"raw", true}},
         "POST",
         "/control/dictate",
         R"({"status_message": "Recording", "recording": true, "processing": false})",
         {{"action", "start"}, {"skip_cleanup", true}},
         textResult("Recording")},
        {"models", Json::object(), "GET", "/control/models", testing::kModels, nullptr, nullptr},
        {"presets", Json::object(), "GET", "/control/presets", kPresets, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on(row.method, row.path).reply(200, row.reply);
        McpSession session(app);
        session.callTool(1, row.tool, row.arguments);
        const Json result = session.toolResult(1);
        if (row.result.is_null()) {
            // A record: what --json prints, as structured content and as its text.
            const Json printed = Json::parse(row.reply);
            EXPECT_EQ(result["structuredContent"], printed) << row.tool;
            EXPECT_EQ(Json::parse(result["content"][0]["text"].get<std::string>()), printed)
                << row.tool;
            EXPECT_EQ(result["isError"], false) << row.tool;
        } else {
            EXPECT_EQ(result, row.result) << row.tool;
        }
        EXPECT_EQ(session.close(), 0);
        ASSERT_EQ(app.requests().size(), 1u) << row.tool;
        if (!row.requestBody.is_null()) {
            EXPECT_EQ(testing::parseJSON(app.requests()[0].body).value_or(nullptr), row.requestBody)
                << row.tool;
        }
        if (std::string(row.tool) == "transcribe") {
            const std::string body = app.requests()[0].body;
            EXPECT_NE(body.find("filename=\"memo.m4a\""), std::string::npos);
            EXPECT_NE(body.find("\r\n\r\naudio\r\n"), std::string::npos);
        }
    }
}

TEST(McpTools, WhatTheCommandReportsAsAnErrorIsTheToolsErrorText) {
    testing::TempDir place;
    const std::string nowhere = place.path() + "/none.sock";
    const std::string memo = place.file("memo.m4a");
    std::ofstream(memo) << "audio";
    struct Row {
        const char* name;
        const char* tool;
        Json arguments;
        std::function<void(FakeApp&)> script;  // none: no app on the socket
        std::string message;
    } rows[] = {
        {"not running", "status", Json::object(), nullptr,
         "Kestrova is not running (no control socket at " + nowhere +
             "). Start it with: kestrova app start"},
        {"an error reply", "presets", Json::object(),
         [](FakeApp& app) {
             app.on("GET", "/control/presets")
                 .reply(500, R"({"error": {"message": "Presets are unavailable"}})");
         },
         "Presets are unavailable"},
        {"a time-out", "listen", Json::object(),
         [](FakeApp& app) {
             app.on("POST", "/control/listen")
                 .reply(408, R"({"error": {"message": "Nothing was said within 120 seconds"}})");
         },
         "Nothing was said within 120 seconds"},
        {"an answer too large", "status", Json::object(),
         [](FakeApp& app) {
             app.on("GET", "/control/status")
                 .raw("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(70000, 'a') + "\r\n\r\n{}");
         },
         "The app's reply header is larger than 64 KiB"},
        {"a missing file",
         "transcribe",
         {{"path", "/no/such/memo.m4a"}},
         [](FakeApp&) {},
         "No such file: /no/such/memo.m4a"},
        {"nothing to clean", "clean", {{"text", "   "}}, [](FakeApp&) {}, "No text to clean"},
        // The lines below the error are part of it: the agent needs them to choose.
        {"an ambiguous model",
         "transcribe",
         {{"path", memo}, {"model", "v3"}},
         [](FakeApp& app) { app.on("GET", "/control/models").reply(200, testing::kModels); },
         "'v3' matches several models:\n  whisper-large-v3\n  whisper-large-v3-turbo"},
    };
    for (const auto& row : rows) {
        std::optional<FakeApp> app;
        if (row.script) row.script(app.emplace());
        McpSession session({"--socket", app ? app->socketPath() : nowhere});
        session.callTool(1, row.tool, row.arguments);
        EXPECT_EQ(session.toolResult(1), textResult(row.message, true)) << row.name;
        EXPECT_EQ(session.close(), 0);
    }
}

// The tools keep the commands' check on who serves the socket.
TEST(McpTools, SendNothingToAnotherUsersSocket) {
    FakeApp app;
    std::optional<testing::ForeignSocket> foreign;
    std::string socket = app.socketPath();
    auto server = static_cast<std::uint32_t>(::geteuid());
    testing::TempDir place;
    if (testing::ForeignSocket::canServe()) {
        socket = foreign.emplace(place.file("foreign.sock")).path();
        server = testing::ForeignSocket::kNobody;
    }
    McpSession session({"--socket", socket}, [&](testing::TestContext& t) {
        if (!foreign) t.platform.uid += 1;
    });
    session.callTool(1, "clean", {{"text", "a secret"}});
    EXPECT_EQ(session.toolResult(1),
              textResult("The control socket at " + socket + " is served by another user (uid " +
                             std::to_string(server) + "); nothing was sent",
                         true));
    EXPECT_EQ(session.close(), 0);
    EXPECT_TRUE(app.requests().empty());
}

TEST(McpTools, ArgumentsThatDoNotFitAreRefusedByName) {
    struct Row {
        const char* tool;
        Json arguments;
        const char* message;
    } rows[] = {
        {"listen", {{"raw", "yes"}}, "raw must be a boolean"},
        {"listen", {{"silence_seconds", "2"}}, "silence_seconds must be a number"},
        {"listen",
         {{"timeout_seconds", 1e300}},
         "timeout_seconds must be a finite number of seconds from -2147483708 to 2147483587"},
        {"transcribe", Json::object(), "path is required"},
        {"transcribe", {{"path", 7}}, "path must be a string"},
        {"transcribe", {{"path", "-"}}, "path: a tool call has no standard input; name a file"},
        {"transcribe",
         {{"path", "a.m4a"}, {"format", "mp3"}},
         "format: 'mp3' is not a transcript format; use text, json, srt, vtt or verbose_json"},
        {"clean", {{"preset", "Formal"}}, "text is required"},
        {"dictate",
         {{"action", "pause"}},
         "action: 'pause' is not a dictate action; use start, stop, toggle or cancel"},
        {"dictate", Json::object(), "action is required"},
        {"status", {{"verbose", true}}, "Unknown argument: verbose"},
    };
    McpSession session;
    int id = 0;
    for (const auto& row : rows) {
        session.callTool(++id, row.tool, row.arguments);
        EXPECT_EQ(session.next(), Json({{"jsonrpc", "2.0"},
                                        {"id", id},
                                        {"error", {{"code", -32602}, {"message", row.message}}}}))
            << row.tool << " " << row.arguments.dump();
    }
    // An argument given as null is left out.
    EXPECT_THROW(Mcp::ToolCall("dictate", {{"action", nullptr}}, std::nullopt), Mcp::InvalidParams);
    EXPECT_NO_THROW(Mcp::ToolCall("listen", {{"raw", nullptr}}, std::nullopt));
    EXPECT_EQ(session.close(), 0);
}

}  // namespace
}  // namespace kestrova

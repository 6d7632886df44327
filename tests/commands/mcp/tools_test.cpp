#include "commands/mcp/tools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

const Json& toolNamed(const Json& list, const std::string& name) {
    for (const Json& tool : list)
        if (tool["name"] == name) return tool;
    static const Json none;
    ADD_FAILURE() << "no tool " << name;
    return none;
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
        // Dictation gives back nothing but the app's words; every other tool a record.
        EXPECT_EQ(tool.contains("outputSchema"), name != "dictate") << name;
        if (tool.contains("outputSchema")) {
            EXPECT_EQ(tool["outputSchema"]["type"], "object") << name;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"status", "listen", "transcribe", "clean", "dictate",
                                               "models", "presets"}));
    const auto tool = [&](const char* name) { return toolNamed(list, name)["inputSchema"]; };
    EXPECT_EQ(tool("listen")["properties"]["silence_seconds"]["type"], "number");
    EXPECT_EQ(tool("listen")["properties"]["raw"]["type"], "boolean");
    EXPECT_EQ(tool("listen")["properties"]["timeout_seconds"]["default"], 45);
    EXPECT_FALSE(tool("listen").contains("required"));
    EXPECT_EQ(tool("transcribe")["required"], Json::array({"path"}));
    EXPECT_EQ(tool("transcribe")["properties"]["format"]["enum"],
              Json::array({"text", "json", "srt", "vtt", "verbose_json"}));
    EXPECT_EQ(tool("clean")["required"], Json::array({"text"}));
    EXPECT_EQ(tool("dictate")["required"], Json::array({"action"}));
    EXPECT_EQ(tool("dictate")["properties"]["action"]["enum"],
              Json::array({"start", "stop", "toggle", "cancel"}));
    EXPECT_EQ(tool("status")["properties"], Json::object());
    // Every structured result satisfies its tool's schema, whatever the format: subtitles
    // too are a transcript's text.
    EXPECT_EQ(toolNamed(list, "transcribe")["outputSchema"]["required"], Json::array({"text"}));
}

// What a host may assume of each tool decides which calls it lets through unasked.
TEST(McpTools, EachToolStatesItsTitleAndAllFourHints) {
    struct Row {
        const char* tool;
        bool readOnly, destructive, idempotent, openWorld;
    } rows[] = {
        {"status", true, false, true, false},
        // It takes the microphone; what comes back is what people in the room said.
        {"listen", false, false, false, true},
        // It may load a model; with clean, the app's AI backend may be a server elsewhere.
        {"transcribe", false, false, true, true},
        {"clean", true, false, true, true},
        // It types into whatever app the user has focused, over what is selected there.
        {"dictate", false, true, false, true},
        {"models", true, false, true, false},
        {"presets", true, false, true, false},
    };
    const Json list = Mcp::toolList()["tools"];
    ASSERT_EQ(list.size(), std::size(rows));
    for (const auto& row : rows) {
        const Json& tool = toolNamed(list, row.tool);
        const std::string title = tool.value("title", "");
        EXPECT_FALSE(title.empty()) << row.tool;
        EXPECT_EQ(tool["annotations"], Json({{"title", title},
                                             {"readOnlyHint", row.readOnly},
                                             {"destructiveHint", row.destructive},
                                             {"idempotentHint", row.idempotent},
                                             {"openWorldHint", row.openWorld}}))
            << row.tool;
    }
    // Which of the two that record speech gives the answer back is said where a model
    // chooses between them.
    const std::string listen = toolNamed(list, "listen")["description"];
    const std::string dictate = toolNamed(list, "dictate")["description"];
    EXPECT_NE(listen.find("wait for the spoken answer"), std::string::npos) << listen;
    EXPECT_NE(listen.find("timeout_seconds"), std::string::npos) << listen;
    EXPECT_NE(dictate.find("Nothing of it comes back"), std::string::npos) << dictate;
}

TEST(McpTools, EachToolSendsWhatItsCommandSendsAndGivesWhatItPrints) {
    testing::TempDir files;
    const std::string memo = files.path() + "/memo.m4a";
    std::ofstream(memo) << "audio";
    const char* subtitles = "1\n00:00:00,000 --> 00:00:01,000\nHello there.\n";
    struct Row {
        const char* name;
        const char* tool;
        Json arguments;
        const char* method;
        const char* path;
        const char* reply;
        Json requestBody;  // null: no JSON body to compare
        Json structured;   // null: the reply itself; "text": none, the text is `text`
        const char* text = nullptr;
    } rows[] = {
        {"status", "status", Json::object(), "GET", "/control/status", testing::kStatus.c_str(),
         nullptr, nullptr},
        {"listen",
         "listen",
         {{"silence_seconds", 1.5}, {"timeout_seconds", 30}, {"raw", true}},
         "POST",
         "/control/listen",
         R"({"text": "Book the room.", "duration_seconds": 2.5})",
         {{"silence_seconds", 1.5}, {"timeout_seconds", 30}, {"skip_cleanup", true}},
         nullptr},
        // Unless told, a turn waits less than the minute many hosts give a request.
        {"listen by default",
         "listen",
         Json::object(),
         "POST",
         "/control/listen",
         R"({"text": "Yes.", "duration_seconds": 0.5})",
         {{"timeout_seconds", 45}, {"skip_cleanup", false}},
         nullptr},
        {"transcribe",
         "transcribe",
         {{"path", memo}, {"language", "en"}},
         "POST",
         "/v1/audio/transcriptions",
         "Hello there.\n",
         nullptr,
         {{"text", "Hello there."}}},
        {"transcribe verbose_json",
         "transcribe",
         {{"path", memo}, {"format", "verbose_json"}},
         "POST",
         "/v1/audio/transcriptions",
         R"({"text": "Hello there.", "language": "en", "duration": 1.5, "segments": []})",
         nullptr,
         nullptr},
        {"transcribe srt",
         "transcribe",
         {{"path", memo}, {"format", "srt"}},
         "POST",
         "/v1/audio/transcriptions",
         subtitles,
         nullptr,
         {{"text", "1\n00:00:00,000 --> 00:00:01,000\nHello there."}}},
        {"clean",
         "clean",
         {{"text", "-um so hi"}, {"preset", "clean-up"}},
         "POST",
         "/control/clean",
         R"({"text": "So, hi.", "preset": "Clean up", "backend": "mlx"})",
         {{"text", "-um so hi"}, {"preset", "clean-up"}},
         nullptr},
        {"dictate",
         "dictate",
         {{"action", "start"}, {"raw", true}},
         "POST",
         "/control/dictate",
         R"({"status_message": "Recording", "recording": true, "processing": false})",
         {{"action", "start"}, {"skip_cleanup", true}},
         "text",
         "Recording"},
        {"models", "models", Json::object(), "GET", "/control/models", testing::kModels, nullptr,
         nullptr},
        {"presets", "presets", Json::object(), "GET", "/control/presets", kPresets, nullptr,
         nullptr},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on(row.method, row.path).reply(200, row.reply);
        McpSession session(app);
        session.callTool(1, row.tool, row.arguments);
        const Json result = session.toolResult(1);
        if (row.structured == "text") {
            EXPECT_EQ(result, textResult(row.text)) << row.name;
        } else {
            // A record, as structured content and as its compact JSON text.
            const Json structured =
                row.structured.is_null() ? Json::parse(row.reply) : row.structured;
            EXPECT_EQ(result["structuredContent"], structured) << row.name;
            EXPECT_EQ(result["content"],
                      Json::array({{{"type", "text"}, {"text", structured.dump()}}}))
                << row.name;
            EXPECT_EQ(result["isError"], false) << row.name;
        }
        EXPECT_EQ(session.close(), 0);
        ASSERT_EQ(app.requests().size(), 1u) << row.name;
        if (!row.requestBody.is_null()) {
            EXPECT_EQ(testing::parseJSON(app.requests()[0].body).value_or(nullptr), row.requestBody)
                << row.name;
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
             "). Ask the user to start it (kestrova app start)"},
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

// An argument the model got wrong is the call's own result, so the model reads it and can
// correct itself; the message names the argument as the tool has it. Nothing is sent.
TEST(McpTools, ArgumentsThatDoNotFitAreErrorResultsNamingTheArgument) {
    testing::TempDir place;
    const std::string memo = place.file("memo.m4a");
    std::ofstream(memo) << "audio";
    struct Row {
        const char* tool;
        Json arguments;
        std::string message;
    } rows[] = {
        {"listen", {{"raw", "yes"}}, "raw must be a boolean"},
        {"listen", {{"timeout_seconds", "30"}}, "timeout_seconds must be a number"},
        {"listen", {{"silence_seconds", "2"}}, "silence_seconds must be a number"},
        // The command's own checks, in the tool's words.
        {"listen",
         {{"timeout_seconds", 1e300}},
         "timeout_seconds must be a finite number of seconds from -2147483708 to 2147483587"},
        {"transcribe",
         {{"path", memo}, {"format", "json"}, {"clean", true}},
         "clean only applies to format text"},
        {"transcribe", Json::object(), "path is required"},
        {"transcribe", {{"path", 7}}, "path must be a string"},
        {"transcribe", {{"path", "-"}}, "path: a tool call has no standard input; name a file"},
        {"transcribe",
         {{"path", "a.m4a"}, {"format", "mp3"}},
         "format: 'mp3' is not a transcript format; use text, json, srt, vtt or verbose_json"},
        {"transcribe",
         {{"pth", "a.m4a"}},
         "Unknown argument: pth; transcribe takes path, format, model, language, prompt, clean, "
         "preset. Did you mean 'path'?"},
        {"clean", {{"preset", "Formal"}}, "text is required"},
        {"dictate",
         {{"action", "pause"}},
         "action: 'pause' is not a dictate action; use start, stop, toggle or cancel"},
        {"dictate", Json::object(), "action is required"},
        {"dictate", {{"action", nullptr}}, "action is required"},  // null is leaving it out
        {"status", {{"verbose", true}}, "Unknown argument: verbose; status takes none"},
    };
    FakeApp app;
    McpSession session(app);
    int id = 0;
    for (const auto& row : rows) {
        session.callTool(++id, row.tool, row.arguments);
        EXPECT_EQ(session.toolResult(id), textResult(row.message, true))
            << row.tool << " " << row.arguments.dump();
    }
    // A tool nobody knows is no call of a tool: the protocol's error.
    session.callTool(++id, "dictation");
    EXPECT_EQ(session.next(),
              Json({{"jsonrpc", "2.0"},
                    {"id", id},
                    {"error", {{"code", -32602}, {"message", "Unknown tool: dictation"}}}}));
    EXPECT_THROW(Mcp::ToolCall("fly", Json::object(), std::nullopt), Mcp::InvalidParams);
    EXPECT_EQ(session.close(), 0);
    EXPECT_TRUE(app.requests().empty());
}

// A call has no standard input, and nothing may keep it waiting or reading for good: a path
// that names no regular file is refused before anything is read from it or sent. A named
// pipe nobody writes to would hold an open that waits for a writer forever.
TEST(McpTools, TranscribeTakesOnlyARegularFile) {
    testing::TempDir place;
    const std::string pipe = place.file("voice.fifo");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_directory(place.file("memos"));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    FakeApp app;
    struct Row {
        std::string path;
        std::string message;
    } rows[] = {
        {"/dev/zero", "/dev/zero is a device, not a regular file"},
        {pipe, pipe + " is a pipe, not a regular file"},
        {place.file("memos"), place.file("memos") + " is a directory, not a regular file"},
        {app.socketPath(), app.socketPath() + " is a socket, not a regular file"},
        {"/dev/fd/" + std::to_string(ends[0]),
         "/dev/fd/" + std::to_string(ends[0]) + " is a pipe, not a regular file"},
        // A relative path is named as the absolute one looked at.
        {"voice.fifo", pipe + " is a pipe, not a regular file"},
    };
    McpSession session({"--socket", app.socketPath()},
                       [&](testing::TestContext& t) { t.platform.startDirectory = place.path(); });
    int id = 0;
    for (const auto& row : rows) {
        session.callTool(++id, "transcribe", {{"path", row.path}});
        EXPECT_EQ(session.toolResult(id), textResult("path: " + row.message, true)) << row.path;
    }
    EXPECT_EQ(session.close(), 0);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_TRUE(app.requests().empty());
}

// A relative path starts where the server started, whatever directory the process is in by
// the time the call runs; what it cannot find it names by the absolute path it looked at.
TEST(McpTools, ARelativePathStartsWhereTheServerStarted) {
    testing::TempDir start;
    std::ofstream(start.file("memo.m4a")) << "from the start";
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Heard.\n");
    McpSession session({"--socket", app.socketPath()}, [&](testing::TestContext& t) {
        t.platform.startDirectory = start.path();
        // The process's own directory now holds a file of the same name.
        std::ofstream(t.root.file("memo.m4a")) << "from elsewhere";
    });
    session.callTool(1, "transcribe", {{"path", "memo.m4a"}});
    EXPECT_EQ(session.toolResult(1)["structuredContent"], Json({{"text", "Heard."}}));
    session.callTool(2, "transcribe", {{"path", "none.m4a"}});
    EXPECT_EQ(session.toolResult(2), textResult("No such file: " + start.file("none.m4a"), true));
    EXPECT_EQ(session.close(), 0);
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_NE(app.requests()[0].body.find("\r\n\r\nfrom the start\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrova

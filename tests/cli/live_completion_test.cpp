// The entry point the completion scripts ask for the app's model ids and preset names:
// each set's filter, the socket it asks on, and silence whenever the app does not serve.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "protocol/control_api.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

// Speech and AI models, downloaded and not, and one of a role neither section shows.
const std::string kModels = R"({"models":[
  {"backend":"whisperkit","role":"stt","id":"whisper-small","display_name":"Whisper Small",
   "downloaded":false,"loaded":false,"selected":false},
  {"backend":"fluidaudio","role":"stt","id":"parakeet-tdt-0.6b-v3","display_name":"Parakeet",
   "downloaded":true,"loaded":true,"selected":true},
  {"backend":"mlx","role":"chat","id":"qwen3-4b","display_name":"Qwen3 4B Instruct",
   "downloaded":false,"loaded":false,"selected":false},
  {"backend":"apple","role":"chat","id":"apple-intelligence","display_name":"Apple Intelligence",
   "downloaded":true,"loaded":false,"selected":true},
  {"backend":"kokoro","role":"tts","id":"kokoro-82m","display_name":"Kokoro",
   "downloaded":true,"loaded":false,"selected":false}],
  "downloading":[{"model_id":"whisper-small","fraction":0.5,"status":"50%"}]})";

TEST(LiveCompletion, EachSetOfModelIdsInTheAppsOrder) {
    struct Row {
        const char* set;
        std::string out;
    } rows[] = {
        {"models",
         "whisper-small\nparakeet-tdt-0.6b-v3\nqwen3-4b\napple-intelligence\nkokoro-82m\n"},
        {"downloaded-models", "parakeet-tdt-0.6b-v3\napple-intelligence\nkokoro-82m\n"},
        {"not-downloaded-models", "whisper-small\nqwen3-4b\n"},
        {"speech-models", "whisper-small\nparakeet-tdt-0.6b-v3\n"},
        {"ai-models", "qwen3-4b\napple-intelligence\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, kModels);
        TestContext t;
        auto result = t.run({"__complete", row.set}, app);
        EXPECT_EQ(result.status, 0) << row.set;
        EXPECT_EQ(result.out, row.out) << row.set;
        EXPECT_EQ(result.err, "") << row.set;
    }
}

TEST(LiveCompletion, PresetNamesWholeButNoneThatWouldBreakALine) {
    FakeApp app;
    app.on("GET", "/control/presets").reply(200, R"({"presets":[
      {"id":"clean-up","name":"Clean up","built_in":true,"selected":true},
      {"id":"zoe","name":"Zo\u00ebs notes","built_in":false,"selected":false},
      {"id":"it","name":"It's mine","built_in":false,"selected":false},
      {"id":"two","name":"Two\nlines","built_in":false,"selected":false},
      {"id":"red","name":"\u001b[31mRed","built_in":false,"selected":false},
      {"id":"tab","name":"A\ttab","built_in":false,"selected":false},
      {"id":"csi","name":"\u009b31mRed","built_in":false,"selected":false},
      {"id":"turned","name":"\u202edeR","built_in":false,"selected":false},
      {"id":"isolated","name":"Red\u2066","built_in":false,"selected":false},
      {"id":"joined","name":"Re\u200bd","built_in":false,"selected":false},
      {"id":"lines","name":"Red\u2028notes","built_in":false,"selected":false},
      {"id":"none","name":"","built_in":false,"selected":false},
      {"id":"formal","name":"Formal","built_in":true,"selected":false}],
      "enabled":true,"backend":"mlx"})");
    TestContext t;
    auto result = t.run({"__complete", "presets"}, app);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Clean up\nZo\u00ebs notes\nIt's mine\nFormal\n");
    EXPECT_EQ(result.err, "");
}

TEST(LiveCompletion, NothingAtAllWhenTheAppDoesNotServe) {
    // "@app" stands for the fake app's socket. Without a script the words are refused
    // before anything is asked.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::function<void(FakeApp&)> script;
    } rows[] = {
        {"a refusal",
         {"__complete", "models", "--socket", "@app"},
         [](FakeApp& app) {
             app.on("GET", "/control/models")
                 .reply(403, R"({"error":{"message":"Control access is off"}})");
         }},
        {"a server error",
         {"__complete", "presets", "--socket", "@app"},
         [](FakeApp& app) { app.on("GET", "/control/presets").reply(500, "oops"); }},
        {"a body that is not JSON",
         {"__complete", "models", "--socket", "@app"},
         [](FakeApp& app) { app.on("GET", "/control/models").reply(200, "<html>"); }},
        {"a list without its installs",
         {"__complete", "downloaded-models", "--socket", "@app"},
         [](FakeApp& app) {
             app.on("GET", "/control/models")
                 .reply(200, R"({"models":[{"backend":"mlx","role":"chat","id":"qwen3-4b",)"
                             R"("display_name":"Qwen3","downloaded":true,"loaded":false,)"
                             R"("selected":false}]})");
         }},
        {"a reply that is not HTTP",
         {"__complete", "presets", "--socket", "@app"},
         [](FakeApp& app) { app.on("GET", "/control/presets").raw("garbage\r\n\r\n"); }},
        {"a connection closed unanswered",
         {"__complete", "models", "--socket", "@app"},
         [](FakeApp& app) { app.on("GET", "/control/models").close(); }},
        {"a set it does not know", {"__complete", "voices", "--socket", "@app"}, {}},
        {"no set", {"__complete", "--socket", "@app"}, {}},
        {"a word it does not take", {"__complete", "models", "--socket", "@app", "--json"}, {}},
        {"--socket without its path", {"__complete", "models", "--socket"}, {}},
    };
    for (const auto& row : rows) {
        FakeApp app;
        if (row.script) row.script(app);
        TestContext t;
        std::vector<std::string> args = row.args;
        for (auto& arg : args)
            if (arg == "@app") arg = app.socketPath();
        auto result = t.run(args);
        EXPECT_EQ(result.status, 0) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
        EXPECT_EQ(result.err, "") << row.name;
        if (!row.script) {
            EXPECT_TRUE(app.requests().empty()) << row.name;
        }
    }

    TestContext t;
    auto noApp = t.run({"__complete", "models", "--socket", t.root.file("nothing.sock")});
    EXPECT_EQ(noApp.status, 0);
    EXPECT_EQ(noApp.out + noApp.err, "");
}

TEST(LiveCompletion, AnAppGetsOneSecondToAnswer) {
    // The answer comes after ten seconds: well within the 15-second time-out of ordinary
    // requests, and long past the one second a shell waits on this one.
    const std::string late = testing::httpReply(200, kModels);
    FakeApp app;
    app.on("GET", "/control/models").slow(late, late.size(), 10000);
    TestContext t;
    const auto start = std::chrono::steady_clock::now();
    auto result = t.run({"__complete", "models"}, app);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_GE(waited, std::chrono::milliseconds(900));
}

TEST(LiveCompletion, AsksOnTheSocketOnTheLineElseTheOneInEffect) {
    const std::string presets = R"({"presets":[{"id":"f","name":"From %s","built_in":true,)"
                                R"("selected":true}],"enabled":true,"backend":"mlx"})";
    auto serving = [&](FakeApp& app, const std::string& name) {
        std::string body = presets;
        body.replace(body.find("%s"), 2, name);
        app.on("GET", "/control/presets").reply(200, body);
    };
    TestContext t;
    const std::string defaultPath = ControlAPI::defaultSocketPath(t.platform.applicationSupport);
    std::filesystem::create_directories(std::filesystem::path(defaultPath).parent_path());
    FakeApp line, environment, ownSocket(defaultPath);
    serving(line, "the line");
    serving(environment, "the environment");
    serving(ownSocket, "the app's own socket");

    EXPECT_EQ(t.run({"__complete", "presets"}).out, "From the app's own socket\n");
    t.platform.environment["KESTROVA_SOCKET"] = environment.socketPath();
    EXPECT_EQ(t.run({"__complete", "presets"}).out, "From the environment\n");
    EXPECT_EQ(t.run({"__complete", "presets", "--socket", line.socketPath()}).out,
              "From the line\n");
    EXPECT_EQ(t.run({"__complete", "presets", "--socket=" + line.socketPath()}).out,
              "From the line\n");
}

}  // namespace
}  // namespace kestrova

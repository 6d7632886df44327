#include <gtest/gtest.h>

#include "commands/clean.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

constexpr const char* kCleaned =
    R"({"text": "Ship it Friday.\n", "preset": "Clean up", "backend": "mlx", "model": "qwen3-4b"})";

TEST(Clean, WordsAreJoinedWithSingleSpacesAndStdinIsLeftAlone) {
    FakeApp app;
    app.on("POST", "/control/clean").reply(200, kCleaned);
    TestContext t;
    t.io.stdin_ = "not this";
    auto result = t.run({"clean", "um", "ship  it", "friday"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Ship it Friday.\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(t.io.stdinRead_, 0u);
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].body, R"({"text":"um ship  it friday"})");
}

TEST(Clean, AnUnknownPresetGetsTheNearestName) {
    constexpr const char* kPresets = R"({"presets": [
        {"id": "clean-up", "name": "Clean up", "built_in": true, "selected": true},
        {"id": "formal", "name": "Formal", "built_in": true, "selected": false}],
      "enabled": true, "backend": "mlx"})";
    struct Row {
        const char* preset;
        std::string err;
    } rows[] = {
        {"Fromal", "error: No preset named 'Fromal'. Did you mean 'Formal'?\n"},
        {"zzz", "error: No preset named 'zzz'\n"},
        // The app knows this one: its refusal is about something else.
        {"formal", "error: No preset named 'formal'\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/clean")
            .reply(404, std::string(R"({"error": {"message": "No preset named ')") + row.preset +
                            R"('"}})");
        app.on("GET", "/control/presets").reply(200, kPresets);
        TestContext t;
        auto result = t.run({"clean", "--preset", row.preset, "hi"}, app);
        EXPECT_EQ(result.status, 1) << row.preset;
        EXPECT_EQ(result.out, "") << row.preset;
        EXPECT_EQ(result.err, row.err) << row.preset;
    }

    // A list that cannot be had leaves the refusal as it came.
    FakeApp app;
    app.on("POST", "/control/clean").reply(404, R"({"error": {"message": "No preset named 'x'"}})");
    app.on("GET", "/control/presets").reply(500, "oops");
    TestContext t;
    EXPECT_EQ(t.run({"clean", "--preset", "x", "hi"}, app).err, "error: No preset named 'x'\n");
}

TEST(Clean, NoWordsOrADashReadStandardInputAsIs) {
    for (std::vector<std::string> args : {std::vector<std::string>{"clean"}, {"clean", "-"}}) {
        FakeApp app;
        app.on("POST", "/control/clean").reply(200, kCleaned);
        TestContext t;
        t.io.stdin_ = "ship it friday\n";
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Ship it Friday.\n");
        ASSERT_EQ(app.requests().size(), 1u);
        EXPECT_EQ(app.requests()[0].body, "{\"text\":\"ship it friday\\n\"}");
    }
}

// Text read from a terminal is typed as the tool waits: it says how, unless told to be quiet.
TEST(Clean, ATerminalOnStandardInputIsToldHowToEndTheText) {
    struct Row {
        std::vector<std::string> args;
        bool terminal;
        std::string err;
    } rows[] = {
        {{"clean"}, true, "Type the text, then Ctrl-D\n"},
        {{"clean", "-"}, true, "Type the text, then Ctrl-D\n"},
        {{"clean", "--quiet"}, true, ""},
        {{"clean"}, false, ""},
        // Words on the line: standard input is not read at all.
        {{"clean", "ship", "it"}, true, ""},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/clean").reply(200, kCleaned);
        TestContext t;
        t.io.stdinTerminal = row.terminal;
        t.io.stdin_ = "ship it friday\n";
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, 0) << row.args.size() << result.err;
        EXPECT_EQ(result.out, "Ship it Friday.\n");
        EXPECT_EQ(result.err, row.err) << row.args.size() << " " << row.terminal;
    }
}

TEST(Clean, NothingButWhiteSpaceIsRefusedBeforeAnyRequest) {
    for (const std::string& input :
         {std::string("  \n"), std::string("\t\u3000\n"), std::string("caf\xC3")}) {
        FakeApp app;
        TestContext t;
        t.io.stdin_ = input;
        auto result = t.run({"clean"}, app);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "error: No text to clean\n");
        EXPECT_TRUE(app.requests().empty());
    }
    FakeApp app;
    TestContext t;
    EXPECT_EQ(t.run({"clean", " ", ""}, app).err, "error: No text to clean\n");
    EXPECT_TRUE(app.requests().empty());
}

TEST(Clean, PresetAndModelAreSentWhenGivenAndTheModelIsChecked) {
    struct Row {
        std::vector<std::string> args;
        std::string reply;
        std::string body;
        int exit;
        std::string out, err;
    } rows[] = {
        {{"clean", "hi", "--preset", "Formal"},
         kCleaned,
         R"({"text":"hi","preset":"Formal"})",
         0,
         "Ship it Friday.\n",
         ""},
        {{"clean", "hi", "--model", "qwen3-4b"},
         kCleaned,
         R"({"text":"hi","model":"qwen3-4b"})",
         0,
         "Ship it Friday.\n",
         ""},
        {{"clean", "hi", "--model", "llama3", "--json"},
         kCleaned,
         R"({"text":"hi","model":"llama3"})",
         1,
         "",
         "error: the app cleaned with qwen3-4b, not llama3\n"},
        {{"clean", "hi", "--model", "llama3"},
         R"({"text": "Hi.", "preset": "Clean up", "backend": "mlx", "model": null})",
         R"({"text":"hi","model":"llama3"})",
         1,
         "",
         "error: this Kestrova build does not support --model; update the app\n"},
        {{"clean", "hi"},
         R"({"text": "Hi.", "preset": "Clean up", "backend": "mlx"})",
         R"({"text":"hi"})",
         0,
         "Hi.\n",
         ""},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/clean").reply(200, row.reply);
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, row.exit) << row.body;
        EXPECT_EQ(result.out, row.out) << row.body;
        EXPECT_EQ(result.err, row.err) << row.body;
        ASSERT_EQ(app.requests().size(), 1u);
        EXPECT_EQ(app.requests()[0].body, row.body);
    }
}

TEST(Clean, JsonIsTheReplyAgainWithKnownKeysOnly) {
    FakeApp app;
    app.on("POST", "/control/clean")
        .reply(200, R"({"text": "Hi.", "preset": "Clean up", "backend": "mlx", "engine": "v2",
                        "timing": {"total_seconds": 0.5, "load_seconds": 0, "prefix_cache": "hit", "gpu": 1}})");
    TestContext t;
    auto result = t.run({"clean", "hi", "--json"}, app);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\n"
              "  \"backend\" : \"mlx\",\n"
              "  \"preset\" : \"Clean up\",\n"
              "  \"text\" : \"Hi.\",\n"
              "  \"timing\" : {\n"
              "    \"load_seconds\" : 0,\n"
              "    \"prefix_cache\" : \"hit\",\n"
              "    \"total_seconds\" : 0.5\n"
              "  }\n"
              "}\n");
}

TEST(Clean, ErrorRepliesAndTimeouts) {
    FakeApp app;
    app.on("POST", "/control/clean").reply(404, R"({"error": {"message": "No preset named 'x'"}})");
    // Asked for a near miss of the preset; it has none.
    app.on("GET", "/control/presets")
        .reply(200, R"({"presets": [{"id": "formal", "name": "Formal", "built_in": true,
                                     "selected": true}], "enabled": true, "backend": "mlx"})");
    TestContext t;
    auto refused = t.run({"clean", "hi", "--preset", "x"}, app);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: No preset named 'x'\n");

    FakeApp silent;
    silent.on("POST", "/control/clean").silent();
    auto slow = t.run({"clean", "hi", "--timeout", "1"}, silent);
    EXPECT_EQ(slow.status, 1);
    EXPECT_EQ(slow.err, "error: Timed out after 1s waiting for the app to respond\n");
}

}  // namespace
}  // namespace kestrova

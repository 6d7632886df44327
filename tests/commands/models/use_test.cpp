#include <gtest/gtest.h>

#include "commands/models/use.h"
#include "support/models_fixture.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using testing::FakeApp;
using testing::kModels;
using testing::post;
using testing::TestContext;

TEST(UseCommand, ResolvesNotesAndPrintsTheMessage) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/select")
        .reply(200, R"({"ok":false,"message":"Now using Qwen3 4B Instruct"})");
    TestContext t;
    auto result = t.run({"models", "use", "INSTRUCT"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Now using Qwen3 4B Instruct\n") << "printed whatever ok says";
    EXPECT_EQ(result.err, "Selecting qwen3-4b...\n");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw, post("/control/models/select", R"({"id":"qwen3-4b"})"));

    auto quiet = t.run({"models", "use", "whisper-large-v3", "-q", "--json"}, app);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out,
              "{\n  \"message\" : \"Now using Qwen3 4B Instruct\",\n  \"ok\" : false\n}\n");
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-large-v3"})") << "the exact pass wins";
}

// A model the app cannot use yet is still selected, as the app says; the warning names the
// command that mends it, also with --quiet and --json.
TEST(UseCommand, WarnsOfAModelThatIsNotReadyWithTheCommandThatRepairsIt) {
    struct Row {
        const char* model;  // the list's fields after the id
        std::vector<std::string> extra;
        std::string err;
    } rows[] = {
        {R"("downloaded":true,"install_state":"damaged")",
         {},
         "Selecting whisper-medium...\n"
         "warning: whisper-medium is damaged; run: kestrova models download whisper-medium\n"},
        {R"("downloaded":false)",
         {"-q"},
         "warning: whisper-medium is not downloaded; run: kestrova models download "
         "whisper-medium\n"},
        {R"("downloaded":false,"install_state":"unverified")",
         {"-q", "--json"},
         "warning: whisper-medium does not match a verified build and is not allowed; run: "
         "kestrova models update whisper-medium\n"},
        {R"("downloaded":true,"install_state":"unverified")", {"-q"}, ""},
        {R"("downloaded":true,"install_state":"verified")", {"-q"}, ""},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models")
            .reply(200, std::string(R"({"models":[{"backend":"whisperkit","role":"stt",)") +
                            R"("id":"whisper-medium","display_name":"Whisper Medium",)" +
                            R"("loaded":false,"selected":false,)" + row.model +
                            R"(}],"downloading":[]})");
        app.on("POST", "/control/models/select")
            .reply(200, R"({"ok":true,"message":"Now using Whisper Medium"})");
        TestContext t;
        std::vector<std::string> args{"models", "use", "medium"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << row.model << ": " << result.err;
        EXPECT_EQ(result.err, row.err) << row.model;
        const bool json = row.extra.size() > 1;
        EXPECT_EQ(result.out, json ? "{\n  \"message\" : \"Now using Whisper Medium\",\n  "
                                     "\"ok\" : true\n}\n"
                                   : "Now using Whisper Medium\n")
            << row.model;
        EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-medium"})") << row.model;
    }
}

TEST(ResidencyCommands, Failures) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int actionStatus;
        int exit;
        std::string err;
        std::size_t requests;
    } rows[] = {
        {"ambiguous",
         {"models", "use", "whisper"},
         200,
         1,
         "error: 'whisper' matches several models:\n  whisper-large-v3\n  whisper-large-v3-turbo\n",
         1},
        {"unknown",
         {"models", "load", "gemma"},
         200,
         1,
         "error: Unknown model 'gemma'. Run `kestrova models` for the list.\n",
         1},
        {"unknown unload",
         {"models", "unload", "gemma"},
         200,
         1,
         "error: Unknown model 'gemma'. Run `kestrova models` for the list.\n",
         1},
        {"the note comes before a failing select",
         {"models", "use", "qwen"},
         409,
         1,
         "Selecting qwen3-4b...\nerror: qwen3-4b is busy\n",
         2},
        {"forbidden load",
         {"models", "load", "qwen"},
         403,
         3,
         "Loading qwen3-4b...\nerror: qwen3-4b is busy\n",
         2},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, kModels);
        const std::string busy = R"({"error":{"message":"qwen3-4b is busy"}})";
        // Only a model that resolves is acted on.
        if (row.requests > 1)
            app.on("POST",
                   "/control/models/" + std::string(row.args[1] == "use" ? "select" : "load"))
                .reply(row.actionStatus, busy);
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, row.exit) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(app.requests().size(), row.requests) << row.name;
    }
}

}  // namespace
}  // namespace kestrova::Models

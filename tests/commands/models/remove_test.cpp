/*
 * Tests `models remove`, which looks the id up in the app's list, asks for confirmation unless
 * told not to, and then posts the delete. TestContext stands in for the terminal and its input,
 * and FakeApp records the requests, so the tests can tell a message about removal from a delete
 * that was really sent.
 */
#include <gtest/gtest.h>

#include "commands/models/remove.h"
#include "support/models_fixture.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using testing::FakeApp;
using testing::kModelsToCheck;
using testing::TestContext;

// The answer counts as yes if it is "y" or "yes" in either case, once the line ending is taken
// off; "Yes\r\n" and "yEs" without a newline both pass. Other spaces are kept, so " y" cancels, as
// does end of input. Cancelling still exits with 0.
TEST(RemoveCommand, ConfirmsOnATerminal) {
    struct Row {
        const char* answer;
        bool removed;
    } rows[] = {{"y\n", true}, {"YES\n", true}, {"Yes\r\n", true},
                {"yEs", true}, {" y\n", false}, {"n\n", false},
                {"\n", false}, {"", false},     {"yes please\n", false}};
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, kModelsToCheck);
        // The delete route is scripted just for rows that should reach it.
        if (row.removed)
            app.on("POST", "/control/models/delete")
                .reply(200, R"({"ok":false,"message":"Removed whisper-small"})");
        TestContext t;
        t.io.stdinTerminal = true;
        t.io.stdin_ = row.answer;
        auto result = t.run({"models", "remove", "whisper-small"}, app);
        EXPECT_EQ(result.status, 0) << row.answer;
        // The prompt goes to standard error in a single write, which leaves standard output to the
        // result line.
        EXPECT_EQ(t.io.errWrites_,
                  std::vector<std::string>{"Remove whisper-small (487 MB)? [y/N] "});
        EXPECT_EQ(result.out, row.removed ? "Removed whisper-small\n" : "Cancelled\n")
            << row.answer;
        EXPECT_EQ(app.requestsTo("/control/models/delete").size(), row.removed ? 1u : 0u)
            << row.answer;
    }
}

// Unlike the other commands, remove takes no part of an id: "medium" is unknown even with --yes. A
// model that is not downloaded ends the command with status 0 before the question of confirmation,
// so the missing terminal does not matter there.
TEST(RemoveCommand, ExactIdsNoPromptWithYesAndRefusalWithoutATerminal) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool terminal;
        int exit;
        std::string out, err;
        std::size_t deletes;
    } rows[] = {
        {"--yes needs no terminal",
         {"models", "remove", "whisper-medium", "-y"},
         false,
         0,
         "Removed\n",
         "",
         1},
        {"short options run together",
         {"models", "remove", "whisper-medium", "-qy"},
         false,
         0,
         "Removed\n",
         "",
         1},
        {"piped",
         {"models", "remove", "whisper-medium"},
         false,
         1,
         "",
         "error: Refusing to remove whisper-medium without confirmation. Pass --yes.\n",
         0},
        {"not downloaded",
         {"models", "remove", "qwen3-4b"},
         false,
         0,
         "qwen3-4b is not downloaded\n",
         "",
         0},
        {"a part of an id",
         {"models", "remove", "medium", "--yes"},
         true,
         1,
         "",
         "error: Unknown model 'medium'. Run `kestrova models` for the list.\n",
         0},
        {"json",
         {"models", "remove", "whisper-medium", "--yes", "--json"},
         false,
         0,
         "{\n  \"message\" : \"Removed\",\n  \"ok\" : true\n}\n",
         "",
         1},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, kModelsToCheck);
        if (row.deletes > 0)
            app.on("POST", "/control/models/delete")
                .reply(200, R"({"ok":true,"message":"Removed"})");
        TestContext t;
        t.io.stdinTerminal = row.terminal;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, row.exit) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        auto deletes = app.requestsTo("/control/models/delete");
        ASSERT_EQ(deletes.size(), row.deletes) << row.name;
        // Runs zero times for rows that expect no delete.
        for (const auto& request : deletes) EXPECT_EQ(request.body, R"({"id":"whisper-medium"})");
    }
}

}  // namespace
}  // namespace kestrova::Models

#include <gtest/gtest.h>

#include "commands/dictate.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

TEST(Dictate, SendsTheActionAndTheRawChoice) {
    struct Row {
        std::vector<std::string> args;
        const char* body;
    } rows[] = {
        {{"dictate", "toggle"}, R"({"action":"toggle","skip_cleanup":false})"},
        {{"dictate", "start", "--raw"}, R"({"action":"start","skip_cleanup":true})"},
        {{"dictate", "stop"}, R"({"action":"stop","skip_cleanup":false})"},
        {{"dictate", "--raw", "cancel"}, R"({"action":"cancel","skip_cleanup":true})"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/dictate")
            .reply(200,
                   R"({"recording": true, "processing": false, "status_message": "Recording"})");
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Recording\n");
        EXPECT_EQ(result.err, "");
        ASSERT_EQ(app.requests().size(), 1u);
        EXPECT_EQ(app.requests()[0].body, row.body);
    }
}

TEST(Dictate, JsonAndFailures) {
    FakeApp app;
    app.on("POST", "/control/dictate")
        .reply(
            200,
            R"({"status_message": "Transcribing", "processing": true, "recording": false, "x": 1})");
    TestContext t;
    auto json = t.run({"dictate", "--json", "stop"}, app);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out,
              "{\n  \"processing\" : true,\n  \"recording\" : false,\n  \"status_message\" : "
              "\"Transcribing\"\n}\n");

    auto bad = t.run({"dictate", "pause"}, app);
    EXPECT_EQ(bad.status, 64);
    EXPECT_EQ(app.requests().size(), 1u);

    FakeApp busy;
    busy.on("POST", "/control/dictate")
        .reply(409, R"({"error": {"message": "Still transcribing"}})");
    auto refused = t.run({"dictate", "start"}, busy);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: Still transcribing\n");
    EXPECT_EQ(refused.out, "");
}

}  // namespace
}  // namespace kestrova

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cli/cli_error.h"
#include "commands/listen.h"
#include "support/json.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

const std::string kListening = "Listening \u2014 stop speaking to finish (Ctrl-C to abort)...\n";

ControlAPI::Json bodyOf(const testing::RecordedRequest& request) {
    return testing::parseJSON(request.body).value_or(nullptr);
}

TEST(Listen, SendsTheTimeoutAlwaysAndTheSilenceOnlyWhenGiven) {
    struct Row {
        std::vector<std::string> args;
        const char* body;
    } rows[] = {
        {{"listen"}, R"({"timeout_seconds": 120, "skip_cleanup": false})"},
        {{"listen", "--silence", "1.5", "--timeout", "30", "--raw"},
         R"({"silence_seconds": 1.5, "timeout_seconds": 30, "skip_cleanup": true})"},
        {{"listen", "--timeout", "0.5"}, R"({"timeout_seconds": 0.5, "skip_cleanup": false})"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/listen")
            .reply(200, R"({"text": "Book the room.", "duration_seconds": 2.5})");
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Book the room.\n");
        EXPECT_EQ(result.err, kListening);
        ASSERT_EQ(app.requests().size(), 1u);
        EXPECT_EQ(bodyOf(app.requests()[0]), ControlAPI::Json::parse(row.body)) << row.body;
    }
}

TEST(Listen, ClientWaitsAMinuteLongerThanTheApp) {
    struct Row {
        double timeout;
        std::int32_t client;
    } rows[] = {{120, 180},
                {30, 90},
                {0.5, 60},
                {59.9, 119},
                {-0.5, 60},
                {2147483587.9, 2147483647},
                {-2147483708.5, std::numeric_limits<std::int32_t>::min()}};
    for (const auto& row : rows)
        EXPECT_EQ(listenClientTimeout(row.timeout), row.client) << row.timeout;
    for (double bad : {2147483588.0, -2147483709.0, 1e300, std::numeric_limits<double>::infinity(),
                       std::nan("")})
        EXPECT_THROW(listenClientTimeout(bad), UsageError) << bad;
}

TEST(Listen, UnusableNumbersAreUsageErrors) {
    FakeApp app;
    TestContext t;
    for (std::vector<std::string> args : {std::vector<std::string>{"listen", "--timeout", "inf"},
                                          {"listen", "--timeout", "1e10"},
                                          {"listen", "--timeout", "soon"},
                                          {"listen", "--silence", "nan"}}) {
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 64) << args[2];
        EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST(Listen, PrintsTheTextWithOneLineFeedOrTheReplyAsJson) {
    struct Row {
        const char* text;
        const char* out;
    } rows[] = {{"one", "one\n"}, {"two\\n", "two\n"}, {"three\\n\\n", "three\n\n"}, {"", "\n"}};
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/listen")
            .reply(200, std::string(R"({"text": ")") + row.text + R"(", "duration_seconds": 1})");
        TestContext t;
        auto result = t.run({"listen", "--quiet"}, app);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, row.out) << row.text;
        EXPECT_EQ(result.err, "");
    }

    FakeApp app;
    app.on("POST", "/control/listen")
        .reply(200, R"({"text": "Hi/there", "duration_seconds": 1.25, "language": "en"})");
    TestContext t;
    auto json = t.run({"listen", "--json", "-q"}, app);
    EXPECT_EQ(json.out, "{\n  \"duration_seconds\" : 1.25,\n  \"text\" : \"Hi\\/there\"\n}\n");
}

TEST(Listen, Failures) {
    struct Row {
        int status;
        const char* body;
        int exit;
        const char* err;
    } rows[] = {
        {409, R"({"error": {"message": "The app is busy with a dictation"}})", 1,
         "error: The app is busy with a dictation\n"},
        {403, R"({"error": {"message": "Microphone access denied"}})", 3,
         "error: Microphone access denied\n"},
        {200, R"({"text": "no duration"})", 1, "error: Could not decode the app's response\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/listen").reply(row.status, row.body);
        TestContext t;
        auto result = t.run({"listen"}, app);
        EXPECT_EQ(result.status, row.exit) << row.body;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, kListening + row.err);
    }
}

}  // namespace
}  // namespace kestrova

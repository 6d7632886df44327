#include <gtest/gtest.h>

#include "commands/models/download.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using testing::FakeApp;
using testing::TestContext;

std::string bar(int filled) {
    std::string out;
    for (int i = 0; i < 24; ++i) out += i < filled ? "\u2588" : "\u2591";
    return out;
}

std::string modelsReply(bool downloaded, const std::string& updateAvailable,
                        const std::string& downloading = "") {
    return R"({"models":[{"backend":"mlx","role":"stt","id":"whisper-small","display_name":"Small",)"
           R"("downloaded":)" +
           std::string(downloaded ? "true" : "false") +
           R"(,"loaded":false,"selected":false,"install_state":"verified")" +
           (updateAvailable.empty() ? "" : R"(,"update_available":)" + updateAvailable) +
           R"(}],"downloading":[)" + downloading + "]}";
}

std::string progress(double fraction, const std::string& status,
                     const std::string& id = "whisper-small") {
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", fraction);
    return R"({"model_id":")" + id + R"(","fraction":)" + number + R"(,"status":")" + status +
           R"("})";
}

TEST(DownloadCommand, DrawsTheBarOnATerminalThenBlanksItAndSucceeds) {
    FakeApp app;
    app.on("GET", "/control/models")
        .reply(200, modelsReply(false, ""))
        .reply(200, modelsReply(false, "", progress(0.25, "25%")))
        .reply(200, modelsReply(false, "", progress(0.5, "412 MB of 824 MB")))
        // Downloaded, but the install entry is still there: not yet complete.
        .reply(200, modelsReply(true, "", progress(1, "Verifying")))
        .reply(200, modelsReply(true, "false"));
    app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
    TestContext t;
    t.io.stderrTerminal = true;
    auto result = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Downloaded whisper-small\n");
    // The shorter last line is padded over what the longer one before it left, and the
    // blanking covers the longest line, not the last.
    const std::string longest = bar(12) + "  50%  412 MB of 824 MB";
    const std::size_t longestWidth = 24 + 1 + 4 + 2 + 16;
    EXPECT_EQ(t.io.errWrites_,
              (std::vector<std::string>{"\r" + bar(6) + "  25%  ", "\r" + longest,
                                        "\r" + bar(24) + " 100%  Verifying" + std::string(7, ' '),
                                        "\r" + std::string(longestWidth, ' ') + "\r"}));
    EXPECT_EQ(t.clock.sleeps, (std::vector<std::int64_t>{500000, 500000, 500000}));
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].path, "/control/models/download");
    EXPECT_EQ(requests[1].body, R"({"id":"whisper-small"})");
}

TEST(DownloadCommand, TheAppsStatusIsDrawnWithItsControlsVisible) {
    FakeApp app;
    app.on("GET", "/control/models")
        .reply(200, modelsReply(false, ""))
        .reply(200, modelsReply(false, "", progress(0.5, "\\u001b[2Khalf\\u001b]0;x\\u0007\\n\\t")))
        .reply(200, modelsReply(true, ""));
    app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
    TestContext t;
    t.io.stderrTerminal = true;
    auto result = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    // The blanking covers the line as it was shown: each control is two columns wide, and
    // a line feed or tab stays on the line as a blank.
    const std::string shown = bar(12) + "  50%  ^[[2Khalf^[]0;x^G  ";
    EXPECT_EQ(t.io.errWrites_,
              (std::vector<std::string>{"\r" + shown,
                                        "\r" + std::string(24 + 1 + 4 + 2 + 19, ' ') + "\r"}));
}

TEST(DownloadCommand, DrawsNothingWhenQuietOrNotATerminal) {
    for (bool terminal : {false, true}) {
        FakeApp app;
        app.on("GET", "/control/models")
            .reply(200, modelsReply(false, ""))
            .reply(200, modelsReply(false, "", progress(0.5, "half")))
            .reply(200, modelsReply(true, ""));
        app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
        TestContext t;
        t.io.stderrTerminal = terminal;
        std::vector<std::string> args{"models", "download", "whisper-small"};
        if (terminal) args.push_back("--quiet");
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Downloaded whisper-small\n");
        EXPECT_EQ(result.err, "") << terminal;
    }
}

TEST(DownloadCommand, FinishedBeforeTheFirstPollDrawsNothing) {
    FakeApp app;
    app.on("GET", "/control/models")
        .reply(200, modelsReply(false, ""))
        .reply(200, modelsReply(true, ""));
    app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
    TestContext t;
    t.io.stderrTerminal = true;
    auto result = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Downloaded whisper-small\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(t.clock.sleeps.empty());
}

TEST(DownloadCommand, StoppedAndNeverStarted) {
    {
        FakeApp app;
        app.on("GET", "/control/models")
            .reply(200, modelsReply(false, ""))
            .reply(200, modelsReply(false, "", progress(0.3, "busy")))
            .reply(200, modelsReply(false, ""));
        app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
        TestContext t;
        t.io.stderrTerminal = true;
        auto result = t.run({"models", "download", "whisper-small"}, app);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // The last bar stays, and the error follows on a line of its own.
        EXPECT_EQ(result.err, "\r" + bar(7) + "  30%  busy\n" +
                                  "error: Downloaded of whisper-small stopped before it finished "
                                  "\u2014 check the app for the error\n");
    }
    {
        // Only another model's install shows: the deadline passes after 20 seconds.
        FakeApp app;
        app.on("GET", "/control/models")
            .reply(200, modelsReply(false, ""))
            .reply(200, modelsReply(false, "", progress(0.3, "busy", "qwen3-4b")));
        app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
        TestContext t;
        auto result = t.run({"models", "download", "whisper-small"}, app);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "error: Downloaded of whisper-small never started\n");
        // Polls at 0, 0.5, ... 20.5 seconds: the one at 20 is not yet later than the deadline.
        EXPECT_EQ(t.clock.sleeps.size(), 41u);
        EXPECT_EQ(app.requestsTo("/control/models").size(), 1u + 42u);
    }
}

TEST(DownloadCommand, AFailingPollEndsTheWaitWithItsError) {
    FakeApp app;
    app.on("GET", "/control/models")
        .reply(200, modelsReply(false, ""))
        .reply(200, modelsReply(false, "", progress(0.5, "half")))
        .reply(500, R"({"error":{"message":"Model store is locked"}})");
    app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
    TestContext t;
    t.io.stderrTerminal = true;
    auto result = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "\r" + bar(12) + "  50%  half\nerror: Model store is locked\n");
    EXPECT_EQ(app.requests().size(), 4u) << "nothing is sent after the failure";
}

TEST(DownloadCommand, TheDeadlineDoesNotApplyOnceProgressIsSeen) {
    FakeApp app;
    auto& polls = app.on("GET", "/control/models");
    polls.reply(200, modelsReply(false, ""));
    for (int i = 0; i <= 100; ++i)
        polls.reply(200, modelsReply(false, "", progress(i / 100.0, "x")));
    polls.reply(200, modelsReply(true, ""));
    app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
    TestContext t;
    auto result = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Downloaded whisper-small\n");
    EXPECT_EQ(t.clock.sleeps.size(), 101u);
}

TEST(DownloadCommand, ShortPathsAndFailures) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string models;
        int exit;
        std::string out, err;
        std::size_t requests;
    } rows[] = {
        {"already downloaded",
         {"models", "download", "whisper-small", "--detach"},
         modelsReply(true, ""),
         0,
         "whisper-small is already downloaded\n",
         "",
         1},
        {"detached",
         {"models", "download", "whisper-small", "--detach"},
         modelsReply(false, ""),
         0,
         "Downloading whisper-small in the background\n",
         "",
         2},
        {"ids are exact",
         {"models", "download", "Whisper-Small"},
         modelsReply(false, ""),
         1,
         "",
         "error: Unknown model 'Whisper-Small'. Run `kestrova models` for the list.\n",
         1},
        {"no fuzzy matching",
         {"models", "update", "whisper"},
         modelsReply(false, ""),
         1,
         "",
         "error: Unknown model 'whisper'. Run `kestrova models` for the list.\n",
         1},
        {"already newest",
         {"models", "update", "whisper-small"},
         modelsReply(true, "false"),
         0,
         "whisper-small is already on the newest build\n",
         "",
         1},
        {"update detached",
         {"models", "update", "whisper-small", "--detach"},
         modelsReply(true, "true"),
         0,
         "Updating whisper-small in the background\n",
         "",
         2},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, row.models);
        // The install is asked for only when the list leaves something to do.
        if (row.requests > 1)
            app.on("POST", "/control/models/" + row.args[1]).reply(200, R"({"ok":true})");
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, row.exit) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(app.requests().size(), row.requests) << row.name;
    }

    FakeApp app;
    app.on("GET", "/control/models").reply(200, modelsReply(false, ""));
    app.on("POST", "/control/models/download").reply(409, R"({"error":{"message":"Disk full"}})");
    TestContext t;
    auto refused = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: Disk full\n");
    EXPECT_EQ(app.requests().size(), 2u) << "no wait after a refused start";
}

TEST(UpdateCommand, NotInstalledAndTheUndecidedCase) {
    FakeApp app;
    app.on("GET", "/control/models")
        .reply(200, R"({"models":[{"backend":"mlx","role":"stt","id":"m","display_name":"M",
                       "downloaded":false,"loaded":false,"selected":false,"update_available":false}],
                       "downloading":[]})");
    TestContext t;
    auto missing = t.run({"models", "update", "m"}, app);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: m is not downloaded. Run: kestrova models download m\n");
    EXPECT_EQ(app.requests().size(), 1u);

    // With no word on updates the app decides; a list that still shows none completes at once.
    FakeApp undecided;
    undecided.on("GET", "/control/models").reply(200, modelsReply(true, ""));
    undecided.on("POST", "/control/models/update").reply(200, R"({"ok":true})");
    auto updated = t.run({"models", "update", "whisper-small"}, undecided);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_EQ(updated.out, "Updated whisper-small\n");
    ASSERT_EQ(undecided.requests().size(), 3u);
    EXPECT_EQ(undecided.requests()[1].path, "/control/models/update");
}

TEST(UpdateCommand, WaitsUntilNoUpdateIsOffered) {
    FakeApp app;
    app.on("GET", "/control/models")
        .reply(200, modelsReply(true, "true"))
        .reply(200, modelsReply(true, "true", progress(0.5, "half")))
        .reply(200, modelsReply(true, "true"));
    app.on("POST", "/control/models/update").reply(200, R"({"ok":true})");
    TestContext t;
    auto stopped = t.run({"models", "update", "whisper-small"}, app);
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.err,
              "error: Updated of whisper-small stopped before it finished \u2014 check the app for "
              "the error\n");
}

}  // namespace
}  // namespace kestrova::Models

/*
 * Runs the model download and update commands from their arguments to their exit status against a
 * scripted fake app, and compares what they print, send and wait for. The helpers build JSON
 * bodies for the model list, and a test queues them as replies in the order the command will read
 * them. The first reply answers the look-up of the model; a start request may follow, and the
 * later replies answer the polls. How a run ends depends on the order of those replies, so adding
 * or moving one changes the expected bars, sleeps and request counts together.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <utility>

#include "commands/models/download.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using testing::FakeApp;
using testing::TestContext;

// A bar of `cells` cells, `filled` of them full.
std::string bar(int filled, int cells = 24) {
    // Both block characters take three bytes in UTF-8, so a bar of 24 cells is a string of 72
    // bytes. Widths in the tests are therefore added up in columns and not taken from size().
    std::string out;
    for (int i = 0; i < cells; ++i) out += i < filled ? "\u2588" : "\u2591";
    return out;
}

// `updateAvailable` and `downloading` are pasted in as raw JSON. An empty `updateAvailable` leaves
// the key out, which is a different case from "false": the app then says nothing about updates. An
// empty `downloading` gives an empty array, meaning no install is running. The install state is
// "verified" even when `downloaded` is false.
std::string modelsReply(bool downloaded, const std::string& updateAvailable,
                        const std::string& downloading = "") {
    // The std::string around the true/false choice is needed, as two plain literals cannot be
    // joined with +. The brackets around the update part matter too, because + binds tighter than
    // ?:.
    return R"({"models":[{"backend":"mlx","role":"stt","id":"whisper-small","display_name":"Small",)"
           R"("downloaded":)" +
           std::string(downloaded ? "true" : "false") +
           R"(,"loaded":false,"selected":false,"install_state":"verified")" +
           (updateAvailable.empty() ? "" : R"(,"update_available":)" + updateAvailable) +
           R"(}],"downloading":[)" + downloading + "]}";
}

// One entry for the list's "downloading" array. `status` goes in without escaping, so a caller who
// wants control characters or quotes has to pass them already escaped for JSON. The default id
// matches the model in modelsReply; another id stands for some other model's install.
std::string progress(double fraction, const std::string& status,
                     const std::string& id = "whisper-small") {
    // Seventeen significant digits bring a double back unchanged: 0.3 is written as
    // 0.29999999999999999 and parses to the same value. The longest such number has 24 characters,
    // so 32 bytes leave room for the terminator.
    char number[32];
    std::snprintf(number, sizeof number, "%.17g", fraction);
    return R"({"model_id":")" + id + R"(","fraction":)" + number + R"(,"status":")" + status +
           R"("})";
}

// Follows one install from start to end on a terminal. The fourth list reply already says
// downloaded, but its entry is still in "downloading", so the wait must go on to the fifth.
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
    // In columns: 24 cells, one space, four for the percentage set to the right, two spaces, then
    // 16 for "412 MB of 824 MB", 47 in all. longest.size() would count the bytes of the block
    // characters and come out too large.
    const std::size_t longestWidth = 24 + 1 + 4 + 2 + 16;
    // A quarter of 24 cells is 6. The status "25%" only repeats the percentage, so it is left out
    // and the two spaces before it remain. "Verifying" is 9 wide against the 16 before it, hence 7
    // blanks of padding. The last write ends in a carriage return with no line feed, which leaves
    // the cursor at the start of an empty line.
    EXPECT_EQ(t.io.errWrites_,
              (std::vector<std::string>{"\r" + bar(6) + "  25%  ", "\r" + longest,
                                        "\r" + bar(24) + " 100%  Verifying" + std::string(7, ' '),
                                        "\r" + std::string(longestWidth, ' ') + "\r"}));
    // Half a second each, in microseconds. Four polls need three sleeps, since nothing is waited
    // for after the poll that finds the install complete.
    EXPECT_EQ(t.clock.sleeps, (std::vector<std::int64_t>{500000, 500000, 500000}));
    auto requests = app.requests();
    // Five reads of the list and one start. This is an ASSERT because the next lines index into
    // the requests, which would be out of range if the start was never sent.
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].path, "/control/models/download");
    EXPECT_EQ(requests[1].body, R"({"id":"whisper-small"})");
}

// A raw escape sequence in the status could clear the line or set the window title, and a line
// feed would move the bar to a new row. The test requires them to be drawn as visible text.
TEST(DownloadCommand, TheAppsStatusIsDrawnWithItsControlsVisible) {
    FakeApp app;
    // The doubled backslashes put JSON escapes into the reply, so the real control characters
    // appear only once the command has parsed it.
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
    // The status as shown is 19 columns: five for "^[[2K", four for "half", six for "^[]0;x", two
    // for "^G" and two blanks. With the 31 columns before it the blanking is 50 wide.
    EXPECT_EQ(t.io.errWrites_,
              (std::vector<std::string>{"\r" + shown,
                                        "\r" + std::string(24 + 1 + 4 + 2 + 19, ' ') + "\r"}));
}

// Scripted runs of one download: the model list's replies (the look-up first, then one per
// poll, the last repeated), and what the run prints, how it ends, how often it sleeps and how
// often it reads the list. Every run sends exactly one start request.
TEST(DownloadCommand, WaitsForTheInstallToEnd) {
    // `polls` counts the look-up as well. Neither the look-up nor the last poll is followed by a
    // sleep, so `sleeps` is two less than `polls` in these rows, for example 1 and 3, or 41 and
    // 43. `err` is the whole of stderr, bars included, and `extra` is added after the model's id.
    struct Row {
        const char* name;
        std::vector<std::pair<int, std::string>> replies;
        bool terminal;
        std::vector<std::string> extra;
        int exit;
        std::string out, err;
        std::size_t sleeps, polls;
    } rows[] = {
        // Lines instead of the bar: the first sight, then the end.
        {"not a terminal: the progress as lines",
         {{200, modelsReply(false, "")},
          {200, modelsReply(false, "", progress(0.5, "half"))},
          {200, modelsReply(true, "")}},
         false,
         {},
         0,
         "Downloaded whisper-small\n",
         "Downloading whisper-small: 50%\nDownloading whisper-small: 100%\n",
         1,
         3},
        {"quiet through a pipe: no lines",
         {{200, modelsReply(false, "")},
          {200, modelsReply(false, "", progress(0.5, "half"))},
          {200, modelsReply(true, "")}},
         false,
         {"--quiet"},
         0,
         "Downloaded whisper-small\n",
         "",
         1,
         3},
        {"quiet on a terminal: nothing drawn",
         {{200, modelsReply(false, "")},
          {200, modelsReply(false, "", progress(0.5, "half"))},
          {200, modelsReply(true, "")}},
         true,
         {"--quiet"},
         0,
         "Downloaded whisper-small\n",
         "",
         1,
         3},
        {"finished before the first poll: nothing drawn, no wait",
         {{200, modelsReply(false, "")}, {200, modelsReply(true, "")}},
         true,
         {},
         0,
         "Downloaded whisper-small\n",
         "",
         0,
         2},
        // The last bar stays, and the error follows on a line of its own.
        {"stopped",
         {{200, modelsReply(false, "")},
          {200, modelsReply(false, "", progress(0.3, "busy"))},
          {200, modelsReply(false, "")}},
         true,
         {},
         1,
         "",
         "\r" + bar(7) + "  30%  busy\n" +
             "error: Downloaded of whisper-small stopped before it finished "
             "\u2014 check the app for the error\n",
         1,
         3},
        // Only another model's install shows: the deadline passes after 20 seconds. Polls at
        // 0, 0.5, ... 20.5 seconds: the one at 20 is not yet later than the deadline.
        {"never started",
         {{200, modelsReply(false, "")},
          {200, modelsReply(false, "", progress(0.3, "busy", "qwen3-4b"))}},
         false,
         {},
         1,
         "",
         "error: Downloaded of whisper-small never started\n",
         41,
         1 + 42},
        // Nothing is sent after the failure.
        {"a failing poll ends the wait with its error",
         {{200, modelsReply(false, "")},
          {200, modelsReply(false, "", progress(0.5, "half"))},
          {500, R"({"error":{"message":"Model store is locked"}})"}},
         true,
         {},
         1,
         "",
         "\r" + bar(12) + "  50%  half\nerror: Model store is locked\n",
         1,
         3},
        // Far past the 20 seconds, but progress was seen. Through a pipe, a line every
        // ten seconds: every twentieth poll.
        {"the deadline does not apply once progress is seen",
         [] {
             // Built by a lambda called on the spot, since the row needs one value for its
             // replies. One look-up, 101 polls with progress and the final list make the 103 reads
             // expected below.
             std::vector<std::pair<int, std::string>> replies{{200, modelsReply(false, "")}};
             // Progress rises by one percent per half-second poll, so the line due every twentieth
             // poll is 20 points further on. At i = 100, 50 seconds in, a due line already reads
             // 100%, and so would the closing line; the expected text has it once.
             for (int i = 0; i <= 100; ++i)
                 replies.emplace_back(200, modelsReply(false, "", progress(i / 100.0, "x")));
             replies.emplace_back(200, modelsReply(true, ""));
             return replies;
         }(),
         false,
         {},
         0,
         "Downloaded whisper-small\n",
         "Downloading whisper-small: 0%\nDownloading whisper-small: 20%\n"
         "Downloading whisper-small: 40%\nDownloading whisper-small: 60%\n"
         "Downloading whisper-small: 80%\nDownloading whisper-small: 100%\n",
         101,
         103},
    };
    // A new app and a new context for each row keep the request log, the sleeps and the replies
    // already used from running over into the next.
    for (const auto& row : rows) {
        FakeApp app;
        // Taken by reference so that the loop below adds its replies to the route that `on`
        // returned and not to a copy.
        auto& polls = app.on("GET", "/control/models");
        for (const auto& [status, body] : row.replies) polls.reply(status, body);
        app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
        TestContext t;
        t.io.stderrTerminal = row.terminal;
        std::vector<std::string> args{"models", "download", "whisper-small"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, row.exit) << row.name << ": " << result.err;
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(t.clock.sleeps.size(), row.sleeps) << row.name;
        EXPECT_EQ(app.requestsTo("/control/models").size(), row.polls) << row.name;
        // Together with the count above, this leaves room for exactly one request that is not a
        // read of the list: 3 reads must give 4 requests. A second start, or a cancel sent after
        // an error, would break it.
        EXPECT_EQ(app.requests().size(), row.polls + 1) << row.name;
    }
}

// Runs that end without a wait: there is nothing to do, the id is unknown, the caller detaches, or
// the app refuses the start. An id must match exactly, case included; a near one is only offered
// in the error and never acted on.
TEST(DownloadCommand, ShortPathsAndFailures) {
    // `models` is the one list the app gives. `requests` is 1 when the look-up settles the matter
    // and 2 when a start follows it. args[1] is the verb and also the last part of the path the
    // start is sent to, so the two have to stay the same word.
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
         "error: Unknown model 'Whisper-Small'. Run `kestrova models` for the list. Did you "
         "mean 'whisper-small'?\n",
         1},
        {"no fuzzy matching",
         {"models", "update", "whisper"},
         modelsReply(false, ""),
         1,
         "",
         "error: Unknown model 'whisper'. Run `kestrova models` for the list. Did you mean "
         "'whisper-small'?\n",
         1},
        {"nothing near",
         {"models", "remove", "qwen3-8b", "--yes"},
         modelsReply(false, ""),
         1,
         "",
         "error: Unknown model 'qwen3-8b'. Run `kestrova models` for the list.\n",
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
        // The single reply would also answer polls, so a detached run that went on waiting is
        // caught by the request count and not by a missing reply.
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

    // The look-up succeeds but the start is turned down. The message inside the app's error body
    // becomes the command's error, and the exit status is 1.
    FakeApp app;
    app.on("GET", "/control/models").reply(200, modelsReply(false, ""));
    app.on("POST", "/control/models/download").reply(409, R"({"error":{"message":"Disk full"}})");
    TestContext t;
    auto refused = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: Disk full\n");
    EXPECT_EQ(app.requests().size(), 2u) << "no wait after a refused start";
}

// The first half needs `downloaded` to be looked at before the answer "already on the newest
// build": this list offers no update either, yet the user must be told that the model is not
// there. No start route is set up because none may be asked for.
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
    // The look-up, the start and a single poll. That poll shows neither a running install nor an
    // update offer, which counts as finished even though no progress was ever seen.
    ASSERT_EQ(undecided.requests().size(), 3u);
    EXPECT_EQ(undecided.requests()[1].path, "/control/models/update");
}

// For an update, `downloaded` is true from the start and cannot mark the end. The sign of success
// is that the offer is gone; here the install disappears from the list while the offer stays, so
// the command reports that it stopped.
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
    // The context is not set to a terminal, so progress comes as a line. No 100% line is printed,
    // since that belongs to a successful end only.
    EXPECT_EQ(stopped.err,
              "Updating whisper-small: 50%\nerror: Updated of whisper-small stopped before it "
              "finished \u2014 check the app for "
              "the error\n");
}

// One model in the list, with the install state given.
std::string oneModel(const std::string& installState, bool downloaded,
                     const std::string& downloading = "") {
    // The state and `downloaded` are set apart from each other: "damaged" with true means that
    // files are there but not whole. The id is whisper-medium, so a progress entry has to name it;
    // with the default id it would pass for another model's install.
    return R"({"models":[{"backend":"whisperkit","role":"stt","id":"whisper-medium",)"
           R"("display_name":"Medium","downloaded":)" +
           std::string(downloaded ? "true" : "false") +
           R"(,"loaded":false,"selected":false,"install_state":")" + installState +
           R"("}],"downloading":[)" + downloading + "]}";
}

// The list calls the model downloaded throughout, so that flag alone can neither skip the start
// nor end the wait with success. The damaged state has to clear first.
TEST(DownloadCommand, ADamagedModelIsDownloadedAgainUntilItIsWhole) {
    struct Row {
        const char* name;
        std::vector<std::string> polls;  // after the look-up
        int exit;
        std::string out, err;
    } rows[] = {
        {"repaired",
         {oneModel("damaged", true, progress(0.5, "Fetching", "whisper-medium")),
          oneModel("verified", true)},
         0,
         "Downloaded whisper-medium\n",
         "Downloading whisper-medium: 50%\nDownloading whisper-medium: 100%\n"},
        // Still damaged once the app is done with it: no success.
        {"still damaged",
         {oneModel("damaged", true, progress(0.5, "Fetching", "whisper-medium")),
          oneModel("damaged", true)},
         1,
         "",
         "Downloading whisper-medium: 50%\n"
         "error: Downloaded of whisper-medium stopped before it finished \u2014 check the app for "
         "the error\n"},
        // Nothing shows and nothing changes: the files being there is not a repair.
        {"never started",
         {oneModel("damaged", true)},
         1,
         "",
         "error: Downloaded of whisper-medium never started\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        auto& polls = app.on("GET", "/control/models");
        // The look-up has the same damaged model in each row. In the "never started" row the one
        // poll after it repeats until the deadline, so the list never changes at all.
        polls.reply(200, oneModel("damaged", true));
        for (const auto& poll : row.polls) polls.reply(200, poll);
        app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
        TestContext t;
        auto result = t.run({"models", "download", "whisper-medium"}, app);
        EXPECT_EQ(result.status, row.exit) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        // At least the look-up and the start must be there before requests()[1] is read. The
        // number of polls differs from row to row, so no exact count is given.
        ASSERT_GE(app.requests().size(), 2u) << row.name;
        EXPECT_EQ(app.requests()[1].path, "/control/models/download") << row.name;
        EXPECT_EQ(app.requests()[1].body, R"({"id":"whisper-medium"})") << row.name;
    }
}

// When the look-up already shows an entry for the model in "downloading", the command joins that
// install and sends no start. No start route is set up here.
TEST(DownloadCommand, AnInstallUnderWayIsFollowedNotStartedAgain) {
    // `lookUp` carries 20% and the poll after it 60%. The expected text begins at 60%, so the
    // progress seen in the look-up is not printed itself. `last` is the list once the entry is
    // gone, and it alone decides between success and "stopped".
    struct Row {
        const char* verb;
        std::string lookUp;
        std::string last;
        int exit;
        std::string out, err;
    } rows[] = {
        {"download", modelsReply(false, "", progress(0.2, "x")), modelsReply(true, ""), 0,
         "Downloaded whisper-small\n",
         "Downloading whisper-small: 60%\nDownloading whisper-small: 100%\n"},
        {"update", modelsReply(true, "true", progress(0.2, "x")), modelsReply(true, "false"), 0,
         "Updated whisper-small\n", "Updating whisper-small: 60%\nUpdating whisper-small: 100%\n"},
        // The same ending as any install that stops.
        {"download", modelsReply(false, "", progress(0.2, "x")), modelsReply(false, ""), 1, "",
         "Downloading whisper-small: 60%\nerror: Downloaded of whisper-small stopped before it "
         "finished \u2014 check the app for "
         "the error\n"},
        // Even a model the list calls downloaded: the install the app is running is the news.
        {"download", modelsReply(true, "true", progress(0.2, "x")), modelsReply(true, "false"), 0,
         "Downloaded whisper-small\n",
         "Downloading whisper-small: 60%\nDownloading whisper-small: 100%\n"},
    };
    // The middle reply is the same for both verbs and calls the model not downloaded, even where
    // the look-up said it was. The entry in "downloading" is still there, so the run keeps
    // following it.
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models")
            .reply(200, row.lookUp)
            .reply(200, modelsReply(false, "", progress(0.6, "x")))
            .reply(200, row.last);
        TestContext t;
        auto result = t.run({"models", row.verb, "whisper-small"}, app);
        EXPECT_EQ(result.status, row.exit) << row.verb << " " << row.out;
        EXPECT_EQ(result.out, row.out) << row.verb;
        EXPECT_EQ(result.err, row.err) << row.verb;
        // Three reads of the list and three requests in total mean that nothing else was sent.
        EXPECT_EQ(app.requestsTo("/control/models").size(), 3u);
        EXPECT_EQ(app.requests().size(), 3u) << "no start request";
    }

    // Detached, it says so and asks for nothing.
    FakeApp app;
    app.on("GET", "/control/models").reply(200, modelsReply(false, "", progress(0.2, "x")));
    TestContext t;
    auto detached = t.run({"models", "download", "whisper-small", "--detach"}, app);
    EXPECT_EQ(detached.status, 0);
    EXPECT_EQ(detached.out, "Downloading whisper-small in the background\n");
    // Only the look-up: the detached run prints the same sentence as one that had started the
    // install itself.
    EXPECT_EQ(app.requests().size(), 1u);
}

// An interrupt ends the command but not the install, which goes on in the app. The bar has to be
// cleared, the user told how to follow it again, and the process must still count as ended by the
// signal.
TEST(DownloadCommand, AnInterruptBlanksTheBarLeavesOneNoteAndEndsByTheSignal) {
    struct Row {
        const char* name;
        const char* verb;
        bool terminal, quiet;
        std::string err;  // after the bars drawn
    } rows[] = {
        {"download on a terminal", "download", true, false,
         // The line and the "^C" the terminal shows after it.
         "\r" + std::string(24 + 1 + 4 + 2 + 4 + 2, ' ') +
             "\rThe download goes on in the app; `kestrova models download whisper-small` follows "
             "it again.\n"},
        {"update through a pipe", "update", false, false,
         "Updating whisper-small: 25%\nThe update goes on in the app; `kestrova models update "
         "whisper-small` follows it "
         "again.\n"},
        {"quiet", "download", true, true, ""},
    };
    for (const auto& row : rows) {
        FakeApp app;
        // The model is not downloaded but has an update on offer, so one script serves both verbs:
        // a download has something to fetch, and an update has an offer to take up.
        app.on("GET", "/control/models")
            .reply(200, modelsReply(false, "true"))
            .reply(200, modelsReply(false, "true", progress(0.25, "half")))
            .reply(200, modelsReply(false, "true", progress(0.5, "half")));
        app.on("POST", std::string("/control/models/") + row.verb).reply(200, R"({"ok":true})");
        TestContext t;
        t.io.stderrTerminal = row.terminal;
        // The second sleep follows the second poll with progress, so both bars are on the screen
        // by then. The requests so far are the look-up, the start and two polls, the 4 expected
        // below.
        t.clock.onSleep = [&](std::size_t sleeps) {
            if (sleeps == 2) t.io.interrupt(SIGINT);
        };
        std::vector<std::string> args{"models", row.verb, "whisper-small"};
        if (row.quiet) args.push_back("-q");
        auto result = t.run(args, app);
        EXPECT_EQ(t.endedBySignal, SIGINT) << row.name;
        // The usual shell convention for a process ended by a signal: SIGINT is 2, so the status
        // is 130.
        EXPECT_EQ(result.status, 128 + SIGINT) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
        // The bars come before the note only on a terminal without --quiet. Through a pipe the
        // row's own text holds the 25% line; the poll at 50% comes half a second later, too soon
        // for another.
        const std::string bars = row.terminal && !row.quiet ? "\r" + bar(6) + "  25%  half" + "\r" +
                                                                  bar(12) + "  50%  half"
                                                            : "";
        EXPECT_EQ(result.err, bars + row.err) << row.name;
        EXPECT_EQ(app.requests().size(), 4u) << row.name << ": nothing sent on the interrupt";
    }

    // Once the wait is over, an interrupt has nothing to leave.
    FakeApp app;
    app.on("GET", "/control/models")
        .reply(200, modelsReply(false, ""))
        .reply(200, modelsReply(true, ""));
    app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
    TestContext t;
    t.io.stderrTerminal = true;
    EXPECT_EQ(t.run({"models", "download", "whisper-small"}, app).status, 0);
    // Nothing may be left ready for an interrupt after a finished run, or a late one would claim
    // that the download goes on.
    EXPECT_EQ(t.io.interruptBytes, "");
}

TEST(DownloadCommand, TheBarFitsTheTerminal) {
    // This status is 33 columns wide. With 24 cells and 7 columns for the percentage and its
    // spaces the line takes 64, which fits in 80. At 40 columns ten cells, the same 7 and a status
    // cut to 20, ellipsis included, make 37. A wider terminal does not make the bar longer than
    // 24.
    const std::string status = "Fetching the weights of the model";
    // At 40 columns the bar gives up cells for the status, down to ten.
    struct Row {
        std::size_t columns;
        std::string line;
    } rows[] = {
        {40, bar(5, 10) + "  50%  Fetching the weight\u2026"},
        {80, bar(12) + "  50%  " + status},
        {200, bar(12) + "  50%  " + status},
    };
    for (const auto& [columns, line] : rows) {
        FakeApp app;
        app.on("GET", "/control/models")
            .reply(200, modelsReply(false, ""))
            .reply(200, modelsReply(false, "", progress(0.5, status)))
            .reply(200, modelsReply(true, ""));
        app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
        TestContext t;
        t.io.stderrTerminal = true;
        t.io.stderrColumns = columns;
        auto result = t.run({"models", "download", "whisper-small"}, app);
        EXPECT_EQ(result.status, 0) << result.err;
        // One bar and one blanking. The count is an ASSERT because the next line reads the first
        // write.
        ASSERT_EQ(t.io.errWrites_.size(), 2u) << columns;
        EXPECT_EQ(t.io.errWrites_[0], "\r" + line) << columns;
    }
}

// Through a pipe: a line at the first sight of the install, then one when ten seconds have
// passed since the last (polls come every half second), and one at the end, whole.
TEST(DownloadCommand, ThroughAPipeTheProgressIsALineAtMostEveryTenSeconds) {
    // The total is 100 MB, so `done` serves as both the percentage and the megabytes: 63 gives a
    // fraction of 0.630000 and 63000000 bytes. The status and the speed are sent too but do not
    // show up in the expected lines.
    auto withBytes = [](int done) {
        return R"({"model_id":"whisper-small","fraction":)" + std::to_string(done / 100.0) +
               R"(,"status":"Fetching","bytes_done":)" + std::to_string(done * 1'000'000) +
               R"(,"bytes_total":100000000,"bytes_per_second":2000000})";
    };
    FakeApp app;
    auto& polls = app.on("GET", "/control/models");
    polls.reply(200, modelsReply(false, ""));
    // 30 polls with progress: at 0, 0.5, ... 14.5 seconds.
    for (int i = 0; i < 30; ++i) polls.reply(200, modelsReply(false, "", withBytes(3 + i * 3)));
    polls.reply(200, modelsReply(true, ""));
    app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
    TestContext t;
    auto result = t.run({"models", "download", "whisper-small"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Downloaded whisper-small\n");
    // The first poll has 3 + 0 * 3 = 3%, and the twentieth after it, ten seconds on, 3 + 20 * 3 =
    // 63%. The last poll with progress stood at 90%, and the final list has no byte counts, so the
    // closing line is filled up to the known total.
    EXPECT_EQ(result.err,
              "Downloading whisper-small: 3%, 3 MB of 100 MB\n"
              "Downloading whisper-small: 63%, 63 MB of 100 MB\n"
              "Downloading whisper-small: 100%, 100 MB of 100 MB\n");
    EXPECT_EQ(t.io.errWrites_.size(), 3u) << "one write a line, no carriage returns";
}

// With --json, stdout holds the model's record alone, without the "Downloaded" sentence. Its keys
// come out in alphabetical order, not in the order of the app's reply.
TEST(DownloadCommand, JSONPrintsTheModelRecord) {
    const std::string record =
        "{\n  \"backend\" : \"mlx\",\n  \"display_name\" : \"Small\",\n  \"downloaded\" : %s,\n"
        "  \"id\" : \"whisper-small\",\n  \"install_state\" : \"verified\",\n"
        "  \"loaded\" : false,\n  \"role\" : \"stt\",\n  \"selected\" : false\n}\n";
    // "%s" is only a marker that is searched for and replaced. If it went missing from the record,
    // find would return npos and replace would throw.
    auto shown = [&](bool downloaded) {
        std::string out = record;
        out.replace(out.find("%s"), 2, downloaded ? "true" : "false");
        return out;
    };
    // Here `polls` starts with the look-up's reply. A run that waits prints the record as it
    // stands at the end, with downloaded true, while a detached one prints it as the look-up found
    // it, with downloaded false.
    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> polls;
        std::string out;
    } rows[] = {
        {{"models", "download", "whisper-small", "--json"},
         {modelsReply(false, ""), modelsReply(true, "")},
         shown(true)},
        {{"models", "download", "whisper-small", "--json", "--detach"},
         {modelsReply(false, "")},
         shown(false)},
        {{"models", "download", "whisper-small", "--json"}, {modelsReply(true, "")}, shown(true)},
    };
    for (const auto& row : rows) {
        FakeApp app;
        auto& polls = app.on("GET", "/control/models");
        for (const auto& poll : row.polls) polls.reply(200, poll);
        // A start is expected when there is a list to poll afterwards, or when --detach brings the
        // arguments to five. The row for a model already downloaded meets neither condition and
        // gets no start route.
        if (row.polls.size() > 1 || row.args.size() > 4)
            app.on("POST", "/control/models/download").reply(200, R"({"ok":true})");
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
    }
}

}  // namespace
}  // namespace kestrova::Models

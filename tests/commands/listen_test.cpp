#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <limits>

#include "cli/cli_error.h"
#include "commands/listen.h"
#include "support/foreign_socket.h"
#include "support/hang_guard.h"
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

const std::string kFollowing =
    "Listening \u2014 each turn is printed when you pause (Ctrl-C to stop)...\n";

TEST(ListenFollow, PrintsEachTurnAsItEndsAndSkipsTheSilentOnesUntilTheCount) {
    testing::HangGuard guard(
        "ListenFollow.PrintsEachTurnAsItEndsAndSkipsTheSilentOnesUntilTheCount");
    struct Row {
        std::vector<std::string> extra;
        std::string out;
    } rows[] = {
        {{}, "One.\nTwo.\n"},
        {{"--json"},
         "{\"text\":\"One.\",\"duration_seconds\":1.5}\n"
         "{\"text\":\"Two.\",\"duration_seconds\":2.0}\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/listen")
            .reply(200, R"({"text": "One.", "duration_seconds": 1.5})")
            .reply(200, R"({"text": "", "duration_seconds": 3})")
            .reply(200, R"({"text": " \n", "duration_seconds": 3})")
            .reply(408, R"({"error": {"message": "Nothing was said within 120 seconds"}})")
            .reply(200, R"({"text": "Two.", "duration_seconds": 2.0})");
        TestContext t;
        std::vector<std::string> args = {"listen", "--follow", "--count", "2", "--raw"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, kFollowing);
        const auto requests = app.requestsTo("/control/listen");
        ASSERT_EQ(requests.size(), 5u);
        for (const auto& request : requests)
            EXPECT_EQ(bodyOf(request),
                      ControlAPI::Json::parse(R"({"timeout_seconds": 120, "skip_cleanup": true})"));
        // A turn that was printed is followed at once; one that ended at once with nothing
        // said, a second after it began.
        EXPECT_EQ(t.clock.sleeps, (std::vector<std::int64_t>{1000000, 1000000, 1000000}));
    }
}

// An app that ends every turn at once with nothing said (an empty text, or 408 as soon as it
// is asked) is asked at most once a second, not as fast as it answers; a turn that ran its
// course (the app waited out its time-out) is followed at once.
TEST(ListenFollow, TurnsThatEndAtOnceWithNothingSaidAreAskedForOnceASecond) {
    testing::HangGuard guard("listen --follow against an app that answers at once");
    TestContext t;
    FakeApp app;
    auto& script = app.on("POST", "/control/listen");
    for (int i = 0; i < 20; ++i)
        script.reply(408, R"({"error": {"message": "Nothing was said within 120 seconds"}})")
            .reply(200, R"({"text": "", "duration_seconds": 0})");
    script.reply(408, R"({"error": {"message": "Nothing was said within 120 seconds"}})")
        .meanwhile([&] { t.clock.seconds += 120; });
    script.reply(200, R"({"text": "At last.", "duration_seconds": 1})");
    const double start = t.clock.seconds;
    auto result = t.run({"listen", "--follow", "--count", "1", "-q"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "At last.\n");
    const auto requests = app.requestsTo("/control/listen").size();
    ASSERT_EQ(requests, 42u);
    // 40 waits of a second, and the 120 seconds of the turn that waited out its time-out.
    EXPECT_GE(t.clock.seconds - start, 40.0 + 120.0);
    EXPECT_EQ(t.clock.sleeps, std::vector<std::int64_t>(40, 1000000));
}

TEST(ListenFollow, WaitsForTheAppToComeBackWhenItQuitsDuringATurn) {
    testing::HangGuard guard("ListenFollow.WaitsForTheAppToComeBackWhenItQuitsDuringATurn");
    TestContext t;
    const std::string socket = t.root.file("app.sock");
    auto first = std::make_unique<FakeApp>(socket);
    first->on("POST", "/control/listen")
        .reply(200, R"({"text": "Before.", "duration_seconds": 1})")
        .close()
        .thenStop();
    std::unique_ptr<FakeApp> later;
    t.clock.onSleep = [&](std::size_t sleeps) {
        // Back on the third try.
        if (sleeps != 2) return;
        later = std::make_unique<FakeApp>(socket);
        later->on("POST", "/control/listen")
            .reply(200, R"({"text": "After.", "duration_seconds": 1})");
    };
    auto result = t.run({"listen", "--follow", "--count", "2", "--socket", socket});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Before.\nAfter.\n");
    // One note however many tries it takes.
    EXPECT_EQ(result.err, kFollowing + "Waiting for Kestrova to start...\n");
    EXPECT_EQ(t.clock.sleeps, (std::vector<std::int64_t>{3000000, 3000000}));
    ASSERT_TRUE(later);
    EXPECT_EQ(first->requestsTo("/control/listen").size(), 2u);
    EXPECT_EQ(later->requestsTo("/control/listen").size(), 1u);
}

TEST(ListenFollow, NotesTheAppMissingOnceEachTimeItIsGone) {
    testing::HangGuard guard("ListenFollow.NotesTheAppMissingOnceEachTimeItIsGone");
    TestContext t;
    const std::string socket = t.root.file("app.sock");
    std::vector<std::unique_ptr<FakeApp>> apps;
    t.clock.onSleep = [&](std::size_t sleeps) {
        // An app that answers one turn and quits, then another.
        apps.push_back(std::make_unique<FakeApp>(socket));
        auto& script = apps.back()->on("POST", "/control/listen");
        if (sleeps == 1)
            script.reply(200, R"({"text": "Here.", "duration_seconds": 1})").thenStop();
        else
            script.reply(200, R"({"text": "Again.", "duration_seconds": 1})");
    };
    auto result = t.run({"listen", "--follow", "--socket", socket, "--count", "2"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Here.\nAgain.\n");
    EXPECT_EQ(result.err, kFollowing + "Waiting for Kestrova to start...\n" +
                              "Waiting for Kestrova to start...\n");
    EXPECT_EQ(apps.size(), 2u);
}

TEST(ListenFollow, AFailureThatIsNoAbsenceEndsIt) {
    testing::HangGuard guard("ListenFollow.AFailureThatIsNoAbsenceEndsIt");
    struct Row {
        const char* name;
        std::function<void(FakeApp::Script&)> script;
        int status;
        const char* err;
    } rows[] = {
        {"a refusal",
         [](FakeApp::Script& s) {
             s.reply(200, R"({"text": "One.", "duration_seconds": 1})")
                 .reply(409, R"({"error": {"message": "The app is busy with a dictation"}})");
         },
         1, "error: The app is busy with a dictation\n"},
        {"two turns cut short in a row",
         [](FakeApp::Script& s) {
             s.reply(200, R"({"text": "One.", "duration_seconds": 1})").close().close();
         },
         1, "error: Kestrova closed the connection before it answered\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        row.script(app.on("POST", "/control/listen"));
        TestContext t;
        auto result = t.run({"listen", "--follow"}, app);
        EXPECT_EQ(result.status, row.status) << row.name;
        EXPECT_EQ(result.out, "One.\n") << row.name;
        EXPECT_EQ(result.err, kFollowing + row.err) << row.name;
    }
}

// A stop asked for from outside (a cancelled call) ends it between turns, as the signal
// would end the process.
TEST(ListenFollow, AStopAskedForEndsItBetweenTurns) {
    testing::HangGuard guard("ListenFollow.AStopAskedForEndsItBetweenTurns");
    TestContext t;
    t.clock.onSleep = [&](std::size_t sleeps) {
        if (sleeps == 2) t.stops.signal = SIGTERM;
    };
    auto result = t.run({"listen", "--follow", "--socket", t.root.file("none.sock")});
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.err, kFollowing + "Waiting for Kestrova to start...\n");
    EXPECT_EQ(t.clock.sleeps.size(), 2u);
}

// Another user's socket is no absence to wait out: nothing is sent and the run ends.
TEST(ListenFollow, AnotherUsersSocketEndsIt) {
    testing::HangGuard guard("ListenFollow.AnotherUsersSocketEndsIt");
    TestContext t;
    FakeApp app;
    // As root the fake app's socket is root's, which is trusted; then a child that is
    // nobody serves one. Otherwise the client is told this user is someone else.
    std::optional<testing::ForeignSocket> foreign;
    std::string socket = app.socketPath();
    auto server = static_cast<std::uint32_t>(::geteuid());
    if (testing::ForeignSocket::canServe()) {
        socket = foreign.emplace(t.root.file("foreign.sock")).path();
        server = testing::ForeignSocket::kNobody;
    } else {
        t.platform.uid += 1;
    }
    auto result = t.run({"listen", "--follow", "--socket", socket});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kFollowing + "error: The control socket at " + socket +
                              " is served by another user (uid " + std::to_string(server) +
                              "); nothing was sent\n");
    EXPECT_TRUE(app.requests().empty());
    EXPECT_TRUE(t.clock.sleeps.empty());
}

TEST(ListenFollow, CountNeedsFollowAndATurn) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"listen", "--count", "2"}, {"listen", "--follow", "--count", "0"}}) {
        TestContext t;
        auto result = t.run(args);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(args.size() == 3 ? "Error: --count needs --follow"
                                                   : "Error: --count must be at least 1"),
                  std::string::npos)
            << result.err;
    }
}

}  // namespace
}  // namespace kestrova

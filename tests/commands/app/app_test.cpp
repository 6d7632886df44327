/*
 * Runs the `app` commands against fake apps on sockets, with launches and sleeps recorded, and
 * checks how the tool finds the bundle it lies in. A start probes the status endpoint, launches
 * through /usr/bin/open when nothing answers, then probes again at half-second waits. A stop posts
 * a quit and probes until the socket is silent; a restart does the one after the other. Where the
 * launch callback brings up the fake app, that app lives on into the test's next run.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "commands/app/app.h"
#include "support/status_fixture.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::kStatus;
using testing::TestContext;

// Arguments for the macOS `open` tool: -g keeps the app in the background, -b finds it by bundle
// identifier wherever it is installed.
const std::vector<std::string> kByIdentifier{"-g", "-b", "com.kestrova.app"};

std::string infoPlist(const std::string& identifier) {
    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>Kestrova</string>
	<key>CFBundleIdentifier</key>
	<string>)";
    const std::string tail = R"(</string>
</dict>
</plist>
)";
    return head + identifier + tail;
}

// Lays out <root>/<app>/<contents>/<macOS>/kestrova with an Info.plist naming `identifier`,
// and points the platform's executable path at a link to that tool, as a command link
// would. Returns the bundle directory.
std::string installToolInBundle(TestContext& t, const std::string& identifier,
                                const std::string& app = "Kestrova.app",
                                const std::string& contents = "Contents",
                                const std::string& macOS = "MacOS") {
    fs::path bundle = fs::path(t.root.path()) / "Applications" / app;
    fs::create_directories(bundle / contents / macOS);
    std::ofstream(bundle / contents / "Info.plist") << infoPlist(identifier);
    std::ofstream(bundle / contents / macOS / "kestrova") << "tool";
    fs::create_directories(t.root.file("bin"));
    // create_symlink throws if the link already exists, so a context can take one bundle.
    fs::create_symlink(bundle / contents / macOS / "kestrova", t.root.file("bin/kestrova"));
    t.platform.executable = t.root.file("bin/kestrova");
    // The temporary directory may itself lie behind a link, as /tmp does on macOS. The lookup is
    // expected to give a resolved path, so this one is resolved too.
    return fs::canonical(bundle).string();
}

// A launch starts `app` on `socket`, answering the status endpoint as a started app does.
void launchStartsApp(TestContext& t, const std::string& socket, std::optional<FakeApp>& app) {
    // `app` is captured by reference and must outlive the launches. emplace destroys an earlier
    // fake app before making the new one, whose script starts with the status reply alone, so a
    // quit reply must be set again after each launch. The 0 returned is the exit status of a
    // launch that worked.
    t.platform.onLaunch = [socket, &app](const testing::LaunchCall&) {
        app.emplace(socket);
        app->on("GET", "/control/status").reply(200, kStatus);
        return 0;
    };
}

TEST(EnclosingAppBundle, FindsTheBundleThroughALink) {
    TestContext t;
    std::string bundle = installToolInBundle(t, "com.kestrova.app");
    EXPECT_EQ(AppCommand::enclosingAppBundle(t.platform, t.files), bundle);
}

TEST(EnclosingAppBundle, RejectsAnythingButTheExactLayoutAndIdentifier) {
    // Each row departs from the accepted layout in one part. Differences in case must count even
    // where the file system ignores case.
    struct Row {
        const char* name;
        std::string identifier, app, contents, macOS;
    } rows[] = {
        {"another app", "com.example.other", "Kestrova.app", "Contents", "MacOS"},
        {"identifier in another case", "com.Kestrova.app", "Kestrova.app", "Contents", "MacOS"},
        {"macos in lower case", "com.kestrova.app", "Kestrova.app", "Contents", "macos"},
        {"contents in lower case", "com.kestrova.app", "Kestrova.app", "contents", "MacOS"},
        {"not an .app", "com.kestrova.app", "Kestrova.App", "Contents", "MacOS"},
    };
    for (const auto& row : rows) {
        TestContext t;
        installToolInBundle(t, row.identifier, row.app, row.contents, row.macOS);
        EXPECT_EQ(AppCommand::enclosingAppBundle(t.platform, t.files), std::nullopt) << row.name;
    }

    // A development build; a bundle whose Info.plist is not a property list, or is missing.
    TestContext plain;
    EXPECT_EQ(AppCommand::enclosingAppBundle(plain.platform, plain.files), std::nullopt);
    installToolInBundle(plain, "com.kestrova.app");
    const std::string info = plain.root.file("Applications/Kestrova.app/Contents/Info.plist");
    // The identifier is there, but as plain text, so a mere search for it in the file would
    // wrongly accept this bundle.
    std::ofstream(info) << "CFBundleIdentifier = com.kestrova.app";
    EXPECT_EQ(AppCommand::enclosingAppBundle(plain.platform, plain.files), std::nullopt);
    fs::remove(info);
    EXPECT_EQ(AppCommand::enclosingAppBundle(plain.platform, plain.files), std::nullopt);
}

TEST(AppStart, AnAppThatAnswersIsNotLaunchedAgain) {
    FakeApp app;
    app.on("GET", "/control/status").reply(500, "busy");  // any reply means running
    TestContext t;
    // The 500 carries no usable status, but something answered, and that is enough here. The line
    // is printed in spite of -q.
    auto result = t.run({"app", "start", "-q"}, app);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Kestrova is already running\n");
    EXPECT_TRUE(t.platform.launches.empty());
    EXPECT_EQ(app.requests()[0].raw,
              "GET /control/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST(AppStart, LaunchesTheEnclosingBundleOrElseByIdentifier) {
    for (bool inBundle : {true, false}) {
        TestContext t;
        std::optional<std::string> bundle;
        if (inBundle) bundle = installToolInBundle(t, "com.kestrova.app");
        std::string socket = t.root.file("control.sock");
        std::optional<FakeApp> app;
        // Nothing listens on the socket yet, so the first probe fails and the launch follows. The
        // fake app is up before the launch returns, so the next probe succeeds and no sleep is
        // recorded.
        launchStartsApp(t, socket, app);
        auto result = t.run({"app", "start", "--socket", socket});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Kestrova 1.6.2 started \u2014 Ready\n");
        ASSERT_EQ(t.platform.launches.size(), 1u);
        EXPECT_EQ(t.platform.launches[0].program, "/usr/bin/open");
        const std::vector<std::string> expected =
            inBundle ? std::vector<std::string>{"-g", *bundle} : kByIdentifier;
        EXPECT_EQ(t.platform.launches[0].args, expected);
        EXPECT_TRUE(t.clock.sleeps.empty());
    }
}

TEST(AppStart, WaitsSixtyProbesForTheSocket) {
    // Nothing answers until the 60th probe after the launch.
    FakeApp app;
    auto& status = app.on("GET", "/control/status");
    // One close is for the probe before the launch, 59 are for the probes after it; the 60th is
    // answered.
    for (int i = 0; i < 1 + 59; ++i) status.close();
    status.reply(200, kStatus);
    TestContext t;
    auto result = t.run({"app", "start"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Kestrova 1.6.2 started \u2014 Ready\n");
    // 59 waits of 500,000 microseconds lie between the 60 probes. The requests come to 62: one
    // before the launch, the 60 probes, and one more once the app has answered, for which the last
    // scripted reply serves again.
    EXPECT_EQ(t.clock.sleeps, std::vector<std::int64_t>(59, 500'000));
    EXPECT_EQ(app.requestsTo("/control/status").size(), 1u + 60u + 1u);
}

TEST(AppStart, GivesUpAfterThirtySeconds) {
    TestContext t;
    auto result = t.run({"app", "start", "--socket", t.root.file("nothing.sock")});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: App launched but the control socket never came up\n");
    // 60 waits of half a second make the 30 seconds, one wait more than when the 60th probe
    // succeeds.
    EXPECT_EQ(t.clock.sleeps, std::vector<std::int64_t>(60, 500'000));
    EXPECT_EQ(t.platform.launches.size(), 1u);
}

TEST(AppStart, LaunchFailures) {
    TestContext t;
    const std::string socket = t.root.file("nothing.sock");
    // A nonzero exit means the launch itself failed, so the command gives up without waiting for a
    // socket.
    t.platform.onLaunch = [](const testing::LaunchCall&) { return 1; };
    auto refused = t.run({"app", "start", "--socket", socket});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "error: Could not launch Kestrova \u2014 is the app installed?\n");
    EXPECT_TRUE(t.clock.sleeps.empty());

    // Here the program cannot be run at all. The exception comes out under a capital `Error:`, and
    // what follows its message is the system's own text, so the start alone is compared.
    t.platform.onLaunch = [](const testing::LaunchCall&) -> int {
        throw std::system_error(ENOENT, std::generic_category(), "Could not run /usr/bin/open");
    };
    auto missing = t.run({"app", "start", "--socket", socket});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("Error: Could not run /usr/bin/open", 0), 0u) << missing.err;
}

TEST(AppStart, AStatusThatDoesNotDecodeAfterTheLaunchFails) {
    FakeApp app;
    // The close makes the app look stopped, so a launch follows. The next reply shows that the
    // socket is up, but its JSON is not a complete status.
    app.on("GET", "/control/status").close().reply(200, R"({"app_version": "1.6.2"})");
    TestContext t;
    auto result = t.run({"app", "start"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: Could not decode status response\n");
}

TEST(AppStop, QuitsAndWaitsUntilTheSocketIsSilent) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, kStatus);
    // thenStop silences the app after the quit reply, so the first probe already finds nothing and
    // no wait is recorded.
    app.on("POST", "/control/quit").reply(200, R"({"ok": true})").thenStop();
    TestContext t;
    auto result = t.run({"app", "stop", "-q"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Kestrova stopped\n");
    auto quits = app.requestsTo("/control/quit");
    ASSERT_EQ(quits.size(), 1u);
    EXPECT_EQ(quits[0].raw,
              "POST /control/quit HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(t.clock.sleeps.empty());
}

TEST(AppStop, AnAppThatKeepsAnsweringFailsAfterTenSeconds) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, kStatus);
    app.on("POST", "/control/quit").reply(200, R"({"ok": true})");
    TestContext t;
    auto result = t.run({"app", "stop"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: App did not exit within 10s\n");
    // 20 waits of half a second make the ten seconds; of the 21 status requests, one came before
    // the quit.
    EXPECT_EQ(t.clock.sleeps, std::vector<std::int64_t>(20, 500'000));
    EXPECT_EQ(app.requestsTo("/control/status").size(), 1u + 20u);
}

TEST(AppStop, QuitFailures) {
    struct Row {
        const char* name;
        std::function<void(FakeApp::Script&)> quit;
        std::string err;
        // A refusal (403) exits with 3, the server error with 1. `oops` holds no message to pass
        // on, so the HTTP status is named instead.
        int exitCode;
    } rows[] = {
        {"refused", [](auto& s) { s.reply(403, R"({"error": {"message": "Not allowed"}})"); },
         "error: Not allowed\n", 3},
        {"app error", [](auto& s) { s.reply(500, "oops"); },
         "error: Request failed with HTTP 500\n", 1},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/status").reply(200, kStatus);
        row.quit(app.on("POST", "/control/quit"));
        TestContext t;
        auto result = t.run({"app", "stop"}, app);
        EXPECT_EQ(result.status, row.exitCode) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_TRUE(t.clock.sleeps.empty()) << row.name;
    }

    FakeApp hangsUp;
    hangsUp.on("GET", "/control/status").reply(200, kStatus);
    hangsUp.on("POST", "/control/quit").close();
    TestContext t;
    auto result = t.run({"app", "stop"}, hangsUp);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind("error: ", 0), 0u);
    EXPECT_EQ(result.out, "");
}

TEST(AppRestart, StopsThenStarts) {
    TestContext t;
    std::string socket = t.root.file("control.sock");
    std::optional<FakeApp> app;
    launchStartsApp(t, socket, app);
    // Nothing runs yet. The stop half reports that without failing, so the start half still
    // follows.
    auto down = t.run({"app", "restart", "--socket", socket});
    EXPECT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(down.out, "Kestrova is not running\nKestrova 1.6.2 started \u2014 Ready\n");

    // `app` has a value because the first run launched it. The second launch will replace this
    // fake app with a new one.
    app->on("POST", "/control/quit").reply(200, R"({"ok": true})").thenStop();
    auto up = t.run({"app", "restart", "--socket", socket});
    EXPECT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(up.out, "Kestrova stopped\nKestrova 1.6.2 started \u2014 Ready\n");
    EXPECT_EQ(t.platform.launches.size(), 2u);
}

TEST(AppJSON, EachCommandPrintsTheStateItLeavesTheAppIn) {
    constexpr const char* kRunning =
        "{\n  \"pid\" : 7,\n  \"running\" : true,\n  \"version\" : \"1.6.2\"\n}\n";
    constexpr const char* kStopped = "{\n  \"running\" : false\n}\n";
    TestContext t;
    std::string socket = t.root.file("control.sock");
    std::optional<FakeApp> app;
    launchStartsApp(t, socket, app);
    // The rows run in order, each from the state the last one left. Launches come from the second
    // row, where nothing runs, and the fifth, after the stop in the fourth; the third finds the
    // app running. These are the two launches counted below.
    struct Row {
        std::vector<std::string> args;
        const char* out;
    } rows[] = {
        {{"app", "stop"}, kStopped},     // not running: nothing to stop
        {{"app", "restart"}, kRunning},  // launched
        {{"app", "start"}, kRunning},    // already running: its status says what it is
        {{"app", "stop"}, kStopped},    {{"app", "start"}, kRunning},
    };
    for (auto row : rows) {
        // The first stop comes before any launch, while `app` is still empty. The later one needs
        // its quit reply set on the fake app that the last launch made.
        if (app && row.args[1] == "stop")
            app->on("POST", "/control/quit").reply(200, R"({"ok": true})").thenStop();
        row.args.insert(row.args.end(), {"--json", "--socket", socket});
        auto result = t.run(row.args);
        EXPECT_EQ(result.status, 0) << row.args[1] << ": " << result.err;
        EXPECT_EQ(result.out, row.out) << row.args[1];
        EXPECT_EQ(result.err, "") << row.args[1];
    }
    EXPECT_EQ(t.platform.launches.size(), 2u);

    // An app that answers but gives no status cannot be described: that fails.
    FakeApp busy;
    busy.on("GET", "/control/status").reply(500, R"({"error": {"message": "Busy"}})");
    // Without --json a 500 counts as already running and succeeds; here the output needs the
    // version and pid, which it does not give.
    auto failed = t.run({"app", "start", "--json"}, busy);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "error: Busy\n");
}

TEST(AppRestart, NothingIsLaunchedWhenTheQuitFails) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, kStatus);
    app.on("POST", "/control/quit").reply(500, "oops");
    TestContext t;
    // After a failed quit the old app still answers, so the start half must not run.
    auto result = t.run({"app", "restart"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: Request failed with HTTP 500\n");
    EXPECT_TRUE(t.platform.launches.empty());
}

// Nothing listens on this socket, so the state asked for is already reached: exit status 0, and
// the notice goes to standard output.
TEST(AppStop, NotRunningIsNotAnError) {
    TestContext t;
    auto result = t.run({"app", "stop", "--socket", t.root.file("nothing.sock")});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "Kestrova is not running\n");
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace kestrova

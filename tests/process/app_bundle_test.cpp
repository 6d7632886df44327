// The app's life cycle as a user runs it from the bundle in the build tree, on the default
// socket path of a private home directory.
#include <gtest/gtest.h>

#include "support/fake_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

const std::string kTool = KESTROVA_BINARY;

#if defined(KESTROVA_APP_BUNDLE)

const std::string kBundledTool = std::string(KESTROVA_APP_BUNDLE) + "/Contents/MacOS/kestrova";

// Stops an app the test left running, whatever happened in between.
struct StopOnExit {
    std::vector<std::string> environment;
    ~StopOnExit() { runProcess(kBundledTool, {"app", "stop"}, {}, environment); }
};

TEST(AppBundle, StartStatusRestartStop) {
    // On macOS the system launcher would start the bundle, outside this test's home.
    if (!kOnLinux) GTEST_SKIP() << "checks how Linux starts a bundle";
    TempDir home;
    const std::vector<std::string> environment{"HOME=" + home.path()};
    StopOnExit guard{environment};

    auto start = runProcess(kBundledTool, {"app", "start"}, {}, environment);
    ASSERT_EQ(start.status, 0) << start.err;
    EXPECT_EQ(start.out, "Kestrova 1.6.2 started \u2014 Ready\n");
    EXPECT_TRUE(waitForSocket(home.path() + "/.local/share/Kestrova/control.sock", 10));

    auto status = runProcess(kTool, {"status"}, {}, environment);
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_EQ(status.out.rfind("Kestrova 1.6.2 (pid ", 0), 0u) << status.out;

    auto again = runProcess(kBundledTool, {"app", "start"}, {}, environment);
    EXPECT_EQ(again.out, "Kestrova is already running\n");

    auto restart = runProcess(kBundledTool, {"app", "restart"}, {}, environment);
    EXPECT_EQ(restart.status, 0) << restart.err;
    EXPECT_EQ(restart.out, "Kestrova stopped\nKestrova 1.6.2 started \u2014 Ready\n");

    auto stop = runProcess(kBundledTool, {"app", "stop"}, {}, environment);
    EXPECT_EQ(stop.status, 0) << stop.err;
    EXPECT_EQ(stop.out, "Kestrova stopped\n");

    auto gone = runProcess(kTool, {"status"}, {}, environment);
    EXPECT_EQ(gone.status, 2);
}

#endif

TEST(AppBundle, OutsideABundleThereIsNoAppToLaunch) {
    // On macOS this asks the system launcher for the installed app, which may be there.
    if (!kOnLinux) GTEST_SKIP() << "checks that Linux has no launcher for the app";
    TempDir home;
    auto start = runProcess(kTool, {"app", "start"}, {}, {"HOME=" + home.path()});
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.out, "");
    EXPECT_EQ(start.err, "error: Could not launch Kestrova \u2014 is the app installed?\n");
}

}  // namespace
}  // namespace kestrova::testing

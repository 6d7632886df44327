// The built executables as a user runs them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <sstream>

#include "support/fake_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

// Runs the built command-line tool as a child process and checks its exit status, standard output
// and standard error. The first tests need no running app: they cover the version, usage errors,
// how help wraps, and which socket path the tool names when nothing answers. The last one starts
// the simulator on a socket in a temporary directory, waits for it, then queries it through the
// tool in text and JSON form.
const std::string kTool = KESTROVA_BINARY;
const std::string kSim = KESTROVA_SIM_BINARY;

TEST(Binary, VersionHelpAndUsageStatuses) {
    auto version = runProcess(kTool, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "0.2.0\n");

    auto help = runProcess(kTool, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("USAGE: kestrova"), std::string::npos);
    EXPECT_EQ(help.err, "");

    auto usage = runProcess(kTool, {"status", "--no-such-option"});
    EXPECT_EQ(usage.status, 64);
    EXPECT_EQ(usage.out, "");
    // A result of 0 from rfind with start position 0 means the text begins with this prefix; the
    // rest of the message is left open.
    EXPECT_EQ(usage.err.rfind("Error: ", 0), 0u);
}

TEST(Binary, HelpFitsTheTerminalItIsShownOn) {
    // script(1) gives the tool a terminal of 50 columns; through a pipe it keeps to 80.
    const std::string script = "/usr/bin/script";
    ASSERT_EQ(::access(script.c_str(), X_OK), 0) << "script(1) is missing";
    const std::vector<std::string> env{"PATH=/usr/bin:/bin", "TERM=dumb"};
    // The -e flag makes script(1) return the command's own exit status, so the assertion below
    // covers the tool and not just script(1).
    auto narrow = runProcess(
        script, {"-qec", "stty cols 50; '" + kTool + "' transcribe --help", "/dev/null"}, {}, env);
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    auto piped = runProcess(kTool, {"transcribe", "--help"}, {}, env);
    std::size_t widest = 0, widestPiped = 0;
    for (auto [text, most] : {std::pair{&narrow.out, &widest}, {&piped.out, &widestPiped}}) {
        std::stringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            // A terminal ends lines with \r\n, and getline strips only the \n. Left in, the \r
            // would make a full 50-column line count as 51.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            *most = std::max(*most, line.size());
        }
    }
    EXPECT_LE(widest, 50u) << narrow.out;
    // The lower bound shows that help fills the 50 columns instead of wrapping at some smaller
    // fixed width.
    EXPECT_GT(widest, 40u) << narrow.out;
    EXPECT_GT(widestPiped, 50u);
    EXPECT_LE(widestPiped, 80u);
}

TEST(Binary, NamesTheDefaultSocketWhenNoAppRuns) {
    if (!kOnLinux) GTEST_SKIP() << "checks Linux's default socket path";
    TempDir home;
    auto result = runProcess(kTool, {"status"}, {}, {"HOME=" + home.path()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "error: Kestrova is not running (no control socket at " + home.path() +
                  "/.local/share/Kestrova/control.sock). Start it with: kestrova app start\n");

    auto xdg = runProcess(kTool, {"status"}, {},
                          {"HOME=" + home.path(), "XDG_DATA_HOME=" + home.file("data")});
    EXPECT_NE(xdg.err.find(home.file("data") + "/Kestrova/control.sock"), std::string::npos);
    // A relative XDG_DATA_HOME is ignored, and the path falls back to the one under HOME.
    auto relative =
        runProcess(kTool, {"status"}, {}, {"HOME=" + home.path(), "XDG_DATA_HOME=data"});
    EXPECT_NE(relative.err.find(home.path() + "/.local/share/Kestrova/control.sock"),
              std::string::npos);
}

TEST(Binary, StatusAgainstTheSimulatedApp) {
    TempDir dir;
    std::string socket = dir.file("control.sock");
    // Declared after dir, so it is destroyed before the directory that holds its socket.
    BackgroundProcess sim(kSim, {"--socket", socket});
    ASSERT_TRUE(waitForSocket(socket, 60));

    auto text = runProcess(kTool, {"status", "--socket", socket});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Kestrova ", 0), 0u) << text.out;
    // The newlines on both sides make this match a whole line.
    EXPECT_NE(text.out.find("\n  api server: stopped\n"), std::string::npos) << text.out;

    auto json = runProcess(kTool, {"status", "--json", "--socket", socket});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out.rfind("{\n  \"app_version\" : ", 0), 0u) << json.out;
}

}  // namespace
}  // namespace kestrova::testing

// Installs against the simulated app as a user meets them: a damaged model repaired, an
// install under way followed again, and a wait ended by Ctrl-C on terminals of three widths.
#include <gtest/gtest.h>

#include <csignal>
#include <utility>

#include "support/pseudo_terminal.h"
#include "support/simulated_app.h"
#include "text/unicode.h"

namespace kestrova::testing {
namespace {

const std::string kTool = KESTROVA_BINARY;
const std::string kSim = KESTROVA_SIM_BINARY;

TEST(InstallsAgainstTheSimulatedApp, ADamagedModelIsRepairedByDownloadingItAgain) {
    // The tool's own directory on PATH, so doctor finds this program as `kestrova`.
    SimulatedApp app(kTool, kSim);
    ASSERT_TRUE(app.serving());
    auto tool = [&](std::vector<std::string> args) { return app.tool(std::move(args)); };
    // Chosen as the app allows, with the way to mend it.
    auto chosen = tool({"models", "use", "whisper-medium", "-q"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err,
              "warning: whisper-medium is damaged; run: kestrova models download whisper-medium\n");

    auto damaged = tool({"models", "verify", "whisper-medium", "-q"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(contains(damaged.out, "whisper-medium: damaged\n")) << damaged.out;
    auto sick = tool({"doctor"});
    EXPECT_EQ(sick.status, 1);
    EXPECT_TRUE(contains(sick.out, "run: kestrova models download whisper-medium\n")) << sick.out;

    auto repair = tool({"models", "download", "whisper-medium"});
    EXPECT_EQ(repair.status, 0) << repair.err;
    EXPECT_EQ(repair.out, "Downloaded whisper-medium\n");

    auto whole = tool({"models", "verify", "whisper-medium", "-q"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_EQ(whole.out, "whisper-medium: verified (6 files)\n");
    auto healthy = tool({"doctor"});
    EXPECT_EQ(healthy.status, 0) << healthy.out;
    EXPECT_EQ(tool({"models", "download", "whisper-medium"}).out,
              "whisper-medium is already downloaded\n");
}

// The pieces a terminal shows of a line redrawn in place: the text between carriage
// returns, line ends taken off.
std::vector<std::string> drawnPieces(const std::string& shown) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t end; (end = shown.find('\r', start)) != std::string::npos; start = end + 1)
        pieces.push_back(shown.substr(start, end - start));
    pieces.push_back(shown.substr(start));
    for (auto& piece : pieces)
        if (!piece.empty() && piece.front() == '\n') piece.erase(0, 1);
    return pieces;
}

TEST(InstallsAgainstTheSimulatedApp, CtrlCEndsTheWaitNotTheInstallWhichIsFollowedAgain) {
    // Installs that outlast the test, so nothing depends on how fast it runs.
    SimulatedApp app(kTool, kSim, {"--models", "3", "--install-seconds", "600"});
    ASSERT_TRUE(app.serving());
    struct Row {
        unsigned short columns;
        std::string model;
        std::string part;  // of the line this width shows
    } rows[] = {
        // The bar at its fewest cells leaves the status whole.
        {40, "generated-model-1", "%  Downloading"},
        // The bar gives up cells before the time left is dropped.
        {80, "generated-model-2", " left"},
        {200, "generated-model-3", " left"},
    };
    for (const auto& row : rows) {
        const std::string note = "The download goes on in the app; `kestrova models download " +
                                 row.model + "` follows it again.\r\n";
        // Started here, then followed again by a second run: the same bar, the same Ctrl-C.
        for (const char* run : {"started", "followed"}) {
            TerminalProcess wait(kTool, {"models", "download", row.model, "--socket", app.socket()},
                                 row.columns);
            ASSERT_TRUE(wait.waitForOutput("%", 30)) << run << ": " << wait.output();
            wait.type("\x03");
            EXPECT_EQ(wait.wait(30), 128 + SIGINT) << run << ": " << wait.output();
            const std::string shown = wait.output();
            ASSERT_GE(shown.size(), note.size()) << shown;
            EXPECT_EQ(shown.substr(shown.size() - note.size()), note) << run << ": " << shown;
            EXPECT_TRUE(contains(shown, row.part)) << row.columns << ": " << shown;
            EXPECT_FALSE(contains(shown, "error")) << shown;
            // Never as wide as the terminal, so it never wraps, even with the "^C" the
            // terminal shows after it; and all of that is blanked before the note.
            const auto pieces = drawnPieces(shown.substr(0, shown.size() - note.size()));
            ASSERT_GE(pieces.size(), 3u) << shown;
            std::size_t widest = 0;
            for (const auto& piece : pieces) {
                EXPECT_LT(text::displayWidth(piece), row.columns) << row.columns << ": " << piece;
                if (piece.find_first_not_of(' ') != std::string::npos)
                    widest = std::max(widest, text::displayWidth(piece));
            }
            EXPECT_EQ(pieces[pieces.size() - 2], std::string(widest, ' ')) << shown;
        }
        auto list = app.tool({"models"});
        EXPECT_TRUE(contains(list.out, "\ndownloading " + row.model + " \u2014 ")) << list.out;
    }
}

}  // namespace
}  // namespace kestrova::testing

// The generated completion scripts in the real shells: what each offers at points of a
// command line, for a tree with every shape and for the built tool's own tree.
#include <gtest/gtest.h>

#include "cli/completion_script.h"
#include "cli/root_command.h"
#include "support/sample_tree.h"
#include "support/shell_completion.h"

namespace kestrova::testing {
namespace {

using Words = std::vector<std::string>;

struct Point {
    std::string line;
    Words offers;
};

// Where the three shells agree. Each line is completed at its end.
const std::vector<Point> kPoints = {
    {"kestrova ",
     {"app", "clean", "dictate", "help", "install-cli", "models", "status", "transcribe"}},
    {"kestrova mo", {"models"}},
    {"kestrova models ", {"cache", "download", "list"}},
    {"kestrova models d", {"download"}},
    {"kestrova models cache ", {"clear"}},
    {"kestrova app ", {"start", "stop"}},
    {"kestrova status --", {"--help", "--json", "--quiet", "--socket"}},
    {"kestrova models download --", {"--detach", "--help", "--json", "--quiet", "--socket"}},
    {"kestrova models cache clear --j", {"--json"}},
    {"kestrova transcribe talk.m4a --format srt --m", {"--model"}},
    {"kestrova transcribe --format ", {"json", "srt", "text", "verbose_json"}},
    {"kestrova transcribe --format=v", {"verbose_json"}},
    {"kestrova dictate ", {"cancel", "start", "stop", "toggle"}},
    {"kestrova dictate t", {"toggle"}},
    {"kestrova --generate-completion-script ", {"bash", "fish", "zsh"}},
    {"kestrova transcribe ", {"notes.txt", "talk.m4a"}},
    {"kestrova transcribe t", {"talk.m4a"}},
    {"kestrova status --socket ", {"notes.txt", "talk.m4a"}},
    {"kestrova status --socket n", {"notes.txt"}},
    // help takes the names of a subcommand, level by level.
    {"kestrova help ",
     {"app", "clean", "dictate", "help", "install-cli", "models", "status", "transcribe"}},
    {"kestrova help mo", {"models"}},
    {"kestrova help models ", {"cache", "download", "list"}},
    {"kestrova help models cache ", {"clear"}},
    {"kestrova help status ", {}},
};

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* shell : {"bash", "zsh", "fish"})
            ASSERT_NE(programOnPath(shell), "") << shell << " is missing: run scripts/setup";
    }
    ShellScene scene;
};

TEST_F(Completion, BashOffersWhatTheTreeAllows) {
    auto root = sampleTree();
    writeFile(scene.dir.file("kestrova.bash"), cli::bashCompletionScript(*root));
    const std::string setup = "source " + scene.dir.file("kestrova.bash");
    for (const auto& point : kPoints)
        EXPECT_EQ(bashOffers(scene, setup, point.line), point.offers) << "[" << point.line << "]";
    // Options a group hands to its default subcommand; a value after --socket=.
    EXPECT_EQ(bashOffers(scene, setup, "kestrova models --d"), Words{"--downloaded"});
    EXPECT_EQ(bashOffers(scene, setup, "kestrova status --socket=t"), Words{"talk.m4a"});
    // Past the last argument, and words with no completion, offer nothing.
    EXPECT_EQ(bashOffers(scene, setup, "kestrova dictate start "), Words{});
    EXPECT_EQ(bashOffers(scene, setup, "kestrova transcribe --model "), Words{});
}

TEST_F(Completion, BashWithoutBashCompletionOffersTheSame) {
    auto root = sampleTree();
    writeFile(scene.dir.file("kestrova.bash"), cli::bashCompletionScript(*root));
    const std::string setup = "source " + scene.dir.file("kestrova.bash");
    for (const auto& point : kPoints)
        EXPECT_EQ(bashOffers(scene, setup, point.line, false), point.offers)
            << "[" << point.line << "]";
    EXPECT_EQ(bashOffers(scene, setup, "kestrova status --socket=t", false), Words{"talk.m4a"});
    EXPECT_EQ(bashOffers(scene, setup, "kestrova transcribe --format=", false),
              (Words{"json", "srt", "text", "verbose_json"}));
}

TEST_F(Completion, BashKeepsAFileNameWithBlanksWhole) {
    auto root = sampleTree();
    writeFile(scene.dir.file("kestrova.bash"), cli::bashCompletionScript(*root));
    writeFile(scene.files + "/my talk.m4a", "");
    const std::string setup = "source " + scene.dir.file("kestrova.bash");
    // Without bash-completion the script takes the quotes and backslashes off the word
    // itself. (bash-completion leaves that to readline, which a bash run for a test has
    // not got, so only a plain word is asked of it.)
    for (const std::string line :
         {"kestrova transcribe my", "kestrova transcribe my\\ t", "kestrova transcribe 'my t",
          "kestrova transcribe \"my", "kestrova status --socket m", "kestrova status --socket=my"})
        EXPECT_EQ(bashOffers(scene, setup, line, false), Words{"my talk.m4a"})
            << "[" << line << "]";
    EXPECT_EQ(bashOffers(scene, setup, "kestrova transcribe my"), Words{"my talk.m4a"});
}

TEST(BashScript, IsCleanForShellcheck) {
    const std::string shellcheck = programOnPath("shellcheck");
    if (shellcheck.empty())
        GTEST_SKIP() << "shellcheck is not installed (scripts/setup installs it)";
    TempDir dir;
    std::vector<std::unique_ptr<cli::Command>> roots;
    roots.push_back(sampleTree());
    roots.push_back(makeRootCommand());
    for (const auto& root : roots) {
        writeFile(dir.file("kestrova.bash"), cli::bashCompletionScript(*root));
        auto checked = runProcess(shellcheck, {"--shell=bash", dir.file("kestrova.bash")});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out, "");
    }
}

TEST_F(Completion, ZshOffersWhatTheTreeAllows) {
    auto root = sampleTree();
    writeFile(scene.dir.file("_kestrova"), cli::zshCompletionScript(*root));
    std::vector<std::string> lines;
    for (const auto& point : kPoints) lines.push_back(point.line);
    auto offers = zshOffers(scene, scene.dir.path(), lines);
    for (std::size_t i = 0; i < kPoints.size(); ++i)
        EXPECT_EQ(offers[i], kPoints[i].offers) << "[" << kPoints[i].line << "]";
    // After a word for the default subcommand, its options; an option used once is not
    // offered again.
    EXPECT_EQ(zshOffers(scene, scene.dir.path(), "kestrova models --json --"),
              (Words{"--downloaded", "--help", "--quiet", "--socket"}));
}

TEST_F(Completion, FishOffersWhatTheTreeAllows) {
    auto root = sampleTree();
    writeFile(scene.dir.file("kestrova.fish"), cli::fishCompletionScript(*root));
    const std::string setup = "source " + scene.dir.file("kestrova.fish");
    for (const auto& point : kPoints)
        EXPECT_EQ(fishOffers(scene, setup, point.line), point.offers) << "[" << point.line << "]";
    EXPECT_EQ(fishOffers(scene, setup, "kestrova models --d"), Words{"--downloaded"});
    EXPECT_EQ(fishOffers(scene, setup, "kestrova dictate start "), Words{});
    EXPECT_EQ(fishOffers(scene, setup, "kestrova transcribe --model "), Words{});
}

}  // namespace
}  // namespace kestrova::testing

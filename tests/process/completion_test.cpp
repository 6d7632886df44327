// The generated completion scripts in the real shells: what each offers at points of a
// command line, for a tree with every shape and for the built tool's own tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "cli/completion_script.h"
#include "commands/commands.h"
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

constexpr InteractiveShell kInteractiveShells[] = {InteractiveShell::bash,
                                                   InteractiveShell::bashWithBashCompletion,
                                                   InteractiveShell::zsh, InteractiveShell::fish};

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

TEST_F(Completion, EachShellOffersOnlyDirectoriesForADirectory) {
    auto root = sampleTree(true);
    std::filesystem::create_directory(scene.files + "/subs");
    std::filesystem::create_directory(scene.files + "/tapes");
    writeFile(scene.dir.file("kestrova.bash"), cli::bashCompletionScript(*root));
    writeFile(scene.dir.file("_kestrova"), cli::zshCompletionScript(*root));
    writeFile(scene.dir.file("kestrova.fish"), cli::fishCompletionScript(*root));
    const std::string bash = "source " + scene.dir.file("kestrova.bash");
    const std::string fish = "source " + scene.dir.file("kestrova.fish");
    for (const std::string line :
         {"kestrova transcribe --output-dir ",
          "kestrova transcribe talk.m4a --output-dir=", "kestrova transcribe --output-dir t"}) {
        // The files beside them (talk.m4a, notes.txt) are not offered.
        const Words expected = line.back() == 't' ? Words{"tapes"} : Words{"subs", "tapes"};
        EXPECT_EQ(bashOffers(scene, bash, line), expected) << "[" << line << "]";
        EXPECT_EQ(bashOffers(scene, bash, line, false), expected) << "[" << line << "]";
        EXPECT_EQ(zshOffers(scene, scene.dir.path(), line), expected) << "[" << line << "]";
        EXPECT_EQ(fishOffers(scene, fish, line), expected) << "[" << line << "]";
    }
}

// The built tool's own scripts, with the tool on the PATH as installed: what each shell
// offers for a model id or a preset name, which it asks the running tool for.
class ToolCompletion : public Completion {
protected:
    void SetUp() override {
        Completion::SetUp();
        auto root = makeRootCommand();
        writeFile(bashScript, cli::bashCompletionScript(*root));
        writeFile(zshScript, cli::zshCompletionScript(*root));
        writeFile(fishScript, cli::fishCompletionScript(*root));
        // The tool on the PATH, as installed; the socket of the environment leads nowhere,
        // so what is offered comes from the socket on the line.
        scene.environment = {
            "PATH=" + std::filesystem::path(KESTROVA_BINARY).parent_path().string() + ":" +
                std::getenv("PATH"),
            "KESTROVA_SOCKET=" + scene.dir.file("nothing.sock")};
    }

    const std::string& scriptFor(InteractiveShell shell) const {
        return shell == InteractiveShell::zsh    ? zshScript
               : shell == InteractiveShell::fish ? fishScript
                                                 : bashScript;
    }

    std::string bashScript = scene.dir.file("kestrova.bash"),
                zshScript = scene.dir.file("_kestrova"),
                fishScript = scene.dir.file("kestrova.fish");
};

TEST_F(ToolCompletion, EachShellKnowsTheMCPServerAndFollowedTurns) {
    const std::vector<std::string> lines = {"kestrova mc",          "kestrova mcp --",
                                            "kestrova mcp co",      "kestrova mcp config cl",
                                            "kestrova listen --fo", "kestrova listen --follow --c"};
    const std::vector<Words> expected = {{"mcp"},      {"--help", "--socket"},
                                         {"config"},   {"claude-code", "claude-desktop"},
                                         {"--follow"}, {"--count"}};
    std::vector<Words> bash, plainBash, fish;
    for (const auto& line : lines) {
        bash.push_back(bashOffers(scene, "source " + bashScript, line));
        plainBash.push_back(bashOffers(scene, "source " + bashScript, line, false));
        fish.push_back(fishOffers(scene, "source " + fishScript, line));
    }
    EXPECT_EQ(bash, expected);
    EXPECT_EQ(plainBash, expected);
    EXPECT_EQ(fish, expected);
    EXPECT_EQ(zshOffers(scene, scene.dir.path(), lines), expected);
}

// Against the simulated app on a temporary socket.
class LiveCompletion : public ToolCompletion {
protected:
    void SetUp() override {
        ToolCompletion::SetUp();
        ASSERT_TRUE(waitForSocket(socket, 60)) << "the simulated app did not start";
    }

    // `line` with "@S@" standing for the simulated app's socket.
    std::string onSim(std::string line) const {
        if (auto at = line.find("@S@"); at != std::string::npos) line.replace(at, 3, socket);
        return line;
    }

    // What bash with and without bash-completion, zsh and fish offer at the end of each
    // line (on the simulated app), by shell.
    std::vector<std::pair<std::string, std::vector<Words>>> offers(std::vector<std::string> lines) {
        for (auto& line : lines) line = onSim(line);
        std::vector<std::pair<std::string, std::vector<Words>>> out{
            {"bash", {}}, {"bash without bash-completion", {}}, {"fish", {}}};
        for (const auto& line : lines) {
            out[0].second.push_back(bashOffers(scene, "source " + bashScript, line));
            out[1].second.push_back(bashOffers(scene, "source " + bashScript, line, false));
            out[2].second.push_back(fishOffers(scene, "source " + fishScript, line));
        }
        out.emplace_back("zsh", zshOffers(scene, scene.dir.path(), lines));
        return out;
    }

    std::string socket = scene.dir.file("sim.sock");
    BackgroundProcess sim{KESTROVA_SIM_BINARY, {"--socket", socket}};
};

// The simulated app's models, and its presets (with blanks and an apostrophe).
const Words kSimModels = {"apple-intelligence", "apple-speech",         "gemma-3-1b",
                          "moonshine-base",     "parakeet-tdt-0.6b-v3", "phi-3-mini",
                          "qwen3-4b",           "whisper-large-v2",     "whisper-large-v3-turbo",
                          "whisper-medium",     "whisper-small"};
const Words kSimPresets = {"Bullet points", "Clean up", "Formal", "Zo\u00eb's notes"};

TEST_F(LiveCompletion, EachShellOffersWhatTheAppHas) {
    const std::vector<Point> points = {
        {"kestrova models use --socket @S@ ", kSimModels},
        {"kestrova models use --socket @S@ whisper-l",
         {"whisper-large-v2", "whisper-large-v3-turbo"}},
        {"kestrova models download --socket @S@ ", {"moonshine-base", "qwen3-4b", "whisper-small"}},
        {"kestrova clean --socket @S@ --preset ", kSimPresets},
        {"kestrova clean --socket @S@ --preset=Bu", {"Bullet points"}},
        {"kestrova clean --socket @S@ --model apple-", {"apple-intelligence"}},
        {"kestrova transcribe --socket=@S@ talk.m4a --model apple-", {"apple-speech"}},
        // Nothing answers on the socket of the environment.
        {"kestrova models use ", {}},
        {"kestrova clean --preset ", {}},
    };
    std::vector<std::string> lines;
    for (const auto& point : points) lines.push_back(point.line);
    for (const auto& [shell, offered] : offers(lines))
        for (std::size_t i = 0; i < points.size(); ++i)
            EXPECT_EQ(offered[i], points[i].offers) << shell << " [" << points[i].line << "]";
    EXPECT_EQ(scene.errors, "");
}

TEST_F(LiveCompletion, EachShellAsksOnTheSocketInEffectAndKeepsQuietWithoutAnApp) {
    scene.environment.back() = "KESTROVA_SOCKET=" + socket;
    for (const auto& [shell, offered] : offers({"kestrova models download "}))
        EXPECT_EQ(offered[0], (Words{"moonshine-base", "qwen3-4b", "whisper-small"})) << shell;

    // No app, and then no tool to ask either: no offers, and nothing on the terminal.
    const std::vector<std::string> lines = {"kestrova models use --socket @S@x ",
                                            "kestrova clean --socket @S@x --preset "};
    for (const auto& [shell, offered] : offers(lines))
        EXPECT_EQ(offered, (std::vector<Words>{{}, {}})) << shell;
    // Only what the shells and the harness need, and no tool.
    const std::string tools = scene.dir.file("tools");
    std::filesystem::create_directory(tools);
    for (const char* program : {"zsh", "tr", "sed"})
        std::filesystem::create_symlink(programOnPath(program), tools + "/" + program);
    scene.environment.front() = "PATH=" + tools;
    for (const auto& [shell, offered] : offers(lines))
        EXPECT_EQ(offered, (std::vector<Words>{{}, {}})) << shell;
    EXPECT_EQ(scene.errors, "");
}

TEST_F(LiveCompletion, APresetNameGoesOnTheLineAsOneWord) {
    const std::vector<std::pair<std::string, std::string>> tabs = {
        {"kestrova clean --socket @S@ --preset Zo",
         "kestrova clean --socket @S@ --preset Zo\u00eb\\'s\\ notes "},
        {"kestrova clean --socket @S@ --preset 'Clean",
         "kestrova clean --socket @S@ --preset 'Clean up' "},
        {"kestrova clean --socket @S@ --preset=Bu",
         "kestrova clean --socket @S@ --preset=Bullet\\ points "},
        {"kestrova models download --socket @S@ q",
         "kestrova models download --socket @S@ qwen3-4b "},
    };
    std::vector<std::string> lines, expected;
    for (const auto& [line, after] : tabs) {
        lines.push_back(onSim(line));
        expected.push_back(onSim(after));
    }
    for (const auto shell : kInteractiveShells)
        EXPECT_EQ(linesAfterTab(scene, shell, scriptFor(shell), lines), expected) << name(shell);
}

// Model ids and preset names that a shell would take for its own syntax: each must go on
// the line as typed text that reads back as itself, and nothing in it may run, neither
// at the Tab nor when the line runs. `json` is the name as the app's JSON spells it, where
// that differs. Each "PWN" becomes a marker file of the row's own, which must not appear.
struct HostileValue {
    std::string value, json = {};
};

const std::vector<HostileValue> kHostileValues = {
    // Command substitutions, in every form the shells know.
    {"$(touch PWN)"},
    {"`touch PWN`"},
    {"${x:=$(touch PWN)}"},
    {"${x:-$(touch PWN)}"},
    {"${x:=`touch PWN`}"},
    {"$((a[$(touch PWN)]))"},
    {"<(touch PWN)"},
    {">(touch PWN)"},
    {"=(touch PWN)"},
    {"(touch PWN)"},
    {"\"$(touch PWN)\"", R"(\"$(touch PWN)\")"},
    {"'$(touch PWN)'"},
    {"\\$(touch PWN)", R"(\\$(touch PWN))"},
    {"a;touch PWN"},
    {"a|touch PWN"},
    {"a&&touch PWN"},
    // Parameter and arithmetic expansion.
    {"$HOME"},
    {"${HOME}"},
    {"${IFS}x"},
    {"$((6*7))"},
    {"$[6*7]"},
    {"%self"},
    // Globs (the files around match them), braces, tildes.
    {"*"},
    {"*.m4a"},
    {"talk.m4?"},
    {"[nt]*"},
    {"{a,b}"},
    {"~"},
    {"~root"},
    {"~/x"},
    // Quotes, backslashes, history, comments, blanks, a leading dash.
    {"it's mine"},
    {"say \"hi\"", R"(say \"hi\")"},
    {"back\\slash", R"(back\\slash)"},
    {"end\\", R"(end\\)"},
    {"wow!"},
    {"!!"},
    {"#not a comment"},
    {"key=value:x"},
    {"two  blanks"},
    {" lead"},
    {"trail "},
    {"-n"},
    {"--help"},
};

// Each shell, at a terminal, completes a value that an app sends (one app a value, so the
// one offer is taken whole) after `models use`, `clean --preset=`, `transcribe --model '`
// and `models info "`, and runs the line.
class HostileValues : public ToolCompletion,
                      public ::testing::WithParamInterface<InteractiveShell> {};

TEST_P(HostileValues, GoOnTheLineAsTextAndNothingRuns) {
    // The values are ASCII: the C locale is there on every system.
    scene.environment.push_back("LC_ALL=C");
    struct Case {
        std::string value, line;
        Words words;
    };
    std::vector<std::unique_ptr<FakeApp>> apps;
    std::vector<Case> cases;
    for (std::size_t i = 0; i < kHostileValues.size(); ++i) {
        const std::string marker = "PWN" + std::to_string(i);
        auto marked = [&](std::string text) {
            for (std::size_t at = 0; (at = text.find("PWN", at)) != std::string::npos;
                 at += marker.size())
                text.replace(at, 3, marker);
            return text;
        };
        const std::string value = marked(kHostileValues[i].value);
        const std::string json = "\"" +
                                 marked(kHostileValues[i].json.empty() ? kHostileValues[i].value
                                                                       : kHostileValues[i].json) +
                                 "\"";
        auto& app = *apps.emplace_back(std::make_unique<FakeApp>());
        app.on("GET", "/control/models")
            .reply(200, R"({"models":[{"backend":"whisperkit","role":"stt","id":)" + json +
                            R"(,"display_name":"Hostile","downloaded":true,"loaded":false,)"
                            R"("selected":false}],"downloading":[]})");
        app.on("GET", "/control/presets")
            .reply(200,
                   R"({"presets":[{"id":"hostile","name":)" + json +
                       R"(,"built_in":false,"selected":false}],"enabled":true,"backend":"mlx"})");
        const std::string& s = app.socketPath();
        // fish leaves a custom offer's leading tilde as it is, to be expanded: such a
        // value is offered only where a quote the user typed keeps it text.
        const bool offeredBare = !(GetParam() == InteractiveShell::fish && value.front() == '~');
        cases.push_back({value, "kestrova models use --socket " + s + " ",
                         offeredBare ? Words{"models", "use", "--socket", s, value}
                                     : Words{"models", "use", "--socket", s}});
        cases.push_back({value,
                         "kestrova clean --socket=" + s + " --preset=",
                         {"clean", "--socket=" + s, "--preset=" + value}});
        cases.push_back({value,
                         "kestrova transcribe --socket " + s + " --model '",
                         {"transcribe", "--socket", s, "--model", value}});
        cases.push_back({value,
                         "kestrova models info --socket " + s + " \"",
                         {"models", "info", "--socket", s, value}});
        // A line with a redirection the script leaves bash-completion to read.
        if (GetParam() == InteractiveShell::bashWithBashCompletion)
            cases.push_back({value,
                             "kestrova models use </dev/null --socket " + s + " ",
                             {"models", "use", "--socket", s, value}});
    }
    std::vector<std::string> lines;
    for (const auto& c : cases) lines.push_back(c.line);
    auto ran = tabbedLines(scene, GetParam(), scriptFor(GetParam()), lines, true);
    ASSERT_EQ(ran.size(), cases.size()) << ran.front().line;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ran[i].words, cases[i].words)
            << "value [" << cases[i].value << "], line after the Tab [" << ran[i].line << "]";
    std::vector<std::string> markers;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scene.dir.path()))
        if (entry.path().filename().string().rfind("PWN", 0) == 0)
            markers.push_back(entry.path().filename().string());
    EXPECT_EQ(markers, std::vector<std::string>{}) << "values whose command ran";
}

INSTANTIATE_TEST_SUITE_P(EachShell, HostileValues, ::testing::ValuesIn(kInteractiveShells),
                         [](const auto& instance) {
                             std::string shell = name(instance.param);
                             for (char& c : shell)
                                 if (c == ' ' || c == '-') c = '_';
                             return shell;
                         });

}  // namespace
}  // namespace kestrova::testing

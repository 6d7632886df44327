// Help pages, `help`, usage errors with suggestions, and which command a line reaches,
// on a small tree with every shape and on the real one.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/completion_script.h"
#include "cli/help_command.h"
#include "cli/run.h"
#include "commands/commands.h"
#include "support/sample_tree.h"
#include "support/test_context.h"
#include "text/unicode.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::RunResult;
using testing::sampleTree;
using testing::TestContext;

RunResult runOn(const cli::Command& root, TestContext& t, const std::vector<std::string>& args) {
    t.io.stdout_.clear();
    t.io.stderr_.clear();
    int status = run(root, args, t.context);
    return {status, t.io.stdout_, t.io.stderr_};
}

TEST(HelpPage, ShowsAbstractDiscussionUsageArgumentsOptionsAndDefaults) {
    auto root = sampleTree();
    EXPECT_EQ(root->find("transcribe")->help(),
              "OVERVIEW: Transcribe a file.\n"
              "\n"
              "Reads a file (or `-` for stdin) and writes the transcript to stdout.\n"
              "\n"
              "A second paragraph [with brackets] and a 'quote'.\n"
              "\n"
              "USAGE: kestrova transcribe <file> [--model <model>] [--format <format>]\n"
              "         [--timeout <seconds>] [--json] [--quiet] [--socket <path>]\n"
              "\n"
              "ARGUMENTS:\n"
              "  <file>                  Audio file, or `-` to read stdin.\n"
              "\n"
              "OPTIONS:\n"
              "  --model <model>         Model to transcribe with. Loaded first if it is not\n"
              "                          already resident.\n"
              "  --format <format>       Output format. (default: text)\n"
              "  --timeout <seconds>     Seconds to wait. (default: 900)\n"
              "  --json                  Print the raw JSON response.\n"
              "  -q, --quiet             Suppress progress notes on stderr.\n"
              "  --socket <path>         Path to the app's control socket.\n"
              "  -h, --help              Show help information.\n");
}

TEST(HelpPage, AGroupListsItsSubcommandsAndMarksTheDefault) {
    auto root = sampleTree();
    EXPECT_EQ(root->find("models")->help(),
              "OVERVIEW: Manage models.\n"
              "\n"
              "Models live on disk.\n"
              "\n"
              "USAGE: kestrova models [<subcommand>]\n"
              "\n"
              "OPTIONS:\n"
              "  -h, --help              Show help information.\n"
              "\n"
              "SUBCOMMANDS:\n"
              "  list (default)          Show every model.\n"
              "  download                Download a model.\n"
              "  cache                   Look after the download cache.\n"
              "\n"
              "  See 'kestrova help models <subcommand>' for detailed help.\n");
    // Without a default the subcommand is not optional; the root lists its own options.
    EXPECT_NE(root->find("app")->help().find("USAGE: kestrova app <subcommand>\n"),
              std::string::npos);
    const std::string top = root->help();
    EXPECT_NE(top.find("  --generate-completion-script <shell>\n"
                       "                          Print a completion script for bash, zsh, or "
                       "fish.\n  --version               Show the version.\n"),
              std::string::npos)
        << top;
    EXPECT_NE(top.find("  help                    Show help for a subcommand.\n"),
              std::string::npos);
    EXPECT_NE(root->find("clean")->help().find(" [<text> ...] "), std::string::npos);
}

TEST(HelpCommand, PrintsWhatHelpPrintsForEveryCommand) {
    TestContext t;
    std::vector<std::unique_ptr<cli::Command>> roots;
    roots.push_back(sampleTree());
    roots.push_back(makeRootCommand());
    for (const auto& root : roots) {
        for (const cli::Command* command : cli::completion::allCommands(*root)) {
            std::vector<std::string> words;
            for (const cli::Command* c = command; c->parent(); c = c->parent())
                words.insert(words.begin(), c->name());
            auto flag = words;
            flag.push_back("--help");
            words.insert(words.begin(), "help");
            auto viaFlag = runOn(*root, t, flag);
            auto viaHelp = runOn(*root, t, words);
            EXPECT_EQ(viaHelp.status, 0) << command->path();
            EXPECT_EQ(viaHelp.err, "") << command->path();
            EXPECT_EQ(viaHelp.out, command->help()) << command->path();
            EXPECT_EQ(viaFlag.out, viaHelp.out) << command->path();
        }
    }
}

TEST(HelpWidth, FollowsTheTerminalOnlyWhenOutputIsOne) {
    struct Row {
        const char* name;
        bool terminal;
        std::optional<std::string> columns;
        std::optional<std::size_t> reported;
        std::size_t width;
    } rows[] = {
        {"a pipe keeps 80 whatever COLUMNS says", false, "120", 120, 80},
        {"COLUMNS first", true, "120", 100, 120},
        {"then the terminal's size", true, std::nullopt, 100, 100},
        {"COLUMNS that is no number is passed over", true, "wide", 100, 100},
        {"COLUMNS of 0 is passed over", true, "0", 100, 100},
        {"neither says", true, std::nullopt, std::nullopt, 80},
        {"never narrower than 40", true, "20", std::nullopt, 40},
        {"not even by the terminal", true, std::nullopt, 12, 40},
    };
    for (const auto& row : rows) {
        TestContext t;
        t.io.stdoutTerminal = row.terminal;
        t.io.stdoutColumns = row.reported;
        if (row.columns) t.platform.environment["COLUMNS"] = *row.columns;
        EXPECT_EQ(cli::helpWidth(t.context), row.width) << row.name;
    }
}

TEST(HelpPage, FitsTheWidthOfTheTerminal) {
    auto root = makeRootCommand();
    for (std::size_t width : {40, 50, 132}) {
        TestContext t;
        t.io.stdoutTerminal = true;
        t.platform.environment["COLUMNS"] = std::to_string(width);
        for (const cli::Command* command : cli::completion::allCommands(*root)) {
            std::vector<std::string> args;
            for (const cli::Command* c = command; c->parent(); c = c->parent())
                args.insert(args.begin(), c->name());
            args.push_back("--help");
            auto result = runOn(*root, t, args);
            EXPECT_EQ(result.out, command->help(width)) << command->path();
            std::stringstream lines(result.out);
            for (std::string line; std::getline(lines, line);)
                EXPECT_LE(text::displayWidth(line), width) << width << ": " << line;
        }
    }
    // A wide terminal gets the usage on one line, and the texts beside their options.
    auto wide = sampleTree()->find("transcribe")->help(132);
    EXPECT_NE(wide.find("\nUSAGE: kestrova transcribe <file> [--model <model>] [--format <format>] "
                        "[--timeout <seconds>] [--json] [--quiet] [--socket <path>]\n"),
              std::string::npos)
        << wide;
    EXPECT_NE(wide.find("\n  --model <model>         Model to transcribe with. Loaded first if it "
                        "is not already resident.\n"),
              std::string::npos)
        << wide;
    // A narrow one moves the texts left and puts a long label on a line of its own.
    EXPECT_NE(sampleTree()
                  ->find("transcribe")
                  ->help(40)
                  .find("\n  --timeout <seconds>\n"
                        "             Seconds to wait. "
                        "(default:\n             900)\n"),
              std::string::npos)
        << sampleTree()->find("transcribe")->help(40);
}

// The shared --json says what each command prints with it, where that is not the reply.
TEST(HelpPage, TheJSONOptionSaysWhatItsCommandPrints) {
    auto root = makeRootCommand();
    const struct {
        std::vector<std::string> path;
        std::string line;
    } rows[] = {
        {{"transcribe"},
         "  --json                  With --output-dir, print a line of JSON for each file;\n"
         "                          else print a text transcript as {\"text\": ...}.\n"},
        {{"listen"},
         "  --json                  Print the turn as JSON; with --follow, a line of JSON\n"
         "                          for each turn.\n"},
        {{"status"}, "  --json                  Print the raw JSON response.\n"},
    };
    for (const auto& row : rows) {
        const cli::Command* command = root.get();
        for (const std::string& name : row.path) command = command->find(name);
        ASSERT_NE(command, nullptr);
        const std::string page = command->help(80);
        EXPECT_NE(page.find(row.line), std::string::npos) << page;
    }
}

TEST(UsageErrors, NameTheMistakeAndSuggestTheNearestName) {
    auto root = sampleTree();
    TestContext t;
    struct Row {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"stauts"},
         "Error: Unknown subcommand 'stauts'. Did you mean 'status'?\n"
         "Usage: kestrova <subcommand>\n  See 'kestrova --help' for more information.\n"},
        {{"frobnicate"},
         "Error: Unknown subcommand 'frobnicate'.\n"
         "Usage: kestrova <subcommand>\n  See 'kestrova --help' for more information.\n"},
        {{"models", "dowload", "large"},
         "Error: Unknown subcommand 'dowload'. Did you mean 'download'?\n"
         "Usage: kestrova models [<subcommand>]\n"
         "  See 'kestrova models --help' for more information.\n"},
        {{"models", "cache", "cleat"},
         "Error: Unknown subcommand 'cleat'. Did you mean 'clear'?\n"
         "Usage: kestrova models cache <subcommand>\n"
         "  See 'kestrova models cache --help' for more information.\n"},
        {{"status", "--sokcet", "/x"},
         "Error: Unknown option '--sokcet'. Did you mean '--socket'?\n"
         "Usage: kestrova status [--json] [--quiet] [--socket <path>]\n"
         "  See 'kestrova status --help' for more information.\n"},
        {{"help", "modles"},
         "Error: Unknown subcommand 'modles'. Did you mean 'models'?\n"
         "Usage: kestrova help [<subcommand> ...]\n"
         "  See 'kestrova help --help' for more information.\n"},
    };
    for (const auto& row : rows) {
        auto result = runOn(*root, t, row.args);
        EXPECT_EQ(result.status, 64) << row.args[0];
        EXPECT_EQ(result.out, "") << row.args[0];
        EXPECT_EQ(result.err, row.err);
    }

    // Only the first line matters for the rest.
    struct Short {
        std::vector<std::string> args;
        std::string first;
    } more[] = {
        {{"app", "strat"}, "Error: Unknown subcommand 'strat'. Did you mean 'start'?"},
        {{"transcribe", "f.wav", "--fromat", "srt"},
         "Error: Unknown option '--fromat'. Did you mean '--format'?"},
        {{"transcribe", "--modle=x", "f.wav"},
         "Error: Unknown option '--modle'. Did you mean '--model'?"},
        // A typo is the likelier fault even when something else is missing too.
        {{"models", "download", "--detatch"},
         "Error: Unknown option '--detatch'. Did you mean '--detach'?"},
        {{"models", "--downloded"},
         "Error: Unknown option '--downloded'. Did you mean '--downloaded'?"},
        {{"status", "-qz"}, "Error: Unknown option '-qz'."},
        {{"status", "--zzz"}, "Error: Unknown option '--zzz'."},
        {{"help", "status", "extra"}, "Error: Unknown subcommand 'extra'."},
        // The parser's own words never show: values, arguments and options as help names them.
        {{"transcribe", "f.wav", "--format", "mp3"},
         "Error: 'mp3' is not a transcript format; use text, json, srt or verbose_json\n"},
        {{"dictate", "foo"},
         "Error: 'foo' is not a dictate action; use start, stop, toggle or cancel\n"},
        {{"--generate-completion-script", "tcsh"},
         "Error: 'tcsh' is not a shell with a completion script; use bash, zsh or fish\n"},
        {{"transcribe", "f.wav", "--timeout", "soon"}, "Error: --timeout"},
        {{"transcribe"}, "Error: <file> is required\n"},
        {{"dictate", "--json"}, "Error: <action> is required\n"},
        {{"models", "download", "--detach"}, "Error: <model> is required\n"},
        {{"transcribe", "f.wav", "--timeout"}, "Error: --timeout needs a value\n"},
        {{"status", "--socket"}, "Error: --socket needs a value\n"},
    };
    for (const auto& row : more) {
        auto result = runOn(*root, t, row.args);
        EXPECT_EQ(result.status, 64) << row.args[0];
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1).substr(0, row.first.size()),
                  row.first);
    }
}

TEST(Dispatch, GroupsHandOtherWordsToTheirDefault) {
    auto root = sampleTree();
    TestContext t;
    struct Row {
        std::vector<std::string> args;
        std::string out;
    } rows[] = {
        {{"models"}, "ran kestrova models list\n"},
        {{"models", "--downloaded", "--json"}, "ran kestrova models list\n"},
        {{"models", "download", "large", "--detach"}, "ran kestrova models download\n"},
        {{"models", "cache", "clear", "-q"}, "ran kestrova models cache clear\n"},
        {{"status", "-q", "--json", "--socket=/s"}, "ran kestrova status\n"},
        {{"transcribe", "--", "-"}, "ran kestrova transcribe\n"},  // after -- nothing is an option
        {{"transcribe", "-", "--timeout", "-5"}, "ran kestrova transcribe\n"},
    };
    for (const auto& row : rows) {
        auto result = runOn(*root, t, row.args);
        EXPECT_EQ(result.status, 0) << row.args[0] << ": " << result.err;
        EXPECT_EQ(result.out, row.out);
    }
    // A group without a default, given nothing, shows its help; so does the root.
    EXPECT_EQ(runOn(*root, t, {"app"}).out, root->find("app")->help());
    EXPECT_EQ(runOn(*root, t, {}).out, root->help());
}

TEST(UsageErrors, LeftoverWordsInTheirOrderAndSuggestedChoices) {
    auto root = sampleTree();
    TestContext t;
    struct Row {
        std::vector<std::string> args;
        std::string first;
    } rows[] = {
        {{"status", "a", "b", "c"}, "Error: The following arguments were not expected: a b c"},
        {{"status", "a", "--", "b"}, "Error: The following arguments were not expected: a b"},
        {{"status", "--", "--"}, "Error: The following argument was not expected: --"},
        {{"dictate", "start", "now"}, "Error: The following argument was not expected: now"},
        // "--" given to a group belongs to its default subcommand, which takes no words.
        {{"models", "--", "x"}, "Error: The following argument was not expected: x"},
        {{"transcribe", "f.wav", "--format", "sjon"},
         "Error: 'sjon' is not a transcript format; use text, json, srt or verbose_json. Did you "
         "mean 'json'?"},
        {{"transcribe", "f.wav", "--format=srtt"},
         "Error: 'srtt' is not a transcript format; use text, json, srt or verbose_json. Did you "
         "mean 'srt'?"},
        {{"dictate", "strat"},
         "Error: 'strat' is not a dictate action; use start, stop, toggle or cancel. Did you mean "
         "'start'?"},
        {{"--generate-completion-script", "bahs"},
         "Error: 'bahs' is not a shell with a completion script; use bash, zsh or fish. Did you "
         "mean 'bash'?"},
    };
    for (const auto& row : rows) {
        auto result = runOn(*root, t, row.args);
        EXPECT_EQ(result.status, 64) << row.first;
        EXPECT_EQ(result.out, "") << row.first;
        EXPECT_EQ(result.err.substr(0, result.err.find('\n')), row.first);
    }
    EXPECT_EQ(runOn(*root, t, {"models", "--"}).out, "ran kestrova models list\n");
}

TEST(Dispatch, DoubleDashEndsTheOptionsBeforeOptionalArgumentsToo) {
    struct Row {
        std::vector<std::string> words;  // after `clean --socket <path>`
        std::string body;
    } rows[] = {
        {{"--", "-x", "hello"}, R"({"text":"-x hello"})"},
        {{"a", "--", "--preset", "b"}, R"({"text":"a --preset b"})"},
        {{"--", "--"}, R"({"text":"--"})"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("POST", "/control/clean")
            .reply(200, R"({"text": "done", "preset": "Clean up", "backend": "mlx"})");
        TestContext t;
        std::vector<std::string> args{"clean", "--socket", app.socketPath()};
        args.insert(args.end(), row.words.begin(), row.words.end());
        auto result = t.run(args);
        EXPECT_EQ(result.status, 0) << row.body << ": " << result.err;
        EXPECT_EQ(result.out, "done\n") << row.body;
        ASSERT_EQ(app.requests().size(), 1u) << row.body;
        EXPECT_EQ(app.requests()[0].body, row.body);
    }
}

TEST(CompletionScriptOption, PrintsTheScriptForTheNamedShell) {
    TestContext t;
    auto root = makeRootCommand();
    for (auto [name, shell] : {std::pair{"bash", cli::Shell::bash},
                               {"zsh", cli::Shell::zsh},
                               {"fish", cli::Shell::fish}}) {
        auto result = t.run({"--generate-completion-script", name});
        EXPECT_EQ(result.status, 0) << name;
        EXPECT_EQ(result.out, cli::completionScript(*root, shell)) << name;
        EXPECT_EQ(result.err, "") << name;
    }
}

}  // namespace
}  // namespace kestrova

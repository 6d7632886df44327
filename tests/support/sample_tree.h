// A small command tree with every shape the generators meet: nested groups, a group with
// a default subcommand and one without, choices on an option and on an argument, file
// values on an option and an argument, a list argument, and values with defaults. Each
// leaf prints "ran <path>" so a test can see which one the parser chose.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/completion_script.h"
#include "cli/help_command.h"

namespace kestrova::testing {

// Builds a command tree whose options and arguments all write into one SampleValues object, so a
// parse leaves its results there and the chosen leaf's action only prints its path. Fields are
// reused between commands, such as `model` by both `transcribe` and `models download`, so a value
// does not tell which command set it. The initial values here are what a command sees when the
// option is left out. Two of them, "text" and 900, are written again as help text in the tree and
// must be changed together.
struct SampleValues {
    bool json = false, quiet = false, detach = false, downloaded = false;
    std::optional<std::string> socket, model, preset, outputDir;
    std::string file, format = "text", action;
    std::int32_t timeout = 900;
    std::vector<std::string> text;
};

// With `outputDirectory`, transcribe also takes --output-dir, a directory value.
inline std::unique_ptr<cli::Command> sampleTree(bool outputDirectory = false) {
    auto root = std::make_unique<cli::Command>("kestrova", "Drive the sample app.",
                                               "A tree for testing what is generated from it.");
    // The options below keep pointing into this object after the function returns, so it has to
    // live as long as the tree; a local variable would not do.
    auto& v = root->make<SampleValues>();
    // Captures the command by reference and asks for its path only when the action runs. The
    // command must therefore stay at the same address while later siblings are added.
    auto ran = [](cli::Command& c) {
        c.action([&c](Context& context) { context.io.out("ran " + c.path() + "\n"); });
    };
    // Called for each leaf but `install-cli`, which takes none of these options. A leaf added
    // without this call would not know --socket.
    auto shared = [&v](cli::Command& c) {
        c.flag("--json", v.json, "Print the raw JSON response.");
        c.flag("-q,--quiet", v.quiet, "Suppress progress notes on stderr.");
        c.option("--socket", &v.socket, "path", "Path to the app's control socket.").completion =
            cli::ValueCompletion::File;
    };

    auto& status = root->subcommand("status", "Show the state.");
    shared(status);
    ran(status);

    // The backticks, brackets, single quotes and blank line are there on purpose: shells give such
    // characters a meaning, so generated scripts have to quote them.
    auto& transcribe =
        root->subcommand("transcribe", "Transcribe a file.",
                         "Reads a file (or `-` for stdin) and writes the transcript to stdout.\n\n"
                         "A second paragraph [with brackets] and a 'quote'.");
    transcribe.argument("file", &v.file, "Audio file, or `-` to read stdin.").completion =
        cli::ValueCompletion::File;
    transcribe.option("--model", &v.model, "model",
                      "Model to transcribe with. Loaded first if it is not already resident.");
    auto& format = transcribe.option("--format", &v.format, "format", "Output format.");
    format.defaultText = "text";
    format.choices = {"text", "json", "srt", "verbose_json"};
    format.choiceNoun = "transcript format";
    transcribe.option("--timeout", &v.timeout, "seconds", "Seconds to wait.").defaultText = "900";
    // Left out by default, so that the plain tree offers files but no directory value.
    if (outputDirectory)
        transcribe.option("--output-dir", &v.outputDir, "dir", "Where transcripts go.").completion =
            cli::ValueCompletion::Directory;
    shared(transcribe);
    ran(transcribe);

    auto& dictate = root->subcommand("dictate", "Drive dictation.");
    auto& action = dictate.argument("action", &v.action, "start, stop, toggle, or cancel.");
    action.choices = {"start", "stop", "toggle", "cancel"};
    action.choiceNoun = "dictate action";
    shared(dictate);
    ran(dictate);

    auto& clean = root->subcommand("clean", "Clean text.");
    clean.argument("text", &v.text, "Text to clean.", false);
    clean.option("--preset", &v.preset, "preset", "Preset name or id.");
    shared(clean);
    ran(clean);

    auto& models = root->subcommand("models", "Manage models.", "Models live on disk.");
    // Names the default before `list` is added on the next line, so the two spellings must agree.
    models.defaultSubcommand("list");
    auto& list = models.subcommand("list", "Show every model.");
    list.flag("--downloaded", v.downloaded, "Only list downloaded models.");
    shared(list);
    ran(list);
    auto& download = models.subcommand("download", "Download a model.");
    download.argument("model", &v.model, "Model id (exact \u2014 not fuzzy-matched).");
    download.flag("--detach", v.detach, "Return at once.");
    shared(download);
    ran(download);
    // A group within a group, which makes `clear` the one leaf three levels below the root.
    auto& cache = models.subcommand("cache", "Look after the download cache.");
    auto& clear = cache.subcommand("clear", "Empty the cache.");
    shared(clear);
    ran(clear);

    auto& app = root->subcommand("app", "Launch or quit the app.");
    for (const char* name : {"start", "stop"}) {
        // The std::string makes this compare characters, not pointers: "start" gives "Launch the
        // app." and "stop" gives "Quit the app."
        auto& sub = app.subcommand(
            name, std::string(name == std::string("start") ? "Launch" : "Quit") + " the app.");
        shared(sub);
        ran(sub);
    }

    auto& link = root->subcommand("install-cli", "Symlink this binary.");
    ran(link);

    cli::addHelpCommand(*root);
    cli::addCompletionScriptOption(*root);
    return root;
}

}  // namespace kestrova::testing

// The command tree as data: names, abstracts, discussions, options with their value
// names and defaults, positional arguments, default subcommands, and each leaf's work.
// The argument parser is driven from this tree (run.cpp), and so are the help
// pages, so every text lives once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/context.h"

namespace kestrova {
struct GlobalOptions;
}

namespace kestrova::cli {

// A word from a fixed set that stands for a value of an enumeration: `words` are the raw
// values in help order (the parameter's choices), and `assign` stores the value of the
// word typed.
struct Choice {
    std::vector<std::string> words;
    std::function<void(const std::string&)> assign;
};

// A Choice of every value of `values`, each typed as its rawValue(), filling `target`.
template <class Enum, std::size_t N>
Choice oneOf(Enum& target, const std::array<Enum, N>& values) {
    Choice choice;
    for (Enum value : values) choice.words.emplace_back(rawValue(value));
    choice.assign = [&target, values](const std::string& word) {
        for (Enum value : values)
            if (rawValue(value) == word) target = value;
    };
    return choice;
}

// Where a parsed value goes. Each options value of a command owns these fields.
using Target = std::variant<bool*, std::string*, std::optional<std::string>*, std::int32_t*,
                            std::optional<std::int64_t>*, double*, std::optional<double>*,
                            std::vector<std::string>*, Choice>;

// What a shell offers for a value: nothing, file paths, directories, or (for a list of words) the
// subcommands of the command the words so far name, starting at the root, as `help` takes.
// The rest are sets that only the running app knows, which the scripts ask it for
// (cli/live_completion.h): the ids of every model, of the downloaded ones, of those not
// downloaded yet, of speech models and of AI models, and the names of the presets.
enum class ValueCompletion {
    None,
    File,
    Directory,
    Subcommand,
    Models,
    DownloadedModels,
    NotDownloadedModels,
    SpeechModels,
    AIModels,
    Presets,
};

struct Parameter {
    std::vector<std::string> names;  // "-q", "--quiet"; for a positional argument its name
    bool positional = false;
    bool required = false;
    std::string valueName;  // shown as <valueName>; empty for flags
    std::string help;
    std::optional<std::string> defaultText;  // shown as "(default: ...)"
    std::vector<std::string> choices;        // the only accepted words, when not empty
    std::string choiceNoun;                  // what a choice is called: "dictate action"
    ValueCompletion completion = ValueCompletion::None;
    Target target;

    bool isFlag() const { return std::holds_alternative<bool*>(target); }
    // A positional list takes every remaining word.
    bool isList() const { return std::holds_alternative<std::vector<std::string>*>(target); }
    // The help text with the default, as help pages show it.
    std::string helpWithDefault() const {
        return defaultText ? help + " (default: " + *defaultText + ")" : help;
    }
};

// A command is named with its abstract at once; the rest of it (discussion, options,
// subcommands, work) may be left to a builder that fills it the first time any of it is
// read. A run builds only the commands its words reach, while help pages, the manual
// and the completion scripts read, and so build, the whole tree.
class Command {
public:
    using Work = std::function<void(Context&)>;
    using Check = std::function<void()>;  // throws UsageError
    using Builder = std::function<void(Command&)>;

    Command(std::string name, std::string abstract, std::string discussion = {},
            Command* parent = nullptr);

    Command& subcommand(std::string name, std::string abstract, std::string discussion = {});
    // A subcommand that `build` fills when it is first read.
    Command& subcommand(std::string name, std::string abstract, Builder build);
    Command& defaultSubcommand(std::string name);
    Command& setDiscussion(std::string discussion);

    Parameter& flag(std::string names, bool& target, std::string help);
    Parameter& option(std::string names, Target target, std::string valueName, std::string help);
    Parameter& argument(std::string name, Target target, std::string help, bool required = true);

    Command& validate(Check check);
    Command& action(Work work);

    // The shared options (--json, --quiet, --socket) the command was given, for a front end
    // that fills its options value other than by parsing words (an MCP tool call); null for
    // a command without them.
    GlobalOptions* sharedOptions() const { return sharedOptions_; }
    void setSharedOptions(GlobalOptions& options) { sharedOptions_ = &options; }

    // A value that lives as long as the command, for the options the parser fills.
    template <class T>
    T& make() {
        auto value = std::make_shared<T>();
        T& ref = *value;
        storage_.push_back(std::move(value));
        return ref;
    }

    const std::string& name() const { return name_; }
    const std::string& abstract() const { return abstract_; }
    const std::string& discussion() const { return built().discussion_; }
    const std::optional<std::string>& defaultName() const { return built().default_; }
    const std::vector<std::unique_ptr<Command>>& subcommands() const {
        return built().subcommands_;
    }
    const std::list<Parameter>& parameters() const { return built().parameters_; }
    const Command* parent() const { return parent_; }
    const Check& check() const { return built().check_; }
    const Work& work() const { return built().work_; }

    // The options in help order, with the ones every command has (-h/--help, and
    // --version on the root) after the declared ones.
    std::vector<const Parameter*> options() const;
    // The positional arguments in order.
    std::vector<const Parameter*> arguments() const;
    bool isGroup() const { return !built().subcommands_.empty(); }
    // A group that does work of its own when no subcommand is named, as `mcp` serves. (The
    // root's work only answers its own options, so it is not counted.)
    bool runsWithoutSubcommand() const { return parent_ && isGroup() && built().work_; }

    const Command* find(std::string_view name) const;
    // "kestrova models use"
    std::string path() const;
    // "kestrova models use <model> [--json] [--quiet] [--socket <path>]"; for a group,
    // "kestrova models [<subcommand>]", and "kestrova mcp [<subcommand>] [--socket <path>]"
    // for one that runs without a subcommand.
    std::string usage() const;
    // The same, one word per element ("[--socket <path>]" is one), for wrapping.
    std::vector<std::string> usageWords() const;
    // The whole help page, wrapped to `width` columns.
    static constexpr std::size_t kHelpWidth = 80;
    std::string help(std::size_t width = kHelpWidth) const;

private:
    // This command with its builder run, if it had one that has not run yet.
    const Command& built() const;

    mutable Builder builder_;
    std::string name_, abstract_, discussion_;
    Command* parent_;
    std::optional<std::string> default_;
    std::vector<std::unique_ptr<Command>> subcommands_;
    // A list, so returned references stay valid, and an empty one allocates nothing: of the
    // commands a run makes, only the one it runs declares its parameters.
    std::list<Parameter> parameters_;
    Check check_;
    Work work_;
    GlobalOptions* sharedOptions_ = nullptr;
    std::vector<std::shared_ptr<void>> storage_;
};

}  // namespace kestrova::cli

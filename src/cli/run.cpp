// The only place that knows the argument-parsing library: the tree of cli::Command is
// turned into its parser here, so the rest of the code and the build stay free of it.
#include "cli/run.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <new>

#include "cli/cli11.h"
#include "cli/cli_error.h"
#include "cli/error_boundary.h"
#include "cli/help_command.h"
#include "cli/live_completion.h"
#include "cli/suggestion.h"
#include "cli/version.h"
#include "text/join.h"
#include "text/number.h"

namespace kestrova {

namespace {

template <class Number>
Number parseNumber(const std::string& name, const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    Number value{};
    const char* last = digits.data() + digits.size();
    std::from_chars_result result{};
    if constexpr (std::is_integral_v<Number>)
        result = std::from_chars(digits.data(), last, value);
    else
        result = text::parseDouble(digits.data(), last, value);
    if (digits.empty() || result.ec != std::errc() || result.ptr != last)
        throw CLI::ValidationError(name, "The value '" + text + "' is not a valid " +
                                             (std::is_integral_v<Number> ? "integer" : "number"));
    return value;
}

// A parameter as help shows it: "<model>", "--port".
std::string labelOf(const cli::Parameter& p) {
    return p.positional ? "<" + p.valueName + ">" : p.names.back();
}

// Binds a parameter whose value goes to `target`, converted here, strictly.
template <class Pointer>
CLI::Option* bindTarget(CLI::App& app, const std::string& names, const std::string& label,
                        Pointer target) {
    auto setString = [&app, &names](auto assign) {
        return app.add_option_function<std::string>(names, assign);
    };
    using T = std::remove_pointer_t<decltype(target)>;
    if constexpr (std::is_same_v<T, bool>) {
        return app.add_flag(names, *target);
    } else if constexpr (std::is_same_v<T, std::string> ||
                         std::is_same_v<T, std::optional<std::string>>) {
        return setString([target](const std::string& v) { *target = v; });
    } else if constexpr (std::is_same_v<T, std::int32_t>) {
        return setString([target, label](const std::string& v) {
            *target = parseNumber<std::int32_t>(label, v);
        });
    } else if constexpr (std::is_same_v<T, std::optional<std::int64_t>>) {
        return setString([target, label](const std::string& v) {
            *target = parseNumber<std::int64_t>(label, v);
        });
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::optional<double>>) {
        return setString(
            [target, label](const std::string& v) { *target = parseNumber<double>(label, v); });
    } else {
        static_assert(std::is_same_v<T, std::vector<std::string>>);
        return app.add_option(names, *target)->expected(0, -1);
    }
}

// Binds one parameter to the parser. A word that is none of its choices is refused here, in
// words of our own (a check of the parser's would put its own in front of them).
CLI::Option* bind(CLI::App& app, const cli::Parameter& p) {
    const std::string names = text::joined(p.names, ",");
    const std::string label = labelOf(p);
    auto checked = [&p](std::function<void(const std::string&)> assign) {
        return [assign = std::move(assign), choices = p.choices,
                noun = p.choiceNoun](const std::string& v) {
            if (!choices.empty() && std::find(choices.begin(), choices.end(), v) == choices.end())
                throw CLI::ValidationError(cli::unknownChoice(v, choices, noun));
            assign(v);
        };
    };
    return std::visit(
        [&](const auto& held) -> CLI::Option* {
            using H = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<H, cli::Choice>) {
                return app.add_option_function<std::string>(names, checked(held.assign));
            } else if constexpr (std::is_same_v<H, std::string*> ||
                                 std::is_same_v<H, std::optional<std::string>*>) {
                return app.add_option_function<std::string>(
                    names, checked([target = held](const std::string& v) { *target = v; }));
            } else {
                return bindTarget(app, names, label, held);
            }
        },
        p.target);
}

// Whether any of the words could be the option: one of its names, a long name with its
// value after "=", or a word of short options and values that holds a short name's letter
// ("-qj"). It may say yes for a word that is not the option, never no for one that is.
bool mentioned(const cli::Parameter& p, const std::vector<std::string>& words) {
    for (const auto& word : words) {
        if (word.size() < 2 || word[0] != '-') continue;
        for (const auto& name : p.names) {
            const bool isShort = name.size() == 2 && name[1] != '-';
            if (isShort ? word[1] != '-' && word.find(name[1], 1) != std::string::npos
                        : word.compare(0, name.size(), name) == 0 &&
                              (word.size() == name.size() || word[name.size()] == '='))
                return true;
        }
    }
    return false;
}

// The parser of one command, for its own words: the walk has already followed the
// subcommand names, so no other command is built (that would cost more than the rest of a
// run). As a parser of its own, not a subcommand, it keeps everything after "--" as its
// positional words even when they are all optional. Words it cannot place are left over
// for leftoverWords to report, and required ones left without a value for missingArgument,
// so both are worded as ours. An option that none of the words names is left out: the
// parser would never fill it, and setting one up costs thousands of instructions. Returns
// each parameter bound with what the parser made of it.
using Bound = std::vector<std::pair<const cli::Parameter*, const CLI::Option*>>;
Bound buildParser(CLI::App& app, const cli::Command& command,
                  const std::vector<std::string>& words) {
    app.set_help_flag();
    app.allow_windows_style_options(false);
    app.allow_extras();
    Bound bound;
    for (const auto& p : command.parameters())
        if (p.positional || p.required || mentioned(p, words)) bound.emplace_back(&p, bind(app, p));
    return bound;
}

// "<model> is required" for the first required parameter the words left without a value.
std::optional<std::string> missingArgument(const Bound& bound) {
    for (const auto& [parameter, option] : bound)
        if (parameter->required && option->count() == 0)
            return labelOf(*parameter) + " is required";
    return std::nullopt;
}

// "--port needs a value" for an option word that ends the words or is followed by another
// option, as the parser finds it missing its value.
std::optional<std::string> missingValue(const cli::Command& command,
                                        const std::vector<std::string>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == "--") break;
        for (const cli::Parameter* p : command.options()) {
            if (p->isFlag() ||
                std::find(p->names.begin(), p->names.end(), words[i]) == p->names.end())
                continue;
            const bool last = i + 1 == words.size();
            if (last || (words[i + 1].size() > 1 && words[i + 1][0] == '-' &&
                         !std::isdigit(static_cast<unsigned char>(words[i + 1][1])) &&
                         words[i + 1][1] != '.'))
                return words[i] + " needs a value";
            ++i;  // its value
        }
    }
    return std::nullopt;
}

// "The following arguments were not expected: a b" for the words the parser left over, in
// the order given; nothing when it placed them all. The parser keeps the "--" that ended
// the options among them, but does not count it.
std::optional<std::string> leftoverWords(const CLI::App& parser) {
    if (parser.remaining_size() == 0) return std::nullopt;
    std::vector<std::string> words = parser.remaining();
    if (words.size() > parser.remaining_size())
        words.erase(std::find(words.begin(), words.end(), "--"));
    return std::string(words.size() > 1 ? "The following arguments were not expected: "
                                        : "The following argument was not expected: ") +
           text::joined(words, " ");
}

struct Walk {
    const cli::Command* command = nullptr;  // the deepest command the words name
    std::size_t start = 0;                  // where that command's own words begin
    bool help = false;
    bool version = false;
    std::optional<std::string> unknown;  // a word that names no subcommand of a group
};

// Whether a word given to a group goes to its default subcommand: an option does, and so
// does any other word when the default takes positional arguments.
bool defaultTakes(const cli::Command& group, const std::string& word) {
    const cli::Command* fallback = group.find(*group.defaultName());
    return word.rfind('-', 0) == 0 || !fallback->arguments().empty();
}

// Follows the subcommand names, inserting a group's default subcommand when the group is
// given anything else, and notices help and version requests and unknown subcommands.
Walk walk(const cli::Command& root, std::vector<std::string>& args) {
    Walk result;
    result.command = &root;
    bool ownWords = false;  // the rest are the words of a group that runs without a subcommand
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        const cli::Command& current = *result.command;
        if (word == "--") {
            // Given to a group, it ends the options of the default subcommand.
            if (current.isGroup() && current.defaultName()) {
                args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), *current.defaultName());
                result.command = current.find(*current.defaultName());
                result.start = i + 1;
            }
            break;
        }
        if (word == "-h" || word == "--help") {
            result.help = true;
            return result;
        }
        if (!current.isGroup() || ownWords) continue;  // a leaf: the rest is its own
        if (word == "--version" && &current == &root) {
            result.version = true;
            return result;
        }
        if (const cli::Command* sub = current.find(word)) {
            result.command = sub;
        } else if (current.defaultName() && defaultTakes(current, word)) {
            args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), *current.defaultName());
            result.command = current.find(*current.defaultName());
        } else if (word.rfind('-', 0) != 0) {
            result.unknown = cli::unknownSubcommand(current, word);
            return result;
        } else {
            result.start = i;
            // An option of the group itself, or one the parser reports; a group that runs
            // without a subcommand takes it as a leaf does, with a request for help anywhere
            // after it.
            if (!current.runsWithoutSubcommand()) return result;
            ownWords = true;
            continue;
        }
        result.start = i + 1;
    }
    while (result.command->isGroup() && result.command->defaultName()) {
        args.push_back(*result.command->defaultName());
        result.command = result.command->find(*result.command->defaultName());
        result.start = args.size();
    }
    return result;
}

void printVersion(Context& context) {
    context.io.out(std::string(kVersion) + "\n");
}

int usageError(Context& context, const cli::Command& command, const std::string& message) {
    context.io.flush();
    context.io.err("Error: " + message + "\nUsage: " + command.usage() + "\n  See '" +
                   command.path() + " --help' for more information.\n");
    return ExitCode::usage;
}

int dispatch(const cli::Command& root, const std::vector<std::string>& arguments,
             Context& context) {
    std::vector<std::string> args = arguments;
    Walk found = walk(root, args);

    if (found.version) {
        printVersion(context);
        return ExitCode::success;
    }
    if (found.help) {
        cli::printHelp(context, *found.command);
        return ExitCode::success;
    }
    if (found.unknown) return usageError(context, *found.command, *found.unknown);

    const std::vector<std::string> own(args.begin() + static_cast<std::ptrdiff_t>(found.start),
                                       args.end());
    auto parseFailure = [&](const std::string& message) {
        // A mistyped option is the likelier cause of any parse failure, and says more.
        auto unknown = cli::unknownOption(*found.command, own);
        return usageError(context, *found.command, unknown ? *unknown : message);
    };
    // Given no words of its own, a command that requires none has nothing to parse, and
    // setting up the parser would cost a tenth of the start (it also builds the C++ locale).
    const auto& parameters = found.command->parameters();
    if (!own.empty() || std::any_of(parameters.begin(), parameters.end(),
                                    [](const cli::Parameter& p) { return p.required; })) {
        CLI::App parser(found.command->abstract(), found.command->name());
        const Bound bound = buildParser(parser, *found.command, own);
        try {
            // The parser takes a vector of words from its back, as it would pop argv's words
            // off a stack, so they are handed over last word first.
            std::vector<std::string> reversed(own.rbegin(), own.rend());
            parser.parse(reversed);
        } catch (const CLI::ArgumentMismatch& error) {
            auto missing = missingValue(*found.command, own);
            return parseFailure(missing ? *missing : error.what());
        } catch (const CLI::ParseError& error) {
            return parseFailure(error.what());
        }
        if (auto missing = missingArgument(bound)) return parseFailure(*missing);
        if (auto leftover = leftoverWords(parser)) return parseFailure(*leftover);
    }

    // A group reached without a subcommand (and without a default) shows its help.
    if (!found.command->work()) {
        cli::printHelp(context, *found.command);
        return ExitCode::success;
    }
    if (const auto& check = found.command->check()) {
        try {
            check();
        } catch (const UsageError& error) {
            return usageError(context, *found.command, error.message);
        }
    }
    try {
        return runReportingErrors(context, [&] { found.command->work()(context); });
    } catch (const UsageError& error) {
        // Some words are wrong only by what they name (a directory without a place for its
        // transcripts): the work finds it out before it sends anything.
        return usageError(context, *found.command, error.message);
    }
}

}  // namespace

std::optional<int> runWithoutTree(const std::vector<std::string>& args, Context& context) {
    // A Tab waits on the completion scripts' questions.
    if (auto status = cli::runLiveCompletion(args, context)) return status;
    // As the walk of the tree finds it: the root's own option, before any other word.
    if (!args.empty() && args.front() == "--version") {
        int status = ExitCode::failure;
        try {
            printVersion(context);
            status = ExitCode::success;
        } catch (const OutputError& error) {
            status = reportedOutputError(context, error);
        }
        return finishOutput(context, status);
    }
    return std::nullopt;
}

int run(const cli::Command& root, const std::vector<std::string>& args, Context& context) {
    if (auto status = cli::runLiveCompletion(args, context)) return *status;
    int status = ExitCode::failure;
    try {
        status = dispatch(root, args, context);
    } catch (const std::bad_alloc&) {
        status = reportedOutOfMemory(context);
    } catch (const OutputError& error) {
        status = reportedOutputError(context, error);
    } catch (const std::exception& error) {
        // Anything that is not a CLIError is reported as the parser reports failures.
        finishOutput(context, ExitCode::failure);
        context.io.err(std::string("Error: ") + error.what() + "\n");
        status = ExitCode::failure;
    }
    return finishOutput(context, status);
}

}  // namespace kestrova

// The fish script: the tree as lookup functions, one function that walks the words typed
// so far through it the way the parser will, and a `complete` line for each offer.
#include "cli/completion_script.h"

#include "text/join.h"

namespace kestrova::cli {

namespace {

using text::joined;

std::string fishQuoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

std::string fishWords(const std::vector<std::string>& words) {
    std::vector<std::string> quoted;
    for (const auto& word : words) quoted.push_back(fishQuoted(word));
    return joined(quoted);
}

// A function answering, for the command at the path in $argv[1], with `value` of each.
template <class Value>
std::string lookup(const Command& root, const std::string& name, const char* comment, Value value) {
    std::string out =
        "# " + std::string(comment) + "\nfunction " + name + "\n    switch $argv[1]\n";
    for (const Command* command : completion::allCommands(root)) {
        std::vector<std::string> words = value(*command);
        if (words.empty()) continue;
        out += "        case " + fishQuoted(command->path()) + "\n            printf '%s\\n' " +
               fishWords(words) + "\n";
    }
    return out + "    end\nend\n\n";
}

std::string valueFlags(const Parameter& p) {
    if (!p.choices.empty()) return " -x -a " + fishQuoted(joined(p.choices));
    if (p.completion == ValueCompletion::File) return " -r -F";
    return " -x";
}

std::string condition(const Command& command, const std::string& position = {}) {
    std::string test = "__kestrova_at " + fishQuoted(command.path());
    if (!position.empty()) test += " " + position;
    return " -n " + fishQuoted(test);
}

std::string completions(const Command& root) {
    const std::string head = "complete -c " + root.name();
    std::string out = head + " -f\n";
    for (const Command* command : completion::allCommands(root)) {
        out += "\n# " + command->path() + "\n";
        for (const auto& sub : command->subcommands()) {
            std::string abstract = completion::firstLine(sub->abstract());
            if (command->defaultName() == sub->name()) abstract += " (default)";
            out += head + condition(*command) + " -a " + fishQuoted(sub->name()) + " -d " +
                   fishQuoted(abstract) + "\n";
        }
        for (const Parameter* p : completion::offeredOptions(*command)) {
            out += head + condition(*command);
            for (const auto& name : p->names)
                out += name.rfind("--", 0) == 0 ? " -l " + name.substr(2) : " -s " + name.substr(1);
            if (!p->isFlag()) out += valueFlags(*p);
            out += " -d " + fishQuoted(completion::firstLine(p->help)) + "\n";
        }
        auto arguments = command->arguments();
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const Parameter& p = *arguments[i];
            const bool list = p.isList();
            std::string position = std::to_string(i) + (list ? "+" : "");
            if (!p.choices.empty())
                out += head + condition(*command, position) + " -a " +
                       fishQuoted(joined(p.choices)) + "\n";
            else if (p.completion == ValueCompletion::File)
                out += head + condition(*command, position) + " -F\n";
            else if (p.completion == ValueCompletion::Subcommand)
                out +=
                    head + condition(*command, position) + " -a '(__kestrova_subcommand_words)'\n";
            if (list) break;
        }
    }
    return out;
}

constexpr const char* kWalk =
    R"(# The command the words before the cursor name, how many positional arguments it has
# been given so far, and those arguments, one a line; the words are walked as the parser
# will.
function __kestrova_state
    set -l path @ROOT@
    set -l position 0
    set -l ended 0
    set -l skip 0
    set -l positionals
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        if test $skip = 1
            set skip 0
            continue
        end
        set -l subs (__kestrova_subcommands $path)
        if test $ended = 0; and set -q subs[1]
            if contains -- $word $subs
                set path "$path $word"
                continue
            end
            # Anything else given to a group goes to its default subcommand.
            set -l fallback (__kestrova_default $path)
            if set -q fallback[1]
                set path "$path $fallback"
            end
        end
        if test $ended = 0; and string match -q -- '-?*' $word
            if test $word = --
                set ended 1
            else if not string match -q -- '*=*' $word; and contains -- $word (__kestrova_valued $path)
                set skip 1
            end
            continue
        end
        set position (math $position + 1)
        set -a positionals $word
    end
    printf '%s\n' $path $position $positionals
end

# Whether the cursor is at the command with path $argv[1]; with $argv[2], also at that
# positional argument ("0"), or at it or any later one ("1+").
function __kestrova_at
    set -l state (__kestrova_state)
    test "$state[1]" = "$argv[1]"; or return 1
    set -q argv[2]; or return 0
    set -l wanted (string replace '+' '' -- $argv[2])
    if string match -q -- '*+' $argv[2]
        test $state[2] -ge $wanted
    else
        test $state[2] -eq $wanted
    end
end

# The subcommands of the command that the positional words so far name, from the root.
function __kestrova_subcommand_words
    set -l state (__kestrova_state)
    set -l named @ROOT@
    for word in $state[3..-1]
        contains -- $word (__kestrova_subcommands $named); or return
        set named "$named $word"
    end
    __kestrova_subcommands $named
end

)";

}  // namespace

std::string fishCompletionScript(const Command& root) {
    std::string walk = kWalk;
    for (std::size_t at; (at = walk.find("@ROOT@")) != std::string::npos;)
        walk.replace(at, 6, root.name());
    std::string out = "# fish completion for " + root.name() + ", generated by `" + root.name() +
                      " --generate-completion-script fish`.\n\n";
    out +=
        lookup(root, "__kestrova_subcommands", "The subcommands of a group.", [](const Command& c) {
            std::vector<std::string> names;
            for (const auto& sub : c.subcommands()) names.push_back(sub->name());
            return names;
        });
    out += lookup(root, "__kestrova_default", "The default subcommand of a group.",
                  [](const Command& c) {
                      return c.defaultName() ? std::vector<std::string>{*c.defaultName()}
                                             : std::vector<std::string>{};
                  });
    out += lookup(root, "__kestrova_valued", "The options of a command that take a value.",
                  [](const Command& c) { return completion::valuedNames(c); });
    return out + walk + completions(root);
}

}  // namespace kestrova::cli

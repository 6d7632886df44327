// The fish script: the tree as lookup functions, and one function that walks the words
// typed so far through it the way the parser will and prints what to offer. fish asks
// that one function once a Tab; a `complete` line for each offer, each with a condition
// that walked the line again, cost a fifth of a second.
#include "cli/completion_script.h"

#include "cli/live_completion.h"
#include "text/join.h"

namespace kestrova::cli {

namespace {

using text::joined;

// Within single quotes fish treats a backslash as special before a quote or another backslash, so
// both characters are escaped and the rest, such as `$`, goes through as text: `it's` becomes
// `'it\'s'`. An empty word still yields `''` and keeps its place as an argument.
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

// "name\tdescription", as fish shows an offer.
std::string described(const std::string& name, std::string_view description) {
    // The generated `printf '%s\n'` prints one offer a line, so a line break in the description
    // would turn the rest of it into a further offer.
    return name + "\t" + completion::firstLine(description);
}

// A function answering, for the command at the path in $argv[1], with `value` of each.
template <class Value>
std::string lookup(const Command& root, const std::string& name, const char* comment, Value value) {
    // `value` runs here, while the script is written, so the script carries the answers as literal
    // words and a lookup costs fish one `switch` on the path.
    std::string out =
        "# " + std::string(comment) + "\nfunction " + name + "\n    switch $argv[1]\n";
    for (const Command* command : completion::allCommands(root)) {
        std::vector<std::string> words = value(*command);
        // `printf '%s\n'` without arguments still prints an empty line, and `set -q subs[1]` in
        // the walk would then take a leaf for a group.
        if (words.empty()) continue;
        out += "        case " + fishQuoted(command->path()) + "\n            printf '%s\\n' " +
               fishWords(words) + "\n";
    }
    return out + "    end\nend\n\n";
}

// The fish code that prints the offers for a value of `p`; empty when there are none.
std::string valueAction(const Parameter& p) {
    // A fixed list of choices comes first, whatever completion kind the parameter also carries.
    if (!p.choices.empty()) return "printf '%s\\n' " + fishWords(p.choices);
    if (p.completion == ValueCompletion::File) return "__kestrova_files";
    if (p.completion == ValueCompletion::Directory) return "__kestrova_directories";
    // The value functions receive the path, the option name or position, the socket and then the
    // positional words, which therefore begin at `$argv[4]`. The socket is passed quoted, so it
    // holds its place even when empty.
    if (p.completion == ValueCompletion::Subcommand)
        return "__kestrova_subcommand_words $argv[4..-1]";
    if (auto set = liveSetWord(p.completion))
        return "__kestrova_live " + std::string(*set) + " $argv[3]";
    // An empty action tells `valueFunction` to write no case.
    return {};
}

// A function answering with the offers for a value: an option's (`option` true, $argv[2]
// the option's name) or a positional argument's ($argv[2] its position from 0). Then come
// the socket named on the line (empty when none), for the offers the app is asked for,
// and the positional words so far, for the offers that depend on them.
std::string valueFunction(const Command& root, bool option) {
    // Both functions switch on the command's path and a second word, joined by a blank: `--socket`
    // of the command at `kestrova status` has the key `kestrova status --socket`, and the first
    // argument of one at `kestrova transcribe` has `kestrova transcribe 0`.
    std::string out = option
                          ? "# The offers for the value of option $argv[2] of the command at path "
                            "$argv[1].\nfunction __kestrova_option_value\n"
                          : "# The offers for positional argument $argv[2] (from 0) of the "
                            "command at path $argv[1].\nfunction __kestrova_argument\n";
    out += "    switch \"$argv[1] $argv[2]\"\n";
    for (const Command* command : completion::allCommands(root)) {
        if (option) {
            for (const Parameter* p : command->options()) {
                std::string action = p->isFlag() ? std::string() : valueAction(*p);
                if (action.empty()) continue;
                std::vector<std::string> keys;
                // The names of an option share one case, since the user may have typed any of
                // them. Each key repeats the path because the `switch` compares whole strings.
                for (const auto& name : p->names) keys.push_back(command->path() + " " + name);
                out += "        case " + fishWords(keys) + "\n            " + action + "\n";
            }
            continue;
        }
        auto arguments = command->arguments();
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const Parameter& p = *arguments[i];
            std::string action = valueAction(p);
            // A list takes this position and every later one; the first case that matches
            // is the one taken.
            std::string key = command->path() + " " + (p.isList() ? "*" : std::to_string(i));
            // An argument with nothing to offer writes no case but still uses up its index, so the
            // keys after it stay in step with `count $positionals` in the walk.
            if (!action.empty())
                out += "        case " + fishQuoted(key) + "\n            " + action + "\n";
            // The list takes all the words that are left, so an argument declared after it could
            // not be reached.
            if (p.isList()) break;
        }
    }
    return out + "    end\nend\n\n";
}

// The fixed part of the script, with placeholders between `@` signs. For `kestrova models use
// --socket /tmp/s` and a blank, the walk drops the program name, extends the path by `models` and
// `use`, sets `expecting` at `--socket`, and takes `/tmp/s` as the socket. With no subcommands
// left it then asks `__kestrova_argument` for position 0. A word after `--` is not looked up as a
// subcommand or option; it counts as positional.
constexpr const char* kMain =
    R"fish(# The names of the files that begin with the word being completed (the part after the
# '=' of --option=value).
function __kestrova_files
    __fish_complete_path (string replace -r -- '^-[^=]*=' '' (commandline -ct))
end

function __kestrova_directories
    __fish_complete_directories (string replace -r -- '^-[^=]*=' '' (commandline -ct))
end

# The values of set $argv[1] (model ids, preset names) that the running app has, asked of
# it on the socket in $argv[2] when that is not empty; nothing when the app does not answer.
function __kestrova_live
    # fish reports a missing command itself, whatever becomes of its standard error.
    command -q @ROOT@; or return
    set -l ask @LIVE@ $argv[1]
    test -n "$argv[2]"; and set -a ask @SOCKET@ $argv[2]
    # fish quotes all of an offer but a leading tilde, which it leaves to be expanded: a
    # value that begins with one is offered only where what is typed before it (a quote,
    # a backslash, the option's name) keeps it text.
    if string match -qr -- '^[-\'"\\\\]' (commandline -ct)
        command @ROOT@ $ask 2>/dev/null
    else
        command @ROOT@ $ask 2>/dev/null | string match -v -- '~*'
    end
end

# The subcommands of the command that the positional words in $argv name, from the root.
function __kestrova_subcommand_words
    set -l named @ROOT@
    for word in $argv
        contains -- $word (__kestrova_subcommands $named); or return
        set named "$named $word"
    end
    __kestrova_described_subcommands $named
end

# What to offer for the word at the cursor: the words before it are walked as the parser
# will, to find the command they name, its positional arguments so far, the socket they
# name, and whether the word is an option's value.
function __kestrova_complete
    set -l path @ROOT@
    set -l ended 0
    set -l expecting
    set -l socket ''
    set -l positionals
    set -l words (commandline -opc)
    set -e words[1]
    set -l subs (__kestrova_subcommands $path)
    set -l valued (__kestrova_valued $path)
    for word in $words
        if set -q expecting[1]
            test $expecting = @SOCKET@; and set socket $word
            set -e expecting
            continue
        end
        if test $ended = 0; and set -q subs[1]
            if contains -- $word $subs
                set path "$path $word"
                set subs (__kestrova_subcommands $path)
                set valued (__kestrova_valued $path)
                continue
            end
            # Anything else given to a group goes to its default subcommand.
            set -l fallback (__kestrova_default $path)
            if set -q fallback[1]
                set path "$path $fallback"
                set subs (__kestrova_subcommands $path)
                set valued (__kestrova_valued $path)
            end
        end
        if test $ended = 0; and string match -q -- '-?*' $word
            if test $word = --
                set ended 1
            else if contains -- $word $valued
                set expecting $word
            else if string match -q -- '@SOCKET@=*' $word
                set socket (string replace -- '@SOCKET@=' '' $word)
            end
            continue
        end
        set -a positionals $word
    end

    set -l token (commandline -ct)
    if set -q expecting[1]
        __kestrova_option_value $path $expecting "$socket" $positionals
    else if test $ended = 0; and string match -qr -- '^--[^=]+=' $token
        set -l option (string replace -r -- '=.*' '' $token)
        __kestrova_option_value $path $option "$socket" $positionals |
            string replace -r -- '^' "$option="
    else if test $ended = 0; and string match -q -- '-*' $token
        __kestrova_options $path
    else if set -q subs[1]
        __kestrova_described_subcommands $path
    else
        __kestrova_argument $path (count $positionals) "$socket" $positionals
    end
end

complete -c @ROOT@ -f -a '(__kestrova_complete)'
)fish";

}  // namespace

std::string fishCompletionScript(const Command& root) {
    // Placeholders are replaced in the fixed part alone; the generated functions below already
    // hold their final words, so help text in them is not searched for placeholders.
    const std::string main = completion::filledIn(kMain, root);
    std::string out = "# fish completion for " + root.name() + ", generated by `" + root.name() +
                      " --generate-completion-script fish`.\n\n";
    // Bare names, because the walk compares them with typed words through `contains`; the
    // described variant below would not match with its tab and abstract.
    out +=
        lookup(root, "__kestrova_subcommands", "The subcommands of a group.", [](const Command& c) {
            std::vector<std::string> names;
            for (const auto& sub : c.subcommands()) names.push_back(sub->name());
            return names;
        });
    out += lookup(root, "__kestrova_described_subcommands",
                  "The subcommands of a group with their abstracts.", [](const Command& c) {
                      std::vector<std::string> lines;
                      for (const auto& sub : c.subcommands()) {
                          std::string abstract = completion::firstLine(sub->abstract());
                          if (c.defaultName() == sub->name()) abstract += " (default)";
                          lines.push_back(described(sub->name(), abstract));
                      }
                      return lines;
                  });
    // Prints one name or nothing, which is why the walk tests `fallback[1]` before it extends the
    // path.
    out += lookup(root, "__kestrova_default", "The default subcommand of a group.",
                  [](const Command& c) {
                      return c.defaultName() ? std::vector<std::string>{*c.defaultName()}
                                             : std::vector<std::string>{};
                  });
    // The walk skips the word after one of these options. Were a name missing here, its value
    // would count as a positional argument and shift the positions after it.
    out += lookup(root, "__kestrova_valued", "The options of a command that take a value.",
                  [](const Command& c) { return completion::valuedNames(c); });
    out += lookup(root, "__kestrova_options", "The options to offer on a command.",
                  [](const Command& c) {
                      // Each name is an offer of its own, so `-q` and `--quiet` give two lines
                      // with the same help.
                      std::vector<std::string> lines;
                      for (const Parameter* p : completion::offeredOptions(c))
                          for (const auto& name : p->names)
                              lines.push_back(described(name, p->help));
                      return lines;
                  });
    out += valueFunction(root, true);
    out += valueFunction(root, false);
    // The fixed part goes last because it ends with the `complete` line that puts the functions to
    // use.
    return out + main;
}

}  // namespace kestrova::cli

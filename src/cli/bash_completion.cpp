// The bash script: a table of the tree as shell functions, and one function that walks
// the words typed so far through it the way the parser will.
#include "cli/completion_script.h"

#include <algorithm>

#include "cli/live_completion.h"
#include "text/join.h"

namespace kestrova::cli {

namespace {

using completion::singleQuoted;
using text::joined;

// The words, each in single quotes, as a function's arguments.
std::string quotedWords(const std::vector<std::string>& words) {
    // The blank goes before every word but the first, so the result has none at either end; no
    // words give an empty string. Quoting word by word keeps each choice a single argument of
    // _kestrova_offer.
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + singleQuoted(word);
    return out;
}

// What to offer for a value: fixed words, file paths, what the app has, or nothing.
std::string valueReply(const Parameter& p) {
    // Fixed choices come first, so a parameter that has them is offered those words whatever its
    // completion kind says. The result is one shell command, which valueTable and argumentTable
    // place as the body of a case branch; when it runs, _kestrova has already set typed, quote and
    // open, which the offering functions read.
    if (!p.choices.empty()) return "_kestrova_offer " + quotedWords(p.choices);
    if (p.completion == ValueCompletion::File) return "_kestrova_files";
    if (p.completion == ValueCompletion::Directory) return "_kestrova_directories";
    if (p.completion == ValueCompletion::Subcommand) return "_kestrova_subcommand_words";
    // A kind with a set word makes the script ask the running app when Tab is pressed, so these
    // values are not frozen into the generated script.
    if (auto set = liveSetWord(p.completion)) return "_kestrova_live " + std::string(*set);
    // The shell's no-op: the branch succeeds and leaves COMPREPLY empty, so nothing is offered.
    return ":";
}

// The groups of the tree, each numbered by its place in this list.
std::vector<const Command*> groups(const Command& root) {
    // The position in this list is both the number in a function's name, _kestrova_in_group_N, and
    // the value that lists assigns to group. The two agree as long as both come from the same tree
    // in the same order, so a change to the filter or the order here must hold for every caller.
    std::vector<const Command*> out;
    for (const Command* command : completion::allCommands(root))
        if (command->isGroup()) out.push_back(command);
    return out;
}

// The assignments of the lists of `command`: subs (its subcommands), default (its default
// subcommand), valued (its options that take a value) and, for a group, group (its
// number). The tree's words (names, options, choices) hold no blank and no pattern
// character, so the lists are strings, split where they are offered.
std::string lists(const Command& command, const std::vector<const Command*>& groups) {
    // The result is a run of shell assignments such as subs='list get' default='list'
    // valued='--format' group=2. The same text serves as the body of a case branch in groupTable
    // and as part of a `local` statement where the script starts at the root.
    std::vector<std::string> subs;
    for (const auto& sub : command.subcommands()) subs.push_back(sub->name());
    // The first three lists are written even when they are empty, because the assignments land on
    // the values of the parent group. If a leaf left out subs, the walk would go on taking its
    // positional words for subcommands of the parent.
    std::string out = "subs=" + singleQuoted(joined(subs)) +
                      " default=" + singleQuoted(command.defaultName().value_or("")) +
                      " valued=" + singleQuoted(joined(completion::valuedNames(command)));
    // The search compares addresses, so `command` must be the very object in the tree that
    // `groups` was built from. A leaf gets no group and the old number stays in the variable; that
    // does no harm, since the script looks at group only while subs is not empty.
    if (auto at = std::find(groups.begin(), groups.end(), &command); at != groups.end())
        out += " group=" + std::to_string(at - groups.begin());
    return out;
}

// A function for each group that sets the lists of its subcommand $1, or fails when it
// has none so named. bash copies a function each time it runs one, so one table for the
// whole tree would cost a step of the walk more than the rest of it.
std::string groupTable(const Command& root) {
    // The assignments in a branch reach the caller through bash's dynamic scope: they set the
    // locals of _kestrova, or those of _kestrova_subcommand_words, which declares its own so that
    // its second walk leaves the first one's result alone. The variables must therefore stay
    // declared `local` in the callers and not in these functions.
    const auto all = groups(root);
    std::string out;
    // With a group numbered 1 that has the subcommands list and get, this writes
    // _kestrova_in_group_1 with one branch for each. Calling it with "get" moves the walk on to
    // get, and if get is itself a group, its branch also sets the number of the next function to
    // call.
    for (std::size_t i = 0; i < all.size(); ++i) {
        out += "\n# Sets the lists of subcommand $1 of `" + all[i]->path() + "`.\n";
        out += "_kestrova_in_group_" + std::to_string(i) + "() {\n    case $1 in\n";
        for (const auto& sub : all[i]->subcommands())
            out += "    " + singleQuoted(sub->name()) + ") " + lists(*sub, all) + " ;;\n";
        // The failure is what tells _kestrova_walk that a word is no subcommand, upon which it
        // turns to the group's default. The lists are left unchanged in that case, so default can
        // still be read.
        out += "    *) return 1 ;;\n    esac\n}\n";
    }
    return out;
}

// Called when the word being completed begins with a dash, no option is waiting for its value and
// no -- has gone before. The path is the one the walk built, starting with the root's name and
// with a blank before each subcommand, so it must be spelled as path() spells it here.
std::string optionTable(const Command& root) {
    std::string out =
        "\n# Offers the options of the command at path $1.\n"
        "_kestrova_options() {\n"
        "    case $1 in\n";
    for (const Command* command : completion::allCommands(root)) {
        std::vector<std::string> opts;
        // All spellings of an option go into the one list, and _kestrova_offer later keeps those
        // that begin with what was typed.
        for (const Parameter* p : completion::offeredOptions(*command))
            opts.insert(opts.end(), p->names.begin(), p->names.end());
        // A command without options gets no branch. The case then matches nothing and the reply
        // stays empty.
        if (!opts.empty())
            out += "    " + singleQuoted(command->path()) + ") _kestrova_offer " +
                   quotedWords(opts) + " ;;\n";
    }
    return out + "    esac\n}\n";
}

// Each spelling of an option has its own branch, keyed by the path, a blank and the name, as in
// 'tool get --format'. The walk passes on the spelling that was typed in `expecting`, so an option
// with a long and a short name needs both, each with the same reply.
std::string valueTable(const Command& root) {
    std::string out =
        "\n# Offers the values of option $2 of the command at path $1.\n"
        "_kestrova_option_values() {\n"
        "    case \"$1 $2\" in\n";
    for (const Command* command : completion::allCommands(root))
        for (const Parameter* p : command->options())
            if (!p->isFlag())
                for (const auto& name : p->names)
                    out += "    " + singleQuoted(command->path() + " " + name) + ") " +
                           valueReply(*p) + " ;;\n";
    return out + "    esac\n}\n";
}

// $2 is the number of positional words before the one being completed, so 0 asks for the first
// argument. Words taken as subcommands, options and the values of options are not among them.
std::string argumentTable(const Command& root) {
    std::string out =
        "\n# Offers values for positional argument $2 (from 0) of the command at path $1.\n"
        "_kestrova_argument() {\n"
        "    case $1 in\n";
    for (const Command* command : completion::allCommands(root)) {
        auto arguments = command->arguments();
        if (arguments.empty()) continue;
        out += "    " + singleQuoted(command->path()) + ")\n        case $2 in\n";
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const Parameter& p = *arguments[i];
            const bool list = p.isList();
            // A list argument takes its own position and all later ones, so its pattern is *. For
            // one plain argument followed by a list, the branches are 0) and *), and the fifth
            // word is still completed as an item of the list.
            out += "        " + (list ? std::string("*") : std::to_string(i)) + ") " +
                   valueReply(p) + " ;;\n";
            // Nothing after the * branch could match, since case takes the first pattern that
            // fits.
            if (list) break;
        }
        out += "        esac ;;\n";
    }
    return out + "    esac\n}\n";
}

// No Tab starts a subshell, except to ask the app or list files: words are offered by the
// script's own loops, and what the app sends is quoted here, character by character, so
// that nothing in it is ever expanded. (Handed to the line editor as file names, values
// would be expanded to see whether they name directories, running what they hold.)
constexpr const char* kMain = R"bash(
# Reads word $1 as the shell will: sets typed (its text, quotes and backslashes taken off,
# nothing expanded), quote (the quote it leaves open, if any) and open (how much of typed
# comes before that quote: the line editor replaces only what follows it).
_kestrova_read() {
    typed=$1 quote='' open=0
    local out='' c i
    for ((i = 0; i < ${#1}; i++)); do
        c=${1:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=''; else out+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=''
            elif [[ $c == "\\" && ${1:i+1:1} == [\$\`\"\\] ]]; then
                out+=${1:i+1:1}
                ((++i))
            else
                out+=$c
            fi
        elif [[ $c == "\\" ]]; then
            out+=${1:i+1:1}
            ((++i))
        elif [[ $c == [\'\"] ]]; then
            quote=$c open=${#out}
        else
            out+=$c
        fi
    done
    typed=$out
}

# Puts word $1 on COMPREPLY as it must stand in place of what the line editor replaces:
# with a backslash before each character that the shell would read as more than itself,
# or, after a quote left open, in quotes of that kind from that quote on. (Such a reply
# begins and ends with the quote, so the line editor takes it for the one typed, and
# closes it no more.)
_kestrova_reply() {
    local word=${1:open} out='' c i
    if [[ $quote == "'" ]]; then
        word="'${word//\'/\'\\\'\'}'"
    elif [[ -n $quote || $word == *[][[:blank:]\!\"\#\$\&\'\(\)\*\;\<\>\?\\^\`\{\|\}\~]* ]]; then
        for ((i = 0; i < ${#word}; i++)); do
            c=${word:i:1}
            if [[ -n $quote ]]; then
                # In double quotes a backslash keeps $ ` " \ as they are, but not the !
                # of history, which goes outside them.
                case $c in
                [\$\`\"\\]) out+=\\$c ;;
                !) out+='"\!"' ;;
                *) out+=$c ;;
                esac
            elif [[ $c == [][[:blank:]\!\"\#\$\&\'\(\)\*\;\<\>\?\\^\`\{\|\}\~] ]]; then
                out+=\\$c
            else
                out+=$c
            fi
        done
        word=$out
        [[ -n $quote ]] && word=\"$out\"
    fi
    COMPREPLY+=("$word")
}

# Offers each word given that begins with the word being completed.
_kestrova_offer() {
    local word
    if [[ -n $quote ]]; then
        for word; do
            [[ $word == "$typed"* ]] && _kestrova_reply "$word"
        done
    else
        for word; do
            [[ $word == "$typed"* ]] && COMPREPLY+=("$word")
        done
    fi
}

_kestrova_files() {
    _kestrova_paths -f
}

_kestrova_directories() {
    _kestrova_paths -d
}

# Paths (-f) or directories only (-d).
_kestrova_paths() {
    if declare -F _filedir >/dev/null; then
        if [ "$1" = -d ]; then _filedir -d; else _filedir; fi
        return
    fi
    # Each name is one reply, blanks and all; -o filenames has bash quote it when it
    # goes on the line.
    compopt -o filenames 2>/dev/null
    local name
    while IFS= read -r name; do
        COMPREPLY+=("$name")
    done < <(compgen "$1" -- "$typed")
}

# Offers the values of set $1 (model ids, preset names) that the running app has, asked
# of it on the socket given on the line, if any. When the app does not answer, nothing is
# offered.
_kestrova_live() {
    local -a ask=(@LIVE@ "$1")
    [[ -n $socket ]] && _kestrova_ask_on_socket
    local value
    while IFS= read -r value; do
        [[ $value == "$typed"* ]] && _kestrova_reply "$value"
    done < <(command @ROOT@ "${ask[@]}" 2>/dev/null)
}

# Adds to the request the socket named on the line, as the shell will read it.
_kestrova_ask_on_socket() {
    local typed quote open
    _kestrova_read "$socket"
    ask+=(@SOCKET@ "$typed")
}

# Offers the subcommands of the command that the positional words so far name.
_kestrova_subcommand_words() {
    local path=@ROOT@ @ROOT_LISTS@ word
    for word in "${positionals[@]}"; do
        [[ -n $subs ]] && "_kestrova_in_group_$group" "$word" || return 0
    done
    # shellcheck disable=SC2086 # a list of the tree's words
    _kestrova_offer $subs
}

# Walks the words before the one being completed through the tree the way the parser
# will: sets path (the command they name) and its lists, positionals (its positional words
# so far), ended (once -- is passed), expecting (the option whose value the word is) and
# socket (the socket they name).
_kestrova_walk() {
    local i word
    for ((i = 1; i < cword; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $subs && $ended == false ]]; then
            if "_kestrova_in_group_$group" "$word"; then
                path+=" $word"
                continue
            fi
            # Anything else given to a group goes to its default subcommand.
            if [[ -n $default ]]; then
                path+=" $default"
                "_kestrova_in_group_$group" "$default"
            fi
        fi
        if [[ $ended == false && $word == -?* ]]; then
            _kestrova_walk_option
        else
            positionals+=("$word")
        fi
    done
}

# Steps over option word $word at $i, and its value if it takes one.
_kestrova_walk_option() {
    if [[ $word == -- ]]; then
        ended=true
    elif [[ ${COMP_WORDS[i + 1]} == = ]]; then
        # --option=value as bash split it: the value is the word after the '='.
        ((i + 1 == cword || i + 2 == cword)) && expecting=$word
        [[ $word == @SOCKET@ ]] && ((i + 2 < cword)) && socket=${COMP_WORDS[i + 2]}
        ((i += 2))
    elif [[ $word != *[=[:blank:]]* && " $valued " == *" $word "* ]]; then
        ((i + 1 == cword)) && expecting=$word
        [[ $word == @SOCKET@ ]] && ((i + 1 < cword)) && socket=${COMP_WORDS[i + 1]}
        ((i++))
    elif [[ $word == @SOCKET@=* ]]; then
        # --option=value in one word, as bash-completion joins it.
        socket=${word#@SOCKET@=}
    fi
}

# bash copies a function each time it calls one, so what every Tab runs is kept short.
_kestrova() {
    local cur prev words cword=$COMP_CWORD split=false
    # bash-completion reads the line for what a plain word at its end does not need
    # (variable names, redirections, the cursor inside a word) at more cost than the rest
    # of a Tab, so a plain line is read here.
    if [[ $COMP_POINT -lt ${#COMP_LINE} || $COMP_LINE == *[\$\<\>\&]* ]] &&
        declare -F _init_completion >/dev/null; then
        _init_completion -s || return
        # The words as bash-completion read them, from here on.
        local -a COMP_WORDS=("${words[@]}")
    else
        cur=${COMP_WORDS[cword]} prev=${COMP_WORDS[cword - 1]}
        # bash splits --option=value at the '=', which is then a word of its own.
        [[ $cur == = ]] && cur=''
    fi
    COMPREPLY=()
    # The walk starts at the root, with its lists.
    local typed=$cur quote='' open=0 path=@ROOT@ @ROOT_LISTS@
    local ended=false expecting='' socket=''
    local -a positionals=()
    [[ $cur == *[\'\"\\]* ]] && _kestrova_read "$cur"
    ((cword > 1)) && _kestrova_walk
    [[ $split == true ]] && expecting=$prev

    if [[ -n $expecting ]]; then
        _kestrova_option_values "$path" "$expecting"
    elif [[ $ended == false && $cur == -* ]]; then
        _kestrova_options "$path"
    elif [[ -n $subs ]]; then
        # shellcheck disable=SC2086 # a list of the tree's words
        _kestrova_offer $subs
    else
        _kestrova_argument "$path" "${#positionals[@]}"
    fi
}

complete -F _kestrova @ROOT@
)bash";

}  // namespace

// The tables are generated from the tree, while the code that reads them is the fixed text of
// kMain with its markers filled in. The two meet in the function names, such as _kestrova_options
// and _kestrova_in_group_N, and in the variables that lists assigns, so renaming one means
// changing both.
std::string bashCompletionScript(const Command& root) {
    std::string main = completion::filledIn(kMain, root);
    // The marker stands in two places, where _kestrova and _kestrova_subcommand_words begin at the
    // root, hence the loop; 12 is its length. Each search starts from the beginning again, so the
    // text put in must not contain the marker itself. In both places it follows `local`, which
    // makes all the assigned lists local to that function.
    for (std::size_t at; (at = main.find("@ROOT_LISTS@")) != std::string::npos;)
        main.replace(at, 12, lists(root, groups(root)));
    // The main part goes last because it ends with the `complete` command that registers
    // _kestrova. The functions may otherwise stand in any order, since bash looks a function up
    // when it is called.
    return "# bash completion for " + root.name() + ", generated by `" + root.name() +
           " --generate-completion-script bash`.\n" + groupTable(root) + optionTable(root) +
           valueTable(root) + argumentTable(root) + main;
}

}  // namespace kestrova::cli

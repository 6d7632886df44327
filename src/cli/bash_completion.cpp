// The bash script: a table of the tree as shell functions, and one function that walks
// the words typed so far through it the way the parser will.
#include "cli/completion_script.h"

#include "cli/live_completion.h"
#include "text/join.h"

namespace kestrova::cli {

namespace {

using completion::singleQuoted;
using text::joined;

// What to offer for a value: fixed words, file paths, what the app has, or nothing.
std::string valueReply(const Parameter& p) {
    if (!p.choices.empty()) return "_kestrova_offer " + singleQuoted(joined(p.choices));
    if (p.completion == ValueCompletion::File) return "_kestrova_files";
    if (p.completion == ValueCompletion::Directory) return "_kestrova_directories";
    if (p.completion == ValueCompletion::Subcommand) return "_kestrova_subcommand_words";
    if (auto set = liveSetWord(p.completion)) return "_kestrova_live " + std::string(*set);
    return ":";
}

std::string commandTable(const Command& root) {
    std::string out =
        "# Sets, for the command at path $1: subs (its subcommands), default (its default\n"
        "# subcommand), opts (the options to offer) and valued (those taking a value).\n"
        "_kestrova_command() {\n"
        "    subs='' default='' opts='' valued=''\n"
        "    case $1 in\n";
    for (const Command* command : completion::allCommands(root)) {
        std::vector<std::string> subs, opts;
        for (const auto& sub : command->subcommands()) subs.push_back(sub->name());
        for (const Parameter* p : completion::offeredOptions(*command))
            opts.insert(opts.end(), p->names.begin(), p->names.end());
        out += "    " + singleQuoted(command->path()) + ")\n";
        if (!subs.empty()) out += "        subs=" + singleQuoted(joined(subs)) + "\n";
        if (command->defaultName())
            out += "        default=" + singleQuoted(*command->defaultName()) + "\n";
        out += "        opts=" + singleQuoted(joined(opts)) + "\n";
        auto valued = completion::valuedNames(*command);
        if (!valued.empty()) out += "        valued=" + singleQuoted(joined(valued)) + "\n";
        out += "        ;;\n";
    }
    return out + "    esac\n}\n";
}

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
            out += "        " + (list ? std::string("*") : std::to_string(i)) + ") " +
                   valueReply(p) + " ;;\n";
            if (list) break;
        }
        out += "        esac ;;\n";
    }
    return out + "    esac\n}\n";
}

constexpr const char* kMain = R"bash(
# Offers the words of $1 that begin with the word being completed, each a reply of its own.
_kestrova_offer() {
    local word
    while IFS= read -r word; do
        COMPREPLY+=("$word")
    done < <(compgen -W "$1" -- "$cur")
}

# $1 as the shell reads it: quotes and backslashes taken off, nothing expanded.
_kestrova_dequoted() {
    local word=$1 out='' quote='' c i
    for ((i = 0; i < ${#word}; i++)); do
        c=${word:i:1}
        if [[ $quote == "'" && $c != "'" ]]; then
            out+=$c
        elif [[ -n $quote && $c == "$quote" ]]; then
            quote=''
        elif [[ $c == "\\" ]]; then
            ((i++))
            out+=${word:i:1}
        elif [[ -z $quote && ($c == "'" || $c == '"') ]]; then
            quote=$c
        else
            out+=$c
        fi
    done
    printf '%s\n' "$out"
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
    done < <(compgen "$1" -- "$(_kestrova_dequoted "$cur")")
}

# Offers the values of set $1 (model ids, preset names) that the running app has, asked
# of it on the socket given on the line, if any. A name may hold blanks, so each is a
# reply of its own, quoted as a file name when it goes on the line. When the app does not
# answer, nothing is offered.
_kestrova_live() {
    local -a ask=(@LIVE@ "$1")
    [[ -n $socket ]] && ask+=(@SOCKET@ "$(_kestrova_dequoted "$socket")")
    local typed value
    typed=$(_kestrova_dequoted "$cur")
    compopt -o filenames 2>/dev/null
    while IFS= read -r value; do
        [[ $value == "$typed"* ]] && COMPREPLY+=("$value")
    done < <(command @ROOT@ "${ask[@]}" 2>/dev/null)
}

# Offers the subcommands of the command that the positional words so far name.
_kestrova_subcommand_words() {
    local path=@ROOT@ subs default opts valued word
    _kestrova_command "$path"
    for word in "${positionals[@]}"; do
        [[ " $subs " == *" $word "* ]] || return 0
        path+=" $word"
        _kestrova_command "$path"
    done
    _kestrova_offer "$subs"
}

_kestrova() {
    local cur prev words cword split=false
    if declare -F _init_completion >/dev/null; then
        _init_completion -s || return
    else
        words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
        # bash splits --option=value at the '=', which is then a word of its own.
        [[ $cur == = ]] && cur=''
    fi
    COMPREPLY=()

    local path=@ROOT@ subs default opts valued position=0 ended=false expecting='' socket='' i word
    local -a positionals=()
    _kestrova_command "$path"
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        if [[ -n $subs && $ended == false ]]; then
            if [[ " $subs " == *" $word "* ]]; then
                path+=" $word"
                _kestrova_command "$path"
                continue
            fi
            # Anything else given to a group goes to its default subcommand.
            if [[ -n $default ]]; then
                path+=" $default"
                _kestrova_command "$path"
            fi
        fi
        if [[ $ended == false && $word == -?* ]]; then
            if [[ $word == -- ]]; then
                ended=true
            elif [[ ${words[i + 1]} == = ]]; then
                # --option=value as bash split it: the value is the word after the '='.
                ((i + 1 == cword || i + 2 == cword)) && expecting=$word
                [[ $word == @SOCKET@ ]] && ((i + 2 < cword)) && socket=${words[i + 2]}
                ((i += 2))
            elif [[ $word != *=* && " $valued " == *" $word "* ]]; then
                ((i + 1 == cword)) && expecting=$word
                [[ $word == @SOCKET@ ]] && ((i + 1 < cword)) && socket=${words[i + 1]}
                ((i++))
            elif [[ $word == @SOCKET@=* ]]; then
                # --option=value in one word, as bash-completion joins it.
                socket=${word#@SOCKET@=}
            fi
            continue
        fi
        ((position++))
        positionals+=("$word")
    done
    [[ $split == true ]] && expecting=$prev

    if [[ -n $expecting ]]; then
        _kestrova_option_values "$path" "$expecting"
    elif [[ $ended == false && $cur == -* ]]; then
        _kestrova_offer "$opts"
    elif [[ -n $subs ]]; then
        _kestrova_offer "$subs"
    else
        _kestrova_argument "$path" "$position"
    fi
}

complete -F _kestrova @ROOT@
)bash";

}  // namespace

std::string bashCompletionScript(const Command& root) {
    const std::string main = completion::filledIn(kMain, root);
    return "# bash completion for " + root.name() + ", generated by `" + root.name() +
           " --generate-completion-script bash`.\n\n" + commandTable(root) + valueTable(root) +
           argumentTable(root) + main;
}

}  // namespace kestrova::cli

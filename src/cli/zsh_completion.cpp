// The zsh script: one function per command, each one `_arguments` call, groups
// dispatching to their subcommands' functions.
#include "cli/completion_script.h"

#include "cli/live_completion.h"
#include "text/join.h"

namespace kestrova::cli {

namespace {

using completion::singleQuoted;

// The root gives "_kestrova_cmd" and each level below adds "__" and its name, as in
// "_kestrova_cmd__preset__list". Building from the parents keeps subcommands of the same name in
// different groups apart.
std::string functionName(const Command& command) {
    std::string name = command.parent() ? functionName(*command.parent()) + "__" : "_kestrova_cmd";
    if (command.parent()) name += command.name();
    return name;
}

// A description inside an `_arguments` option string, where brackets and backslashes
// are special.
std::string described(std::string_view text) {
    std::string out;
    for (char c : completion::firstLine(text)) {
        if (c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The action part of an `_arguments` entry, which tells zsh how to complete a value. Fixed choices
// win over the completion kind. The single space at the end is an action too: zsh then expects a
// value but has no matches to offer for it.
std::string valueAction(const Parameter& p) {
    if (!p.choices.empty()) return "(" + text::joined(p.choices) + ")";
    if (p.completion == ValueCompletion::File) return "_files";
    if (p.completion == ValueCompletion::Directory) return "_files -/";
    if (p.completion == ValueCompletion::Subcommand) return "_kestrova_subcommand_words";
    if (auto set = liveSetWord(p.completion)) return "_kestrova_live " + std::string(*set);
    return " ";
}

// Writes one entry per spelling of the option, each led by a line continuation so it can be
// appended straight to the call. A value option "--out" for a file becomes
// '--out=[help]:path:_files'. At least one name is required, because the last one is read without
// a check.
std::string optionEntries(const Parameter& p) {
    const std::string help = "[" + described(p.help) + "]";
    std::string exclusions;
    const bool helpOrVersion = p.names.back() == "--help" || p.names.back() == "--version";
    if (helpOrVersion) {
        // Rules out all other options and arguments once help or version is on the line.
        exclusions = "(- *)";
    } else if (p.names.size() > 1) {
        // Each spelling excludes the others, so after the short form the long one is no longer
        // offered.
        exclusions = "(" + text::joined(p.names) + ")";
    }
    std::string out;
    for (const auto& name : p.names) {
        std::string entry = exclusions + name;
        // "=" lets a long option's value follow an equals sign or stand in the next word; "+" lets
        // a short option's value follow directly or in the next word.
        if (!p.isFlag()) entry += (name.rfind("--", 0) == 0 ? "=" : "+");
        entry += help;
        if (!p.isFlag()) entry += ":" + p.valueName + ":" + valueAction(p);
        out += " \\\n        " + singleQuoted(entry);
    }
    return out;
}

// The prefix carries the arity: "*:" takes all the remaining words, ":" one required word, "::"
// one optional word. A list uses "*:" whether or not it is required.
std::string argumentEntry(const Parameter& p) {
    const bool list = p.isList();
    std::string entry = list ? "*:" : (p.required ? ":" : "::");
    entry += p.valueName + ":" + valueAction(p);
    return " \\\n        " + singleQuoted(entry);
}

// With -s, one-letter options may be stacked behind one dash; with -S, nothing after "--" is
// completed as an option.
std::string leafFunction(const Command& command) {
    std::string out = functionName(command) + "() {\n    _arguments -s -S";
    for (const Parameter* p : command.options()) out += optionEntries(*p);
    for (const Parameter* p : command.arguments()) out += argumentEntry(*p);
    return out + "\n}\n\n";
}

// Completes a group in two states: the first word picks a subcommand, and later words go to that
// subcommand's function. -C makes `_arguments` change curcontext, which is why the script declares
// a local copy. The "*::" entry cuts words and CURRENT down to the remaining arguments, so
// $words[1] is the subcommand and the called function sees its own name first, at any depth.
std::string groupFunction(const Command& command) {
    std::string out = functionName(command) +
                      "() {\n"
                      "    local curcontext=$curcontext state state_descr line\n"
                      "    local -A opt_args\n"
                      "    _arguments -C";
    for (const Parameter* p : command.options()) out += optionEntries(*p);
    out +=
        " \\\n        ': :->subcommand' \\\n        '*:: :->argument'\n"
        "    case $state in\n"
        "    subcommand)\n"
        "        local -a subcommands=(\n";
    for (const auto& sub : command.subcommands()) {
        std::string abstract = completion::firstLine(sub->abstract());
        // A group without a default compares unequal to each name, so nothing is marked.
        if (command.defaultName() == sub->name()) abstract += " (default)";
        out += "            " + singleQuoted(sub->name() + ":" + abstract) + "\n";
    }
    out +=
        "        )\n"
        "        _describe -t subcommands " +
        singleQuoted(command.path() + " subcommand") +
        " subcommands\n"
        "        ;;\n"
        "    argument)\n"
        "        case $words[1] in\n";
    for (const auto& sub : command.subcommands())
        out += "        " + singleQuoted(sub->name()) + ") " + functionName(*sub) + " ;;\n";
    // The catch-all must follow the named arms, since the first matching pattern wins. With
    // words=(foo) and CURRENT=1, putting the default in front gives two words, so CURRENT has to
    // become 2 to stay on the same word. The default must name an existing subcommand, because the
    // result of find is dereferenced.
    if (command.defaultName()) {
        // Any other word belongs to the default subcommand: complete as if it were named.
        out +=
            "        *)\n"
            "            words=(" +
            singleQuoted(*command.defaultName()) +
            " $words)\n"
            "            (( CURRENT++ ))\n"
            "            " +
            functionName(*command.find(*command.defaultName())) +
            "\n"
            "            ;;\n";
    }
    return out + "        esac\n        ;;\n    esac\n}\n\n";
}

// Offers the subcommands of the command that the words after the command's own name
// name, starting at the root.
std::string subcommandWordsFunction(const Command& root) {
    // Relies on the groups having cut $words down, so that word 1 is the command being completed
    // and words 2 to CURRENT-1 are the names typed after it. They are appended to the root's name,
    // and the result is matched against each group's path.
    std::string out =
        "_kestrova_subcommand_words() {\n"
        "    local named=" +
        singleQuoted(root.name()) +
        " word\n"
        "    local -a subcommands\n"
        "    for word in ${words[2,CURRENT-1]}; do named+=\" $word\"; done\n"
        "    case $named in\n";
    for (const Command* command : completion::allCommands(root)) {
        // A command without subcommands gets no arm, so the list stays empty and nothing is
        // offered after it.
        if (!command->isGroup()) continue;
        out += "    " + singleQuoted(command->path()) + ")\n        subcommands=(";
        for (const auto& sub : command->subcommands())
            out += " " + singleQuoted(sub->name() + ":" + completion::firstLine(sub->abstract()));
        out += " )\n        ;;\n";
    }
    return out + "    esac\n    _describe -t subcommands subcommand subcommands\n}\n\n";
}

// $words holds the words as typed, so a socket's path is taken out of its quotes.
constexpr const char* kLiveFunction = R"zsh(# Offers the values of set $argv[-1] (model ids, preset names) that the running app has,
# asked of it on the socket given on the line, if any; nothing when the app does not
# answer. What comes before the set are the options _arguments hands on for compadd.
_kestrova_live() {
    local -a ask=(@LIVE@ $argv[-1]) values
    local i
    for (( i = 2; i < CURRENT; i++ )); do
        case $words[i] in
        --) break ;;
        @SOCKET@) (( i + 1 < CURRENT )) && ask+=(@SOCKET@ ${(Q)words[i + 1]}) ;;
        @SOCKET@=*) ask+=(@SOCKET@ ${(Q)${words[i]#@SOCKET@=}}) ;;
        esac
    done
    values=(${(f)"$(command @ROOT@ $ask 2>/dev/null)"})
    compadd "${(@)argv[1,-2]}" -a values
}

)zsh";

}  // namespace

// Puts the script together. The "#compdef" tag has to be the very first line, because that is
// where compinit looks for it. The functions may call each other whatever their order, since zsh
// looks a function up when it is called.
std::string zshCompletionScript(const Command& root) {
    const std::string& name = root.name();
    std::string out = "#compdef " + name + "\n# zsh completion for " + name + ", generated by `" +
                      name + " --generate-completion-script zsh`.\n\n";
    for (const Command* command : completion::allCommands(root))
        out += command->isGroup() ? groupFunction(*command) : leafFunction(*command);
    out += subcommandWordsFunction(root);
    // The live function is a template with @...@ marks, so it is filled in for this root before it
    // is added.
    out += completion::filledIn(kLiveFunction, root);
    // On the first autoload the file itself runs as _kestrova, redefines that name as this wrapper
    // and must then call it, or the first completion would offer nothing. When sourced, it only
    // registers the function.
    out += "_kestrova() {\n    " + functionName(root) +
           " \"$@\"\n}\n\n"
           "# Loaded from $fpath the file is the body of _kestrova; sourced, it registers it.\n"
           "if [[ $funcstack[1] == _kestrova ]]; then\n"
           "    _kestrova \"$@\"\n"
           "else\n"
           "    compdef _kestrova " +
           name +
           "\n"
           "fi\n";
    return out;
}

}  // namespace kestrova::cli

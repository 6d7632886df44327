#include "cli/completion_script.h"

#include "cli/global_options.h"
#include "cli/help_command.h"
#include "cli/live_completion.h"

namespace kestrova::cli {

std::optional<Shell> shellNamed(std::string_view name) {
    if (name == "bash") return Shell::bash;
    if (name == "zsh") return Shell::zsh;
    if (name == "fish") return Shell::fish;
    return std::nullopt;
}

std::string completionScript(const Command& root, Shell shell) {
    switch (shell) {
        case Shell::bash:
            return bashCompletionScript(root);
        case Shell::zsh:
            return zshCompletionScript(root);
        case Shell::fish:
            return fishCompletionScript(root);
    }
    return {};
}

void addCompletionScriptOption(Command& root) {
    auto& shell = root.make<std::optional<std::string>>();
    auto& script = root.option("--generate-completion-script", &shell, "shell",
                               "Print a completion script for bash, zsh, or fish.");
    script.choices = {"bash", "zsh", "fish"};
    script.choiceNoun = "shell with a completion script";
    root.action([&root, &shell](Context& context) {
        // The parser admits only the listed shells, so the name is always known here.
        auto chosen = shell ? shellNamed(*shell) : std::nullopt;
        if (chosen) {
            context.io.out(completionScript(root, *chosen));
        } else {
            printHelp(context, root);
        }
    });
}

namespace completion {

namespace {

void collect(const Command& command, std::vector<const Command*>& out) {
    out.push_back(&command);
    for (const auto& sub : command.subcommands()) collect(*sub, out);
}

}  // namespace

std::vector<const Command*> allCommands(const Command& root) {
    std::vector<const Command*> out;
    collect(root, out);
    return out;
}

std::vector<const Parameter*> offeredOptions(const Command& command) {
    std::vector<const Parameter*> out = command.options();
    if (!command.isGroup() || !command.defaultName()) return out;
    for (const Parameter* p : offeredOptions(*command.find(*command.defaultName()))) {
        bool seen = false;
        for (const Parameter* q : out) seen = seen || q->names == p->names;
        if (!seen) out.push_back(p);
    }
    return out;
}

std::vector<std::string> valuedNames(const Command& command) {
    std::vector<std::string> out;
    for (const Parameter* p : command.options())
        if (!p->isFlag()) out.insert(out.end(), p->names.begin(), p->names.end());
    return out;
}

std::string singleQuoted(std::string_view word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string firstLine(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

std::string filledIn(std::string_view script, const Command& root) {
    const std::pair<std::string_view, std::string_view> placeholders[] = {
        {"@ROOT@", root.name()}, {"@LIVE@", kLiveCompletionCommand}, {"@SOCKET@", kSocketOption}};
    std::string out(script);
    for (const auto& [placeholder, value] : placeholders)
        for (std::size_t at = 0; (at = out.find(placeholder, at)) != std::string::npos;
             at += value.size())
            out.replace(at, placeholder.size(), value);
    return out;
}

}  // namespace completion

}  // namespace kestrova::cli

#include "cli/help_command.h"

#include "cli/cli_error.h"
#include "cli/suggestion.h"

namespace kestrova::cli {

const Command& commandAt(const Command& root, const std::vector<std::string>& words) {
    const Command* command = &root;
    for (const auto& word : words) {
        const Command* sub = command->find(word);
        if (!sub) throw UsageError(unknownSubcommand(*command, word));
        command = sub;
    }
    return *command;
}

void addHelpCommand(Command& root) {
    auto& command = root.subcommand("help", "Show help for a subcommand.");
    auto& words = command.make<std::vector<std::string>>();
    auto& chosen = command.make<const Command*>();
    command
        .argument("subcommand", &words, "The subcommand to show help for, e.g. `models list`.",
                  false)
        .completion = ValueCompletion::Subcommand;
    command.validate([&root, &words, &chosen] { chosen = &commandAt(root, words); });
    command.action([&chosen](Context& context) { context.io.out(chosen->help()); });
}

}  // namespace kestrova::cli

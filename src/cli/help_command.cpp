/*
 * Finds a command by its words and prints its help page at a width that suits the output. The
 * `help` subcommand joins the two: its validation step looks the command up, and its action prints
 * what was found.
 */
#include "cli/help_command.h"

#include <algorithm>
#include <charconv>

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

std::size_t helpWidth(const Context& context) {
    // Piped output gets the fixed width, so COLUMNS does not change what a script reads.
    if (!context.io.isTerminal(StandardStream::Output)) return Command::kHelpWidth;
    std::optional<std::size_t> width;
    if (auto columns = context.platform.environmentVariable("COLUMNS")) {
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(columns->data(), columns->data() + columns->size(), value);
        // The whole value must be a number above zero: `100` counts, while `100x`, `0` and an
        // empty string fall through to the terminal's own width.
        if (ec == std::errc() && end == columns->data() + columns->size() && value > 0)
            width = value;
    }
    if (!width) width = context.io.terminalColumns(StandardStream::Output);
    return std::max(width.value_or(Command::kHelpWidth), kNarrowestHelp);
}

void printHelp(Context& context, const Command& command) {
    context.io.out(command.help(helpWidth(context)));
}

void addHelpCommand(Command& root) {
    auto& command = root.subcommand("help", "Show help for a subcommand.");
    // The lambdas below keep references to both values after this function returns, so they live
    // with the command, not on the stack.
    auto& words = command.make<std::vector<std::string>>();
    auto& chosen = command.make<const Command*>();
    command
        .argument("subcommand", &words, "The subcommand to show help for, e.g. `models list`.",
                  false)
        .completion = ValueCompletion::Subcommand;
    // Must run before the action, which dereferences `chosen`. No words at all choose the root.
    command.validate([&root, &words, &chosen] { chosen = &commandAt(root, words); });
    command.action([&chosen](Context& context) { printHelp(context, *chosen); });
}

}  // namespace kestrova::cli

// `kestrova help [subcommand...]`: the help page of any command, as --help prints it.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace kestrova::cli {

// The command that `words` name under `root` ("models", "download"); throws UsageError
// (with a suggestion when one is near) for a word that names nothing there.
const Command& commandAt(const Command& root, const std::vector<std::string>& words);

void addHelpCommand(Command& root);

// The width help pages are wrapped to: on a terminal, COLUMNS when it holds a number, else
// the terminal's own width; Command::kHelpWidth when standard output is no terminal or
// neither says. Never less than kNarrowestHelp, where the texts would have no room left.
inline constexpr std::size_t kNarrowestHelp = 40;
std::size_t helpWidth(const Context& context);

// Prints the help page of `command`, fitted to standard output.
void printHelp(Context& context, const Command& command);

}  // namespace kestrova::cli

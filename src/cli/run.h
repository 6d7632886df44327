// The entry point of a tree: parse the arguments against it, run the chosen command, and
// return the exit status. It knows no command: the tree is handed to it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova {

// The command lines that need nothing of the tree, so a start need not build it: `--version`
// as the first word, and the completion scripts' questions. Returns the exit status of one
// of those; nullopt for every other command line.
std::optional<int> runWithoutTree(const std::vector<std::string>& args, Context& context);

// Parses `args` (without the program name) against `root`, runs the chosen command and
// returns the exit status.
int run(const cli::Command& root, const std::vector<std::string>& args, Context& context);

}  // namespace kestrova

// The entry point of a tree: parse the arguments against it, run the chosen command, and
// return the exit status. It knows no command: the tree is handed to it.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova {

// The project version of the build, so packages and --version never disagree.
inline constexpr const char* kVersion = KESTROVA_VERSION;

// Parses `args` (without the program name) against `root`, runs the chosen command and
// returns the exit status.
int run(const cli::Command& root, const std::vector<std::string>& args, Context& context);

}  // namespace kestrova

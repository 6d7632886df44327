// The whole command tree: every command group registers its subcommands on the root here,
// in the order of the root's help listing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova {

// The root with every command, `help` and the completion-script option.
std::unique_ptr<cli::Command> makeRootCommand();

// Runs the whole tool: `args` excludes the program name. Returns the exit status.
int run(const std::vector<std::string>& args, Context& context);

}  // namespace kestrova

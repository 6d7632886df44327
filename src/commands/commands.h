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

// The root as far as a run of `args` reads it. Words that start with the name of one of the
// root's commands (other than `help`) go no further than that command, so the root gets that
// one, `help` (which the pages of groups point to) and its own options; the others would be
// made for nothing. Any other words get the whole root: `help`, the root's page and options,
// and the suggestions for a mistyped command read all of it.
std::unique_ptr<cli::Command> makeRootCommand(const std::vector<std::string>& args);

// Runs the whole tool: `args` excludes the program name. Returns the exit status.
int run(const std::vector<std::string>& args, Context& context);

}  // namespace kestrova

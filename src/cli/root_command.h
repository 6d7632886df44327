// The single entry point: parse the arguments against the command tree, run the chosen
// command, and return the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "platform/context.h"

namespace kestrova {

// The project version of the build, so packages and --version never disagree.
inline constexpr const char* kVersion = KESTROVA_VERSION;

// The whole tree, with every command group registered.
std::unique_ptr<cli::Command> makeRootCommand();

// `args` excludes the program name.
int run(const std::vector<std::string>& args, Context& context);
// The command lines that need nothing of the tree, so a start need not build it: `--version`
// as the first word, and the completion scripts' questions. Returns the exit status of one
// of those; nullopt for every other command line.
std::optional<int> runWithoutTree(const std::vector<std::string>& args, Context& context);
// Any command line against a given tree (tests build small ones).
int run(const cli::Command& root, const std::vector<std::string>& args, Context& context);

}  // namespace kestrova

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

}  // namespace kestrova::cli

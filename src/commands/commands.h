// Every command group registers its subcommands on the root here, in the order of the
// root's help listing.
#pragma once

#include "cli/command.h"

namespace kestrova {

void addCommandGroups(cli::Command& root);

}  // namespace kestrova

// The `models` command group: listing, selection and residency, downloads and updates,
// verification, info and removal.
#pragma once

#include "cli/command.h"

namespace kestrova::Models {

void addModelsCommands(cli::Command& root);

}  // namespace kestrova::Models

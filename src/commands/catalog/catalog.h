// The `catalog` command group: the model list the app uses, the signed catalog behind it,
// and a check for a newer one on request.
#pragma once

#include "cli/command.h"

namespace kestrova::Catalog {

void addCatalogCommands(cli::Command& root);

}  // namespace kestrova::Catalog

// `kestrova catalog refresh`: a check for a newer model list, now.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/catalog.h"

namespace kestrova::Catalog {

struct Refresh {
    GlobalOptions options;
};

// The one-line summary of a check made on request.
std::string outcomeLine(const ControlAPI::ControlCatalogRefreshResponse& response);
// The error message of a check that did not succeed.
std::string failureMessage(const ControlAPI::ControlCatalogRefreshResponse& response);

void run(const Refresh& command, Context& context);
void addRefreshCommand(cli::Command& catalog);

}  // namespace kestrova::Catalog

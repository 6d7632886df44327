// `kestrova catalog status|refresh`: the model list the app uses, the signed catalog
// behind it, and a check for a newer one on request.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/catalog.h"

namespace kestrova::Catalog {

struct Status {
    GlobalOptions options;
};
struct Refresh {
    GlobalOptions options;
};

// The status block, each line ending in a line feed.
std::string render(const ControlAPI::ControlCatalogStatus& status);
// "updated", "up to date", "refused", "failed", or the result as it came.
std::string checkWords(const std::string& result);
// The one-line summary of a check made on request.
std::string outcomeLine(const ControlAPI::ControlCatalogRefreshResponse& response);
// The error message of a check that did not succeed.
std::string failureMessage(const ControlAPI::ControlCatalogRefreshResponse& response);

void runStatus(const Status& command, Context& context);
void runRefresh(const Refresh& command, Context& context);

void addCatalogCommands(cli::Command& root);

}  // namespace kestrova::Catalog

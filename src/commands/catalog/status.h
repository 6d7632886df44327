// `kestrova catalog status`: the model list in use, its signature, and the last and next
// check.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/catalog.h"

namespace kestrova::Catalog {

struct Status {
    GlobalOptions options;
};

// The status block, each line ending in a line feed.
std::string render(const ControlAPI::ControlCatalogStatus& status);
// "updated", "up to date", "refused", "failed", or the result as it came.
std::string checkWords(const std::string& result);

void run(const Status& command, Context& context);
void addStatusCommand(cli::Command& catalog);

}  // namespace kestrova::Catalog

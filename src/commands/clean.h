// `kestrova clean`: runs text through the app's AI post-processing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/endpoints.h"

namespace kestrova {

struct Clean {
    std::vector<std::string> text;
    std::optional<std::string> preset;
    std::optional<std::string> model;
    std::int32_t timeout = ControlAPI::Timeouts::cleanUp;
    GlobalOptions options;
};

// The words joined with single spaces; none, or "-", reads standard input (invalid
// UTF-8 counts as nothing).
std::string cleanInput(const Clean& command, Context& context);

void run(const Clean& command, Context& context);
void addCleanCommand(cli::Command& root);

}  // namespace kestrova

// `kestrova models unload`: frees a resident model, or every one.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"

namespace kestrova::Models {

struct Unload {
    std::optional<std::string> model;
    bool all = false;
    GlobalOptions options;
};

void run(const Unload& command, Context& context);
void addUnloadCommand(cli::Command& models);

}  // namespace kestrova::Models

// `kestrova models remove`: deletes a downloaded model, after asking unless told not to.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"

namespace kestrova::Models {

struct Remove {
    std::string model;
    bool yes = false;
    GlobalOptions options;
};

void run(const Remove& command, Context& context);
void addRemoveCommand(cli::Command& models);

}  // namespace kestrova::Models

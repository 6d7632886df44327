// `kestrova models use`: the app's selection, what it dictates with.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"

namespace kestrova::Models {

struct Use {
    std::string model;
    GlobalOptions options;
};

void run(const Use& command, Context& context);
void addUseCommand(cli::Command& models);

}  // namespace kestrova::Models

// `kestrova models load`: makes a model resident in memory without changing the selection,
// so loading one to serve API traffic leaves what the hotkey dictates with alone.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/models.h"

namespace kestrova::Models {

struct Load {
    std::string model;
    GlobalOptions options;
};

// The reply's message, plus " — <size> process footprint" when the reply says how much
// memory the app now takes.
std::string loadLine(const ControlAPI::ControlModelActionResponse& reply);

void run(const Load& command, Context& context);
void addLoadCommand(cli::Command& models);

}  // namespace kestrova::Models

// `kestrova models use`, `load` and `unload`: the app's selection, and which model is
// resident in memory. They are separate requests on purpose: loading a model to serve
// API traffic does not change what the hotkey dictates with.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/models.h"

namespace kestrova::Models {

struct Use {
    std::string model;
    GlobalOptions options;
};

struct Load {
    std::string model;
    GlobalOptions options;
};

struct Unload {
    std::optional<std::string> model;
    bool all = false;
    GlobalOptions options;
};

// The reply's message, plus " — <size> process footprint" when the reply says how much
// memory the app now takes.
std::string loadLine(const ControlAPI::ControlModelActionResponse& reply);

// A model action's reply: encoded again with --json, else its message on a line.
void printActionReply(const GlobalOptions& options, Context& context,
                      const ControlAPI::ControlModelActionResponse& reply);

void run(const Use& command, Context& context);
void run(const Load& command, Context& context);
void run(const Unload& command, Context& context);
void addResidencyCommands(cli::Command& models);

}  // namespace kestrova::Models

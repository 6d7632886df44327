// `kestrova presets`: the AI post-processing presets the app offers.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/speech.h"

namespace kestrova {

struct Presets {
    GlobalOptions options;
};

// One padded line per preset with its tags, an empty line, and the post-processing line.
std::string presetsListing(const ControlAPI::ControlPresetsResponse& reply);

void run(const Presets& command, Context& context);
void addPresetsCommand(cli::Command& root);

}  // namespace kestrova

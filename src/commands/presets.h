// `kestrova presets`: the AI post-processing presets the app offers.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "client/control_client.h"
#include "protocol/speech.h"

namespace kestrova {

struct Presets {
    GlobalOptions options;
};

// One padded line per preset with its tags, an empty line, and the post-processing line.
std::string presetsListing(const ControlAPI::ControlPresetsResponse& reply);

// The app's refusal of a clean-up that named `preset`, with "Did you mean '<name>'?" after
// its message when the app has no preset of that name or id and one name is a near miss.
// Asks the app for its presets; should that fail, the refusal is returned as it was.
ClientError withPresetSuggestion(const ClientError& refusal, const std::string& preset,
                                 const ControlClient& client);

void run(const Presets& command, Context& context);
void addPresetsCommand(cli::Command& root);

}  // namespace kestrova

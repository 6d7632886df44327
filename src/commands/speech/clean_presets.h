// `kestrova clean` runs text through the app's AI post-processing; `kestrova presets`
// lists the presets it can use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/speech.h"

namespace kestrova {

struct Clean {
    std::vector<std::string> text;
    std::optional<std::string> preset;
    std::optional<std::string> model;
    std::int32_t timeout = 600;
    GlobalOptions options;
};

struct Presets {
    GlobalOptions options;
};

// The words joined with single spaces; none, or "-", reads standard input (invalid
// UTF-8 counts as nothing).
std::string cleanInput(const Clean& command, Context& context);

// One padded line per preset with its tags, an empty line, and the post-processing line.
std::string presetsListing(const ControlAPI::ControlPresetsResponse& reply);

void runClean(const Clean& command, Context& context);
void runPresets(const Presets& command, Context& context);
void addCleanPresetsCommands(cli::Command& root);

}  // namespace kestrova

// The speech and text commands: transcribe, listen, dictate, clean and presets.
#pragma once

#include "cli/command.h"

namespace kestrova {

// Registers them on the root in the order of its help listing.
void addSpeechCommands(cli::Command& root);

}  // namespace kestrova

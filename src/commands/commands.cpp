#include "commands/commands.h"

#include "commands/app/status.h"
#include "commands/speech/speech_commands.h"

namespace kestrova {

void addCommandGroups(cli::Command& root) {
    addStatusCommand(root);
    addSpeechCommands(root);
}

}  // namespace kestrova

/*
 * Hands the root command to three registration functions, whose call order decides the order of
 * the help listing.
 */
#include "commands/speech/speech_commands.h"

#include "commands/speech/clean_presets.h"
#include "commands/speech/listen_dictate.h"
#include "commands/speech/transcribe.h"

namespace kestrova {

void addSpeechCommands(cli::Command& root) {
    addTranscribeCommand(root);
    addListenDictateCommands(root);
    addCleanPresetsCommands(root);
}

}  // namespace kestrova

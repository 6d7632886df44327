// `kestrova dictate`: drives the app's own dictation as its hotkey does.
#pragma once

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/speech.h"

namespace kestrova {

struct Dictate {
    ControlAPI::DictateAction action = ControlAPI::DictateAction::toggle;
    bool raw = false;
    GlobalOptions options;
};

void run(const Dictate& command, Context& context);
void addDictateCommand(cli::Command& root);

}  // namespace kestrova

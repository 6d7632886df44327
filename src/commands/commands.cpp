#include "commands/commands.h"

#include "commands/app/app_lifecycle.h"
#include "commands/app/install_cli.h"
#include "commands/app/server.h"
#include "commands/app/status.h"
#include "commands/models/catalog.h"
#include "commands/models/models.h"
#include "commands/speech/speech_commands.h"

namespace kestrova {

void addCommandGroups(cli::Command& root) {
    addStatusCommand(root);
    addSpeechCommands(root);
    Models::addModelsCommands(root);
    Catalog::addCatalogCommands(root);
    Server::addServerCommands(root);
    AppCommand::addAppCommands(root);
    addInstallCLICommands(root);
}

}  // namespace kestrova

#include "commands/commands.h"

#include "commands/app/app.h"
#include "commands/catalog/catalog.h"
#include "commands/clean.h"
#include "commands/dictate.h"
#include "commands/install_cli.h"
#include "commands/listen.h"
#include "commands/models/models.h"
#include "commands/presets.h"
#include "commands/server/server.h"
#include "commands/status.h"
#include "commands/transcribe.h"

namespace kestrova {

void addCommandGroups(cli::Command& root) {
    addStatusCommand(root);
    addTranscribeCommand(root);
    addListenCommand(root);
    addDictateCommand(root);
    addCleanCommand(root);
    addPresetsCommand(root);
    Models::addModelsCommands(root);
    Catalog::addCatalogCommands(root);
    Server::addServerCommands(root);
    AppCommand::addAppCommands(root);
    addInstallCLICommands(root);
}

}  // namespace kestrova

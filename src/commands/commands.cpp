#include "commands/commands.h"

#include "cli/completion_script.h"
#include "cli/help_command.h"
#include "cli/root_command.h"
#include "commands/app/app.h"
#include "commands/catalog/catalog.h"
#include "commands/clean.h"
#include "commands/dictate.h"
#include "commands/doctor.h"
#include "commands/install_cli.h"
#include "commands/listen.h"
#include "commands/models/models.h"
#include "commands/presets.h"
#include "commands/server/server.h"
#include "commands/status.h"
#include "commands/transcribe.h"

namespace kestrova {

namespace {

void addCommandGroups(cli::Command& root) {
    addStatusCommand(root);
    addDoctorCommand(root);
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

}  // namespace

std::unique_ptr<cli::Command> makeRootCommand() {
    auto root = std::make_unique<cli::Command>(
        "kestrova", "Control the Kestrova app from the terminal.",
        "Talks to the running app over its Unix control socket, so everything works whether "
        "or not the HTTP API server is switched on.");
    addCommandGroups(*root);
    cli::addHelpCommand(*root);
    cli::addCompletionScriptOption(*root);
    return root;
}

int run(const std::vector<std::string>& args, Context& context) {
    if (auto status = runWithoutTree(args, context)) return *status;
    const std::unique_ptr<cli::Command> root = makeRootCommand();
    return run(*root, args, context);
}

}  // namespace kestrova

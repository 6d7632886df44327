#include "commands/commands.h"

#include "commands/app/status.h"
#include "commands/models/models.h"

namespace kestrova {

void addCommandGroups(cli::Command& root) {
    addStatusCommand(root);
    addModelsCommands(root);
}

}  // namespace kestrova

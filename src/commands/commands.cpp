#include "commands/commands.h"

#include "commands/app/status.h"

namespace kestrova {

void addCommandGroups(cli::Command& root) {
    addStatusCommand(root);
}

}  // namespace kestrova

#include "commands/models/models.h"

#include "commands/models/install.h"
#include "commands/models/list.h"
#include "commands/models/residency.h"
#include "commands/models/verify_info_remove.h"

namespace kestrova::Models {

void addModelsCommands(cli::Command& root) {
    auto& models = root.subcommand(
        "models", "List, select, load, download, verify, update, and remove models.",
        "`load` and `unload` are about memory residency \u2014 which model is warm and answering "
        "right now. `use` is about the app's selection, what it dictates with. They are "
        "deliberately separate: loading a big model to serve API traffic should not change "
        "what the hotkey does.\n"
        "\n"
        "Downloaded models are pinned to a verified build. `verify` checks the files of what "
        "you have, `update` installs a newer pinned build when the list says one is available "
        "(nothing is ever updated on its own), and `info` shows the build, sources, license "
        "and credit.");
    models.defaultSubcommand("list");
    addListCommand(models);
    addResidencyCommands(models);
    addInstallCommands(models);
    addVerifyInfoRemoveCommands(models);
}

}  // namespace kestrova::Models

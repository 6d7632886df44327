/*
 * Assembles the `catalog` group from its status and refresh commands.
 */
#include "commands/catalog/catalog.h"

#include "commands/catalog/refresh.h"
#include "commands/catalog/status.h"

namespace kestrova::Catalog {

void addCatalogCommands(cli::Command& root) {
    root.subcommand(
        "catalog", "Show the model list in use, or check for a newer one.",
        [](cli::Command& group) {
            group.setDiscussion(
                "Kestrova ships with a built-in model list. When this version has catalog keys, "
                "it also checks a signed list of models about once a day, which can add models, "
                "offer newer builds and withdraw them from new downloads. Nothing installed is "
                "ever changed by it.");
            addStatusCommand(group);
            addRefreshCommand(group);
            // Must name a subcommand registered on this group: a bare `kestrova catalog` is meant
            // to act as `kestrova catalog status`, which `addStatusCommand` supplies.
            group.defaultSubcommand("status");
        });
}

}  // namespace kestrova::Catalog

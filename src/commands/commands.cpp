#include "commands/commands.h"

#include <array>
#include <string_view>

#include "cli/completion_script.h"
#include "cli/help_command.h"
#include "cli/run.h"
#include "commands/app/app.h"
#include "commands/catalog/catalog.h"
#include "commands/clean.h"
#include "commands/dictate.h"
#include "commands/doctor.h"
#include "commands/install_cli.h"
#include "commands/listen.h"
#include "commands/mcp/server.h"
#include "commands/models/models.h"
#include "commands/presets.h"
#include "commands/server/server.h"
#include "commands/status.h"
#include "commands/transcribe.h"

namespace kestrova {

namespace {

// A command group, with the names of the commands it adds to the root.
struct Group {
    std::array<std::string_view, 2> names;
    void (*add)(cli::Command& root);
};

constexpr Group kGroups[] = {
    {{"status"}, addStatusCommand},
    {{"doctor"}, addDoctorCommand},
    {{"transcribe"}, addTranscribeCommand},
    {{"listen"}, addListenCommand},
    {{"dictate"}, addDictateCommand},
    {{"clean"}, addCleanCommand},
    {{"presets"}, addPresetsCommand},
    {{"models"}, Models::addModelsCommands},
    {{"catalog"}, Catalog::addCatalogCommands},
    {{"server"}, Server::addServerCommands},
    {{"app"}, AppCommand::addAppCommands},
    {{"mcp"}, Mcp::addMcpCommand},
    {{"install-cli", "uninstall-cli"}, addInstallCLICommands},
};

// The root with the groups `wanted` takes (every group when it takes them all), `help`
// and the root's own options.
template <class Wanted>
std::unique_ptr<cli::Command> rootWith(Wanted wanted) {
    auto root = std::make_unique<cli::Command>(
        "kestrova", "Control the Kestrova app from the terminal.",
        "Talks to the running app over its Unix control socket, so everything works whether "
        "or not the HTTP API server is switched on.");
    for (const Group& group : kGroups)
        if (wanted(group)) group.add(*root);
    cli::addHelpCommand(*root);
    cli::addCompletionScriptOption(*root);
    return root;
}

}  // namespace

std::unique_ptr<cli::Command> makeRootCommand() {
    return rootWith([](const Group&) { return true; });
}

std::unique_ptr<cli::Command> makeRootCommand(const std::vector<std::string>& args) {
    const std::string_view first = args.empty() ? std::string_view() : args.front();
    for (const Group& named : kGroups)
        for (std::string_view name : named.names)
            if (!name.empty() && name == first)
                return rootWith([&named](const Group& group) { return &group == &named; });
    return makeRootCommand();
}

int run(const std::vector<std::string>& args, Context& context) {
    if (auto status = runWithoutTree(args, context)) return *status;
    const std::unique_ptr<cli::Command> root = makeRootCommand(args);
    return run(*root, args, context);
}

}  // namespace kestrova

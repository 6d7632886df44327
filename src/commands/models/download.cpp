#include "commands/models/download.h"

#include "cli/leaf.h"
#include "client/control_client.h"
#include "commands/models/models.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;

const InstallKind kDownload{
    "download",
    "Download a model.",
    "",
    "Model id (exact \u2014 downloads are not fuzzy-matched).",
    cli::ValueCompletion::NotDownloadedModels,
    "Start the download and return immediately.",
    ControlAPI::Endpoints::downloadModel,
    "Downloaded",
    "Downloading",
    [](const ControlModel& model) -> std::optional<std::string> {
        if (model.downloaded) return model.id + " is already downloaded";
        return std::nullopt;
    },
    [](const ControlModel& model) { return model.downloaded; },
};

const InstallKind kUpdate{
    "update",
    "Install the newer pinned build of a downloaded model.",
    "`models` marks a model \"update available\" when this version of Kestrova pins a newer "
    "build, or the verified build for files that don't match any known one. The files you have "
    "keep working until the new build is installed, and only the files that differ are "
    "fetched.",
    "Model id (exact \u2014 updates are not fuzzy-matched).",
    cli::ValueCompletion::DownloadedModels,
    "Start the update and return immediately.",
    ControlAPI::Endpoints::updateModel,
    "Updated",
    "Updating",
    [](const ControlModel& model) -> std::optional<std::string> {
        // With no word on updates either way, the app decides.
        if (model.updateAvailable != false) return std::nullopt;
        if (!model.installState)
            throw CLIError(model.id + " is not downloaded. Run: kestrova models download " +
                           model.id);
        return model.id + " is already on the newest build";
    },
    [](const ControlModel& model) { return model.updateAvailable != true; },
};

void run(const Install& command, Context& context) {
    const InstallKind& kind = *command.kind;
    const auto& options = command.options;
    const ControlClient client = options.client(context);
    const ControlModel model = findExact(command.model, fetchModels(client).models);
    if (auto line = kind.nothingToDo(model)) {
        context.io.out(*line + "\n");
        return;
    }
    client.record(kind.endpoint, ControlAPI::ControlModelRequest{model.id});
    if (command.detach) {
        context.io.out(std::string(kind.startedVerb) + " " + model.id + " in the background\n");
        return;
    }
    waitForInstall(client, model.id, kind.doneVerb, options, kind.done, context);
}

void addInstallCommands(cli::Command& models) {
    for (const InstallKind* kind : {&kDownload, &kUpdate}) {
        cli::addLeaf<Install>(
            models, {kind->name, kind->abstract, kind->discussion}, run,
            [kind](cli::Command& command, Install& options) {
                options.kind = kind;
                command.argument("model", &options.model, kind->modelHelp).completion =
                    kind->offered;
                command.flag("--detach", options.detach, kind->detachHelp);
            });
    }
}

}  // namespace kestrova::Models

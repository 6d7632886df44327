#include "commands/models/download.h"

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/models/install_wait.h"
#include "commands/models/models.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;

namespace {

bool isDamaged(const ControlModel& model) {
    return model.installState == rawValue(ControlAPI::InstallState::damaged);
}

}  // namespace

const InstallKind kDownload{
    .name = "download",
    .abstract = "Download a model.",
    .discussion = "",
    .modelHelp = "Model id (exact \u2014 downloads are not fuzzy-matched).",
    .offered = cli::ValueCompletion::NotDownloadedModels,
    .detachHelp = "Start the download and return immediately.",
    .endpoint = ControlAPI::Endpoints::downloadModel,
    .doneVerb = "Downloaded",
    .startedVerb = "Downloading",
    .noun = "download",
    .nothingToDo = [](const ControlModel& model) -> std::optional<std::string> {
        // A damaged model is downloaded again: that is how it is repaired.
        if (model.downloaded && !isDamaged(model)) return model.id + " is already downloaded";
        return std::nullopt;
    },
    // A repair is done when the files are whole again, not when they are merely there.
    .done = [](const ControlModel& model) { return model.downloaded && !isDamaged(model); },
};

const InstallKind kUpdate{
    .name = "update",
    .abstract = "Install the newer pinned build of a downloaded model.",
    .discussion =
        "`models` marks a model \"update available\" when this version of Kestrova pins a newer "
        "build, or the verified build for files that don't match any known one. The files you "
        "have keep working until the new build is installed, and only the files that differ are "
        "fetched.",
    .modelHelp = "Model id (exact \u2014 updates are not fuzzy-matched).",
    .offered = cli::ValueCompletion::DownloadedModels,
    .detachHelp = "Start the update and return immediately.",
    .endpoint = ControlAPI::Endpoints::updateModel,
    .doneVerb = "Updated",
    .startedVerb = "Updating",
    .noun = "update",
    .nothingToDo = [](const ControlModel& model) -> std::optional<std::string> {
        // With no word on updates either way, the app decides.
        if (model.updateAvailable != false) return std::nullopt;
        if (!model.installState)
            throw CLIError(model.id + " is not downloaded. Run: kestrova models download " +
                           model.id);
        return model.id + " is already on the newest build";
    },
    .done = [](const ControlModel& model) { return model.updateAvailable != true; },
};

void run(const Install& command, Context& context) {
    const InstallKind& kind = *command.kind;
    const auto& options = command.options;
    const ControlClient client = options.client(context);
    const auto list = fetchModels(client);
    const ControlModel& model = findExact(command.model, list.models);
    // The line a run prints for `model`, or the model record with --json.
    auto print = [&](const ControlModel& shown, const std::string& line) {
        if (options.json)
            printJSON(context, shown);
        else
            context.io.out(line + "\n");
    };
    // An install of the model already under way is followed, not asked for again.
    if (!installOf(list, model.id)) {
        if (auto line = kind.nothingToDo(model)) {
            print(model, *line);
            return;
        }
        client.record(kind.endpoint, ControlAPI::ControlModelRequest{model.id});
    }
    if (command.detach) {
        print(model, std::string(kind.startedVerb) + " " + model.id + " in the background");
        return;
    }
    const ControlModel installed = waitForInstall(client, model.id, kind, options, context);
    print(installed, std::string(kind.doneVerb) + " " + model.id);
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

#include "commands/models/models.h"

#include <cmath>

#include "cli/print_json.h"
#include "cli/suggestion.h"
#include "commands/models/download.h"
#include "commands/models/info.h"
#include "commands/models/list.h"
#include "commands/models/load.h"
#include "commands/models/remove.h"
#include "commands/models/unload.h"
#include "commands/models/use.h"
#include "commands/models/verify.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;

namespace {

void fillModelsGroup(cli::Command& models) {
    models.setDiscussion(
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
    addUseCommand(models);
    addLoadCommand(models);
    addUnloadCommand(models);
    addInstallCommands(models);
    addVerifyCommand(models);
    addInfoCommand(models);
    addRemoveCommand(models);
}

}  // namespace

void addModelsCommands(cli::Command& root) {
    root.subcommand("models", "List, select, load, download, verify, update, and remove models.",
                    fillModelsGroup);
}

ControlAPI::ControlModelsResponse fetchModels(const ControlClient& client) {
    return client.record(ControlAPI::Endpoints::models);
}

CLIError unknownModel(std::string_view query, const std::vector<ControlModel>& models) {
    std::string message =
        "Unknown model '" + std::string(query) + "'. Run `kestrova models` for the list.";
    std::vector<std::string> ids;
    ids.reserve(models.size());
    for (const auto& model : models) ids.push_back(model.id);
    if (auto near = cli::nearestName(query, ids)) message += " Did you mean '" + *near + "'?";
    return CLIError(message);
}

const ControlAPI::ControlModel& findExact(std::string_view id,
                                          const std::vector<ControlAPI::ControlModel>& models) {
    for (const auto& model : models)
        if (model.id == id) return model;
    throw unknownModel(id, models);
}

const ControlAPI::ControlModel& resolve(std::string_view query,
                                        const std::vector<ControlAPI::ControlModel>& models) {
    for (const auto& model : models)
        if (model.id == query) return model;

    std::vector<const ControlAPI::ControlModel*> matches;
    if (!query.empty()) {
        const std::string needle = text::lowercased(query);
        for (const auto& model : models) {
            if (text::lowercased(model.id).find(needle) != std::string::npos ||
                text::lowercased(model.displayName).find(needle) != std::string::npos)
                matches.push_back(&model);
        }
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw unknownModel(query, models);
    std::vector<std::string> ids;
    for (const auto* model : matches) ids.push_back(model->id);
    throw CLIError("'" + std::string(query) + "' matches several models:", std::nullopt,
                   std::move(ids));
}

PostedAction resolveAndPost(const ControlClient& client, const GlobalOptions& options,
                            Context& context, const std::string& query, const char* noteVerb,
                            const ModelAction& action) {
    ControlModel model = resolve(query, fetchModels(client).models);
    options.note(context, std::string(noteVerb) + " " + model.id + "...");
    auto reply = client.record(action, ControlAPI::ControlModelRequest{model.id});
    return {std::move(model), std::move(reply)};
}

void printActionReply(const GlobalOptions& options, Context& context,
                      const ControlAPI::ControlModelActionResponse& reply) {
    if (options.json)
        printJSON(context, reply);
    else
        context.io.out(reply.message + "\n");
}

std::int64_t progressPercentage(double fraction) {
    if (std::isnan(fraction)) return 0;
    const double percent = fraction * 100;
    // 2^63 is the first value past the signed 64-bit range at either end.
    constexpr double limit = 9223372036854775808.0;
    if (percent >= limit) return 100;
    if (percent <= -limit) return 0;
    return static_cast<std::int64_t>(percent);
}

const ControlAPI::ControlDownloadProgress* installOf(const ControlAPI::ControlModelsResponse& reply,
                                                     std::string_view id) {
    for (const auto& progress : reply.downloading)
        if (progress.modelId == id) return &progress;
    return nullptr;
}

}  // namespace kestrova::Models

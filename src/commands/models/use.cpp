#include "commands/models/use.h"

#include "cli/leaf.h"
#include "commands/models/models.h"

namespace kestrova::Models {

std::optional<std::string> repairWarning(const ControlAPI::ControlModel& model) {
    using ControlAPI::InstallState;
    const std::string& id = model.id;
    if (model.installState == rawValue(InstallState::damaged))
        return "warning: " + id + " is damaged; run: kestrova models download " + id;
    if (model.installState == rawValue(InstallState::unverified) && !model.downloaded)
        return "warning: " + id +
               " does not match a verified build and is not allowed; run: kestrova models "
               "update " +
               id;
    if (!model.downloaded)
        return "warning: " + id + " is not downloaded; run: kestrova models download " + id;
    return std::nullopt;
}

void run(const Use& command, Context& context) {
    const auto [model, reply] =
        resolveAndPost(command.options.client(context), command.options, context, command.model,
                       "Selecting", ControlAPI::Endpoints::selectModel);
    // The app decides what may be chosen; what it cannot use yet is said, with the way out.
    if (auto warning = repairWarning(model)) context.io.err(*warning + "\n");
    printActionReply(command.options, context, reply);
}

void addUseCommand(cli::Command& models) {
    cli::addLeaf<Use>(models, {"use", "Select the model the app dictates with (or its AI model)."},
                      run, [](cli::Command& command, Use& options) {
                          command.argument("model", &options.model, kModelQueryHelp).completion =
                              cli::ValueCompletion::Models;
                      });
}

}  // namespace kestrova::Models

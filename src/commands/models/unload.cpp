/*
 * Asks the app to free one model or all of them, using one client for both the list lookup and the
 * request.
 */
#include "commands/models/unload.h"

#include "cli/leaf.h"
#include "client/control_client.h"
#include "commands/models/models.h"

namespace kestrova::Models {

void run(const Unload& command, Context& context) {
    const ControlClient client = command.options.client(context);
    ControlAPI::ControlModelRequest request;  // no id: every model
    // The request gets an id only when one was typed without --all, so --all skips the lookup. An
    // empty string still counts as typed and goes to resolve, rather than meaning every model.
    if (command.model && !command.all)
        request.id = resolve(*command.model, fetchModels(client).models).id;
    const auto reply = client.record(ControlAPI::Endpoints::unloadModel, request);
    printActionReply(command.options, context, reply);
}

void addUnloadCommand(cli::Command& models) {
    cli::addLeaf<Unload>(
        models, {"unload", "Free a resident model. With no id, unloads everything."}, run,
        [](cli::Command& command, Unload& options) {
            command
                .argument("model", &options.model, "Model id. Omit to unload every model.", false)
                .completion = cli::ValueCompletion::Models;
            command.flag("--all", options.all, "Unload every model (the default with no id).");
        });
}

}  // namespace kestrova::Models

#include "commands/models/use.h"

#include "cli/leaf.h"
#include "commands/models/models.h"

namespace kestrova::Models {

void run(const Use& command, Context& context) {
    const auto reply =
        resolveAndPost(command.options.client(context), command.options, context, command.model,
                       "Selecting", ControlAPI::Endpoints::selectModel);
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

#include "commands/models/load.h"

#include "cli/leaf.h"
#include "commands/models/models.h"
#include "text/byte_count.h"

namespace kestrova::Models {

std::string loadLine(const ControlAPI::ControlModelActionResponse& reply) {
    if (!reply.sttModel || !reply.sttModel->footprintBytes) return reply.message;
    return reply.message + " \u2014 " + text::memoryByteCount(*reply.sttModel->footprintBytes) +
           " process footprint";
}

void run(const Load& command, Context& context) {
    const auto reply = resolveAndPost(command.options.client(context), command.options, context,
                                      command.model, "Loading", ControlAPI::Endpoints::loadModel)
                           .reply;
    if (command.options.json)
        printActionReply(command.options, context, reply);
    else
        context.io.out(loadLine(reply) + "\n");
}

void addLoadCommand(cli::Command& models) {
    cli::addLeaf<Load>(models, {"load", "Make a speech model resident in memory."}, run,
                       [](cli::Command& command, Load& options) {
                           command.argument("model", &options.model, kModelQueryHelp).completion =
                               cli::ValueCompletion::Models;
                       });
}

}  // namespace kestrova::Models

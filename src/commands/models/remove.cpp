/*
 * Deletes one downloaded model through the app, picked by exact id from a freshly fetched list. A
 * model that isn't downloaded ends the command before any question, and without --yes the delete
 * request goes out only after someone at a terminal agrees.
 */
#include "commands/models/remove.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "client/control_client.h"
#include "commands/models/models.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModelRequest;

namespace {

// Asks on standard error, which keeps the question out of redirected output. End of input and an
// empty line both count as no, and blanks are not trimmed, so " y" is a no as well.
bool confirmed(Context& context, const ControlAPI::ControlModel& model) {
    std::string prompt = "Remove " + model.id;
    if (model.size) prompt += " (" + *model.size + ")";
    context.io.err(prompt + "? [y/N] ");
    auto answer = context.io.readLine();
    if (!answer) return false;
    // A line ended by CR LF can keep its CR, and "yes\r" must become "yes" to match.
    if (!answer->empty() && answer->back() == '\r') answer->pop_back();
    const std::string word = text::lowercased(*answer);
    return word == "y" || word == "yes";
}

}  // namespace

void run(const Remove& command, Context& context) {
    const auto& options = command.options;
    const ControlClient client = options.client(context);
    const ControlAPI::ControlModel model = findExact(command.model, fetchModels(client).models);
    if (!model.downloaded) {
        context.io.out(model.id + " is not downloaded\n");
        return;
    }
    if (!command.yes) {
        // Without a terminal there is nobody to ask, so this fails instead of reading piped text
        // as an answer.
        if (!context.io.isTerminal(StandardStream::Input))
            throw CLIError("Refusing to remove " + model.id + " without confirmation. Pass --yes.");
        if (!confirmed(context, model)) {
            context.io.out("Cancelled\n");
            return;
        }
    }
    const auto reply =
        client.record(ControlAPI::Endpoints::deleteModel, ControlModelRequest{model.id});
    printActionReply(options, context, reply);
}

void addRemoveCommand(cli::Command& models) {
    cli::addLeaf<Remove>(
        models, {"remove", "Delete a downloaded model from disk."}, run,
        [](cli::Command& command, Remove& options) {
            command.argument("model", &options.model, "Model id (exact).").completion =
                cli::ValueCompletion::DownloadedModels;
            command.flag("-y,--yes", options.yes, "Skip the confirmation prompt.");
        });
}

}  // namespace kestrova::Models

/*
 * Passes a dictation action to the app and prints the message it answers with. The transcript
 * itself isn't part of this output; the app delivers it as it does for its hotkey.
 */
#include "commands/dictate.h"

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "protocol/endpoints.h"

namespace kestrova {

void run(const Dictate& command, Context& context) {
    // The request carries the action as its protocol word, so the enum value is turned into text
    // here.
    const auto reply = command.options.client(context).record(
        ControlAPI::Endpoints::dictate,
        ControlAPI::ControlDictateRequest{std::string(rawValue(command.action)), command.raw});
    if (command.options.json) {
        printJSON(context, reply);
        return;
    }
    context.io.out(reply.statusMessage + "\n");
}

void addDictateCommand(cli::Command& root) {
    cli::addLeaf<Dictate>(
        root,
        {"dictate", "Drive the app's normal dictation from the terminal.",
         "Same behaviour as pressing the hotkey: the transcript lands wherever the app is "
         "configured to put it \u2014 cursor, clipboard, or file. For a transcript on stdout "
         "instead, use `listen`."},
        run, [](cli::Command& command, Dictate& options) {
            // `oneOf` ties the argument to the protocol's list of actions, so the words accepted
            // here follow that list.
            command
                .argument("action", cli::oneOf(options.action, ControlAPI::kDictateActions),
                          "start, stop, toggle, or cancel.")
                .choiceNoun = "dictate action";
            command.flag("--raw", options.raw, "Skip AI post-processing for this dictation.");
        });
}

}  // namespace kestrova

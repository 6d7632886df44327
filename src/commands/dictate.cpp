#include "commands/dictate.h"

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "protocol/endpoints.h"

namespace kestrova {

std::string_view rawValue(DictateAction action) {
    switch (action) {
        case DictateAction::start:
            return "start";
        case DictateAction::stop:
            return "stop";
        case DictateAction::toggle:
            return "toggle";
        case DictateAction::cancel:
            return "cancel";
    }
    return "toggle";
}

void run(const Dictate& command, Context& context) {
    const auto reply = ControlClient(command.options.socketPathInEffect(context))
                           .call(ControlAPI::Endpoints::dictate,
                                 ControlAPI::ControlDictateRequest{command.action, command.raw})
                           .record;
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
            auto& action =
                command.argument("action", &options.action, "start, stop, toggle, or cancel.");
            for (DictateAction a : kDictateActions) action.choices.emplace_back(rawValue(a));
            action.choiceNoun = "dictate action";
            command.flag("--raw", options.raw, "Skip AI post-processing for this dictation.");
        });
}

}  // namespace kestrova

#include "commands/clean.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/presets.h"
#include "commands/text_output.h"
#include "text/join.h"
#include "text/unicode.h"

namespace kestrova {

std::string cleanInput(const Clean& command, Context& context) {
    const std::string joined = text::joined(command.text, " ");
    if (!joined.empty() && joined != "-") return joined;
    // Otherwise the wait for input on a terminal would look like a hang.
    if (context.io.isTerminal(StandardStream::Input))
        command.options.note(context, "Type the text, then Ctrl-D");
    std::string input = context.io.readAll();
    return text::isValidUTF8(input) ? input : std::string();
}

void run(const Clean& command, Context& context) {
    std::string input = cleanInput(command, context);
    if (text::trimmed(input).empty()) throw CLIError("No text to clean");
    const ControlClient client = command.options.client(context);
    ControlAPI::ControlCleanResponse reply;
    try {
        reply =
            client.record(ControlAPI::Endpoints::clean.withTimeout(command.timeout),
                          ControlAPI::ControlCleanRequest{input, command.preset, command.model});
    } catch (const ClientError& error) {
        if (!command.preset) throw;
        throw withPresetSuggestion(error, *command.preset, client);
    }
    if (command.model) {
        if (!reply.model)
            throw CLIError("this Kestrova build does not support --model; update the app");
        if (*reply.model != *command.model)
            throw CLIError("the app cleaned with " + *reply.model + ", not " + *command.model);
    }
    if (command.options.json) {
        printJSON(context, reply);
        return;
    }
    printOutputLine(context, reply.text);
}

void addCleanCommand(cli::Command& root) {
    cli::addLeaf<Clean>(
        root,
        {"clean", "Run text through the app's AI post-processing.",
         "Reads stdin when no text is given: `pbpaste | kestrova clean`."},
        run, [](cli::Command& command, Clean& options) {
            command.argument("text", &options.text,
                             "Text to clean. Omit or pass `-` to read stdin.", false);
            command
                .option("--preset", &options.preset, "preset",
                        "Preset name or id. Defaults to the app's selected preset.")
                .completion = cli::ValueCompletion::Presets;
            command
                .option("--model", &options.model, "model",
                        "AI model for this request only, leaving the app's selection alone. An "
                        "MLX model id (see `models list`) for the built-in backends, the server's "
                        "model name for Ollama and OpenAI-compatible servers, or "
                        "`apple-intelligence` for Apple Intelligence whatever is selected.")
                .completion = cli::ValueCompletion::AIModels;
            command
                .option("--timeout", &options.timeout, "seconds",
                        "Seconds to wait for the model before giving up.")
                .defaultText = std::to_string(ControlAPI::Timeouts::cleanUp);
        });
}

}  // namespace kestrova

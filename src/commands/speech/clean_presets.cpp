/*
 * Runs text through the app's AI post-processing and lists the presets available for it. For a
 * clean-up, cleanInput picks the source of the text, runClean sends it and checks which model
 * answered, and only then is anything printed. Both commands print either the encoded reply or
 * plain text, depending on the JSON option. Registration ties each parsed options object to the
 * action that later reads it.
 */
#include "commands/speech/clean_presets.h"

#include <algorithm>

#include "commands/speech/text_output.h"
#include "text/join.h"
#include "text/unicode.h"

namespace kestrova {

std::string cleanInput(const Clean& command, Context& context) {
    const std::string joined = text::joined(command.text, " ");
    // Only a lone "-" means standard input: the words "-" and "x" join to "- x" and are cleaned as
    // text. A single empty argument also joins to nothing, and so reads standard input too.
    if (!joined.empty() && joined != "-") return joined;
    std::string input = context.io.readAll();
    return text::isValidUTF8(input) ? input : std::string();
}

std::string presetsListing(const ControlAPI::ControlPresetsResponse& reply) {
    // Widths are display columns rather than bytes, so names with accented or wide characters
    // still line up. The two extra columns keep the longest name apart from its tags.
    std::size_t longest = 0;
    for (const auto& preset : reply.presets)
        longest = std::max(longest, text::displayWidth(preset.name));
    std::string out;
    for (const auto& preset : reply.presets) {
        std::string tags;
        if (preset.selected) tags = "selected";
        if (preset.builtIn) tags += tags.empty() ? "built-in" : ", built-in";
        out += "  " + text::paddedRight(preset.name, longest + 2) + tags + "\n";
    }
    out += "\nAI post-processing: " + std::string(reply.enabled ? "on" : "off") + " via " +
           reply.backend + "\n";
    return out;
}

void runClean(const Clean& command, Context& context) {
    std::string input = cleanInput(command, context);
    // Trimming serves only this test; the text is sent with its outer whitespace intact. Input
    // that cleanInput rejected as invalid UTF-8 arrives here empty and ends with this same error.
    if (text::trimmed(input).empty()) throw CLIError("No text to clean");
    auto reply = command.options.client(context, command.timeout)
                     .call<ControlAPI::ControlCleanResponse>(
                         "/control/clean",
                         ControlAPI::ControlCleanRequest{input, command.preset, command.model});
    // The model is checked before any output, in JSON mode too, so text cleaned by another model
    // is never printed as if the request had been met. A reply that names no model is refused
    // first, which also makes the dereference in the comparison valid.
    if (command.model) {
        if (!reply.model)
            throw CLIError("this Kestrova build does not support --model; update the app");
        if (*reply.model != *command.model)
            throw CLIError("the app cleaned with " + *reply.model + ", not " + *command.model);
    }
    if (command.options.json) {
        printJSON(context, ControlAPI::encode(reply));
        return;
    }
    context.io.out(asOutputLine(reply.text));
}

void runPresets(const Presets& command, Context& context) {
    auto reply = command.options.client(context, kRequestTimeoutSeconds)
                     .fetch<ControlAPI::ControlPresetsResponse>("/control/presets");
    if (command.options.json) {
        printJSON(context, ControlAPI::encode(reply));
        return;
    }
    context.io.out(presetsListing(reply));
}

void addCleanPresetsCommands(cli::Command& root) {
    auto& clean = root.subcommand("clean", "Run text through the app's AI post-processing.",
                                  "Reads stdin when no text is given: `pbpaste | kestrova clean`.");
    auto& cleanOptions = clean.make<Clean>();
    clean.argument("text", &cleanOptions.text, "Text to clean. Omit or pass `-` to read stdin.",
                   false);
    clean.option("--preset", &cleanOptions.preset, "preset",
                 "Preset name or id. Defaults to the app's selected preset.");
    clean.option("--model", &cleanOptions.model, "model",
                 "AI model for this request only, leaving the app's selection alone. An MLX model "
                 "id (see `models list`) for the built-in backends, the server's model name for "
                 "Ollama and OpenAI-compatible servers, or `apple-intelligence` for Apple "
                 "Intelligence whatever is selected.");
    // The default text is only what the help shows. The value in force is the initialiser of
    // Clean::timeout, so the two have to be changed together.
    clean
        .option("--timeout", &cleanOptions.timeout, "seconds",
                "Seconds to wait for the model before giving up.")
        .defaultText = "600";
    addGlobalOptions(clean, cleanOptions.options);
    // The action captures the options by reference because parsing fills them in after this
    // function has returned.
    clean.action([&cleanOptions](Context& context) { runClean(cleanOptions, context); });

    auto& presets = root.subcommand("presets", "List the AI post-processing presets.");
    auto& presetsOptions = presets.make<Presets>();
    addGlobalOptions(presets, presetsOptions.options);
    presets.action([&presetsOptions](Context& context) { runPresets(presetsOptions, context); });
}

}  // namespace kestrova

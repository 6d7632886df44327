#include "commands/presets.h"

#include <algorithm>

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "cli/suggestion.h"
#include "client/control_client.h"
#include "protocol/endpoints.h"
#include "text/unicode.h"

namespace kestrova {

std::string presetsListing(const ControlAPI::ControlPresetsResponse& reply) {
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

ClientError withPresetSuggestion(const ClientError& refusal, const std::string& preset,
                                 const ControlClient& client) {
    if (refusal.kind != ClientError::Kind::Refused) return refusal;
    ControlAPI::ControlPresetsResponse reply;
    try {
        reply = client.record(ControlAPI::Endpoints::presets);
    } catch (const ClientError&) {
        return refusal;
    }
    std::vector<std::string> names;
    for (const auto& known : reply.presets) {
        // The app knows it: the refusal is about something else.
        if (known.id == preset || text::lowercased(known.name) == text::lowercased(preset))
            return refusal;
        names.push_back(known.name);
    }
    ClientError suggested = refusal;
    if (auto near = cli::nearestName(preset, names)) {
        // The app's message may end without a stop of its own.
        if (!suggested.message.empty() &&
            std::string_view(".?!").find(suggested.message.back()) == std::string_view::npos)
            suggested.message += '.';
        suggested.message += " Did you mean '" + *near + "'?";
    }
    return suggested;
}

void run(const Presets& command, Context& context) {
    const auto reply = command.options.client(context).record(ControlAPI::Endpoints::presets);
    if (command.options.json) {
        printJSON(context, reply);
        return;
    }
    context.io.out(presetsListing(reply));
}

void addPresetsCommand(cli::Command& root) {
    cli::addLeaf<Presets>(root, {"presets", "List the AI post-processing presets."}, run);
}

}  // namespace kestrova

#include "commands/presets.h"

#include <algorithm>

#include "cli/leaf.h"
#include "cli/print_json.h"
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

/*
 * Looks a model up in the given list by exact id or by a fragment, and words the failures. The
 * references returned point into the caller's vector, so they last only as long as it does.
 */
#include "commands/models/resolve.h"

#include "text/unicode.h"

namespace kestrova::Models {

CLIError unknownModel(std::string_view query) {
    return CLIError("Unknown model '" + std::string(query) +
                    "'. Run `kestrova models` for the list.");
}

const ControlAPI::ControlModel& findExact(std::string_view id,
                                          const std::vector<ControlAPI::ControlModel>& models) {
    for (const auto& model : models)
        if (model.id == id) return model;
    throw unknownModel(id);
}

const ControlAPI::ControlModel& resolve(std::string_view query,
                                        const std::vector<ControlAPI::ControlModel>& models) {
    // An exact id wins first: with "base" and "base-en" listed, "base" resolves at once, while
    // "bas" matches both and fails.
    for (const auto& model : models)
        if (model.id == query) return model;

    std::vector<const ControlAPI::ControlModel*> matches;
    // An empty needle is found in every string, so without this check an empty query would match
    // the whole list.
    if (!query.empty()) {
        const std::string needle = text::lowercased(query);
        for (const auto& model : models) {
            // One test over both fields adds a model once even if its id and name both match.
            if (text::lowercased(model.id).find(needle) != std::string::npos ||
                text::lowercased(model.displayName).find(needle) != std::string::npos)
                matches.push_back(&model);
        }
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw unknownModel(query);
    std::string message = "'" + std::string(query) + "' matches several models:";
    for (const auto* model : matches) message += "\n  " + model->id;
    throw CLIError(message);
}

}  // namespace kestrova::Models

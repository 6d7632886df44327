#include "commands/catalog/refresh.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"

namespace kestrova::Catalog {

std::string outcomeLine(const ControlAPI::ControlCatalogRefreshResponse& response) {
    std::optional<std::string> label;
    if (response.sequence) label = "catalog " + std::to_string(*response.sequence);
    using ControlAPI::CatalogOutcome;
    const auto outcome = ControlAPI::catalogOutcome(response.outcome);
    if (outcome) {
        switch (*outcome) {
            case CatalogOutcome::accepted:
                return "Model list updated to " + label.value_or("a newer catalog");
            case CatalogOutcome::unchanged:
            case CatalogOutcome::notModified:
            case CatalogOutcome::upToDate:
                return "Model list is up to date" + (label ? " (" + *label + ")" : "");
            case CatalogOutcome::rejected:
                return "The catalog was refused; the list in use stays";
            case CatalogOutcome::failed:
                return "The check failed; the list in use stays";
            case CatalogOutcome::disabled:
                return "Model list checks are off";
        }
    }
    return "Check finished: " + response.outcome;
}

std::string failureMessage(const ControlAPI::ControlCatalogRefreshResponse& response) {
    if (response.reason) return *response.reason;
    return "The model list was not checked (" + response.outcome + ")";
}

void run(const Refresh& command, Context& context) {
    command.options.note(context, "Checking for a newer model list...");
    const ControlClient client = command.options.client(context);
    const auto reply = command.options.json
                           ? client.reply(ControlAPI::Endpoints::refreshCatalog)
                           : Reply<ControlAPI::ControlCatalogRefreshResponse>{
                                 client.record(ControlAPI::Endpoints::refreshCatalog), {}};
    if (command.options.json)
        printJSON(context, reply.body);
    else
        context.io.out(outcomeLine(reply.record) + "\n");
    if (!reply.record.succeeded()) throw CLIError(failureMessage(reply.record));
}

void addRefreshCommand(cli::Command& catalog) {
    cli::addLeaf<Refresh>(
        catalog,
        {"refresh", "Check for a newer model list now.",
         "Runs whether or not automatic checks are on, and exits 1 when the check fails or the "
         "catalog is refused; the list in use before stays in use either way."},
        run);
}

}  // namespace kestrova::Catalog

#include "commands/catalog/status.h"

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "text/join.h"
#include "text/unicode.h"

namespace kestrova::Catalog {

std::string render(const ControlAPI::ControlCatalogStatus& status) {
    std::string out;
    // Labels are at most 12 characters, so a blank always follows them.
    auto row = [&out](std::string_view label, const std::optional<std::string>& value) {
        if (!value || value->empty()) return;
        out += "  " + text::paddedRight(label, 13) + *value + "\n";
    };

    if (status.catalog)
        out += "Model list: catalog " + std::to_string(status.catalog->sequence) + " (" +
               status.manifest + ")\n";
    else
        out += "Model list: " + status.manifest + "\n";
    row("source:", status.source);
    if (const auto& catalog = status.catalog) {
        row("issued:", catalog->issuedAt);
        row("valid until:", catalog->validUntil);
        row("signed by:", text::joined(catalog->signedBy, ", "));
        if (!status.remoteBuildsOffered)
            row("note:",
                "out of date: models only the catalog lists aren't offered until a "
                "newer one arrives");
        if (status.catalogModels > 0)
            row("adds:", status.catalogModels == 1
                             ? "1 model"
                             : std::to_string(status.catalogModels) + " models");
        if (catalog->skippedEntries > 0)
            row("skipped:",
                std::to_string(catalog->skippedEntries) + " entries this version can't use");
    }
    using ControlAPI::CatalogAvailability;
    if (status.availability == rawValue(CatalogAvailability::off)) {
        row("checks:", "off: this version has no catalog keys");
        return out;
    }
    const bool elsewhere = status.availability == rawValue(CatalogAvailability::readOnly);
    row("checks:", elsewhere                ? "another copy of Kestrova is checking"
                   : status.automaticChecks ? "automatic"
                                            : "on request only");
    row("fetched:", status.lastFetchedAt);
    if (const auto& check = status.lastCheck) {
        std::string line =
            check->at + ", " + checkWords(check->result) + " (" + check->trigger + ")";
        if (check->reason) line += ": " + *check->reason;
        row("last check:", line);
    } else {
        row("last check:", "never");
    }
    row("next check:", status.nextCheckAt);
    return out;
}

std::string checkWords(const std::string& result) {
    using ControlAPI::CatalogOutcome;
    const auto outcome = ControlAPI::catalogOutcome(result);
    if (outcome == CatalogOutcome::accepted) return "updated";
    if (outcome == CatalogOutcome::unchanged || outcome == CatalogOutcome::notModified ||
        outcome == CatalogOutcome::upToDate)
        return "up to date";
    if (outcome == CatalogOutcome::rejected) return "refused";
    return result;  // "failed" reads as it is, and so does any word this version does not know
}

void run(const Status& command, Context& context) {
    const ControlClient client = command.options.client(context);
    // --json prints the reply as it came, whether or not it reads as a catalog status.
    if (command.options.json) {
        printJSON(context, client.body(ControlAPI::Endpoints::catalog));
        return;
    }
    context.io.out(render(client.record(ControlAPI::Endpoints::catalog)));
}

void addStatusCommand(cli::Command& catalog) {
    cli::addLeaf<Status>(
        catalog, {"status", "Show the catalog in use, its signature, and the last and next check."},
        run);
}

}  // namespace kestrova::Catalog

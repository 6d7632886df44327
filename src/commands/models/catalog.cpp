#include "commands/models/catalog.h"

#include "text/join.h"
#include "text/unicode.h"

namespace kestrova::Catalog {

namespace {

constexpr std::int32_t kRefreshTimeoutSeconds = 90;  // the app fetches the catalog meanwhile

}  // namespace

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
    if (status.availability == "off") {
        row("checks:", "off: this version has no catalog keys");
        return out;
    }
    row("checks:", status.availability == "read_only" ? "another copy of Kestrova is checking"
                   : status.automaticChecks           ? "automatic"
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
    if (result == "accepted") return "updated";
    if (result == "unchanged" || result == "not_modified" || result == "up_to_date")
        return "up to date";
    if (result == "rejected") return "refused";
    return result;  // "failed" reads as it is, and so does any word this version does not know
}

std::string outcomeLine(const ControlAPI::ControlCatalogRefreshResponse& response) {
    std::optional<std::string> label;
    if (response.sequence) label = "catalog " + std::to_string(*response.sequence);
    const std::string& outcome = response.outcome;
    if (outcome == "accepted") return "Model list updated to " + label.value_or("a newer catalog");
    if (outcome == "unchanged" || outcome == "not_modified" || outcome == "up_to_date")
        return "Model list is up to date" + (label ? " (" + *label + ")" : "");
    if (outcome == "rejected") return "The catalog was refused; the list in use stays";
    if (outcome == "failed") return "The check failed; the list in use stays";
    if (outcome == "disabled") return "Model list checks are off";
    return "Check finished: " + outcome;
}

std::string failureMessage(const ControlAPI::ControlCatalogRefreshResponse& response) {
    if (response.reason) return *response.reason;
    return "The model list was not checked (" + response.outcome + ")";
}

void runStatus(const Status& command, Context& context) {
    HTTPResult result = command.options.client(context, kRequestTimeoutSeconds)
                            .request("GET", "/control/catalog", std::nullopt);
    if (result.statusCode != 200) throw result.asError();
    if (command.options.json) {
        printJSON(context, result.body);
        return;
    }
    context.io.out(render(decodeReply<ControlAPI::ControlCatalogStatus>(result.body)));
}

void runRefresh(const Refresh& command, Context& context) {
    command.options.note(context, "Checking for a newer model list...");
    HTTPResult result = command.options.client(context, kRefreshTimeoutSeconds)
                            .request("POST", "/control/catalog/refresh", std::nullopt);
    if (result.statusCode != 200) throw result.asError();
    auto response = decodeReply<ControlAPI::ControlCatalogRefreshResponse>(result.body);
    if (command.options.json)
        printJSON(context, result.body);
    else
        context.io.out(outcomeLine(response) + "\n");
    if (!response.succeeded()) throw CLIError(failureMessage(response));
}

void addCatalogCommands(cli::Command& root) {
    auto& group = root.subcommand(
        "catalog", "Show the model list in use, or check for a newer one.",
        "Kestrova ships with a built-in model list. When this version has catalog keys, it "
        "also checks a signed list of models about once a day, which can add models, offer "
        "newer builds and withdraw them from new downloads. Nothing installed is ever changed "
        "by it.");

    auto& status = group.subcommand(
        "status", "Show the catalog in use, its signature, and the last and next check.");
    auto& statusOptions = status.make<Status>();
    addGlobalOptions(status, statusOptions.options);
    status.action([&statusOptions](Context& context) { runStatus(statusOptions, context); });

    auto& refresh = group.subcommand(
        "refresh", "Check for a newer model list now.",
        "Runs whether or not automatic checks are on, and exits 1 when the check fails or the "
        "catalog is refused; the list in use before stays in use either way.");
    auto& refreshOptions = refresh.make<Refresh>();
    addGlobalOptions(refresh, refreshOptions.options);
    refresh.action([&refreshOptions](Context& context) { runRefresh(refreshOptions, context); });

    group.defaultSubcommand("status");
}

}  // namespace kestrova::Catalog

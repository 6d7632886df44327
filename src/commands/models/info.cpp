#include "commands/models/info.h"

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/models/models.h"
#include "text/byte_count.h"
#include "text/join.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModelInfo;
using ControlAPI::ControlModelRequest;

namespace {

// One labelled row of `models info`; nothing for an absent or empty value.
void row(std::string& out, std::string_view label, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    out += text::paddedRight(label, 12) + *value + "\n";
}

std::optional<std::string> buildText(const ControlModelInfo& info) {
    if (!info.build) return std::nullopt;
    std::string text = *info.build;
    if (info.published) text += ", published " + *info.published;
    if (info.origin) text += ", via " + *info.origin;
    if (info.manifest) text += ", " + *info.manifest;
    return text;
}

std::optional<std::string> sizeText(const ControlModelInfo& info) {
    std::vector<std::string> parts;
    if (info.downloadBytes) parts.push_back(text::fileByteCount(*info.downloadBytes) + " download");
    if (info.installedBytes)
        parts.push_back(text::fileByteCount(*info.installedBytes) + " on disk");
    return text::joined(parts, ", ");
}

std::optional<std::string> updateText(const ControlModelInfo& info) {
    if (!info.update) return std::nullopt;
    const auto& offer = *info.update;
    std::string text = "build " + offer.build + ", " + offer.published + ", " +
                       text::fileByteCount(offer.downloadBytes);
    if (offer.note) text += " \u2014 " + *offer.note;
    return text;
}

std::optional<std::string> listedByText(const ControlModelInfo& info) {
    using ControlAPI::ModelSource;
    if (info.source == rawValue(ModelSource::catalog)) return "the model catalog";
    if (info.source == rawValue(ModelSource::installed))
        return "no list any more; it stays while installed";
    return std::nullopt;
}

}  // namespace

std::string Info::stateLine(const ControlModelInfo& info) {
    const auto state = ControlAPI::installState(info.installState.value_or(""));
    if (!state) return "not downloaded";
    switch (*state) {
        case ControlAPI::InstallState::verified:
            return "verified";
        case ControlAPI::InstallState::damaged:
            return "damaged \u2014 run: kestrova models download " + info.id;
        case ControlAPI::InstallState::unverified:
            return "unverified (" +
                   (info.allowedAt ? "allowed to run since " + *info.allowedAt
                                   : std::string("not allowed to run")) +
                   ") \u2014 its files match no verified build";
        case ControlAPI::InstallState::unchecked:
            return "installed before downloads were verified; not checked yet";
    }
    return "not downloaded";
}

std::string Info::render(const ControlModelInfo& info) {
    std::string out = info.displayName + " (" + info.id + ")\n";
    row(out, "State", stateLine(info));
    row(out, "Build", buildText(info));
    row(out, "Installed", info.installedAt);
    row(out, "Last check", info.checkedAt);
    row(out, "Sources", text::joined(info.sources, ", "));
    row(out, "License", text::joined(info.licenses, ", "));
    row(out, "Credit", info.credit);
    for (const auto& notice : info.notices) row(out, "Notice", notice);
    row(out, "Size", sizeText(info));
    row(out, "Location", info.location);
    row(out, "Update", updateText(info));
    row(out, "Unavailable", info.refusal);
    row(out, "Listed by", listedByText(info));
    if (info.withdrawnReason) {
        std::string withdrawn = *info.withdrawnReason;
        if (info.withdrawnSince) withdrawn += " (since " + *info.withdrawnSince + ")";
        row(out, "Withdrawn", withdrawn);
        if (info.withdrawnSeverity == "legal" || info.withdrawnSeverity == "security") {
            std::string advice = "switching is recommended";
            if (info.alternative) advice += ", for example to " + *info.alternative;
            row(out, "Advice", advice);
        }
    }
    for (const auto& path : info.differingFiles) row(out, "Differs", path);
    for (const auto& path : info.missingFiles) row(out, "Missing", path);
    for (const auto& failure : info.failures) row(out, "Damaged", failure.detail);
    return out;
}

void run(const Info& command, Context& context) {
    const auto& options = command.options;
    const ControlClient client = options.client(context);
    const std::string id = resolve(command.model, fetchModels(client).models).id;
    const auto info = client.record(ControlAPI::Endpoints::modelInfo, ControlModelRequest{id});
    if (options.json)
        printJSON(context, info);
    else
        context.io.out(Info::render(info));
}

void addInfoCommand(cli::Command& models) {
    cli::addLeaf<Info>(models, {"info", "Show a model's build, sources, license and credit."}, run,
                       [](cli::Command& command, Info& options) {
                           command.argument("model", &options.model, kModelQueryHelp).completion =
                               cli::ValueCompletion::Models;
                       });
}

}  // namespace kestrova::Models

/*
 * Checks, describes and deletes models through the app. Where a model is named, the command
 * fetches the list, finds the model and posts its id: verify and info accept a fragment, remove
 * only the exact id. With --json the reply is encoded again; otherwise functions that return text
 * turn it into lines, which run then prints. The info report is made of labelled rows, and a
 * helper with nothing to say returns an empty value that leaves its row out.
 */
#include "commands/models/verify_info_remove.h"

#include "commands/models/list.h"
#include "commands/models/residency.h"
#include "commands/models/resolve.h"
#include "text/byte_count.h"
#include "text/join.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModelInfo;
using ControlAPI::ControlModelRequest;
using ControlAPI::ControlVerifyResult;

namespace {

// One labelled row of `models info`; nothing for an absent or empty value.
void row(std::string& out, std::string_view label, const std::optional<std::string>& value) {
    // Dropping empty values here lets render list most rows without conditions. The label column
    // is 12 wide, so "State" gets 7 blanks and the longest label, "Unavailable" with 11 letters,
    // still gets one.
    if (!value || value->empty()) return;
    out += text::paddedRight(label, 12) + *value + "\n";
}

// Without a build the whole row goes, even if a publication date, origin or manifest is present.
// Build b7 from origin X with neither of the others reads "b7, via X".
std::optional<std::string> buildText(const ControlModelInfo& info) {
    if (!info.build) return std::nullopt;
    std::string text = *info.build;
    if (info.published) text += ", published " + *info.published;
    if (info.origin) text += ", via " + *info.origin;
    if (info.manifest) text += ", " + *info.manifest;
    return text;
}

// Joins whichever sizes are known, so one alone carries no comma. With neither, the joined text is
// empty and row drops it.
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
    if (info.source == "catalog") return "the model catalog";
    if (info.source == "installed") return "no list any more; it stays while installed";
    return std::nullopt;
}

// Puts the question on standard error, so standard output holds only results. Only y or yes, in
// upper or lower case, agrees; a bare Enter or the end of input declines, as the capital N says.
bool confirmed(Context& context, const ControlAPI::ControlModel& model) {
    std::string prompt = "Remove " + model.id;
    if (model.size) prompt += " (" + *model.size + ")";
    context.io.err(prompt + "? [y/N] ");
    auto answer = context.io.readLine();
    if (!answer) return false;
    // Input with CR LF endings may leave a CR on the line, and "y\r" would not equal "y".
    if (!answer->empty() && answer->back() == '\r') answer->pop_back();
    const std::string word = text::lowercased(*answer);
    return word == "y" || word == "yes";
}

}  // namespace

// Returns the complete text for one model, each line ended by a line feed, so run can print
// results back to back. The final return also takes any state not named above it.
std::string Verify::describe(const ControlVerifyResult& result) {
    const std::string& id = result.id;
    if (result.state == "verified") {
        std::string line = id + ": verified";
        if (result.checkedFiles) line += " (" + std::to_string(*result.checkedFiles) + " files)";
        return line + "\n";
    }
    if (result.state == "damaged") {
        std::string out = id + ": damaged\n";
        for (const auto& failure : result.failures) out += "  " + failure.detail + "\n";
        if (result.failures.empty()) out += "  its install record is missing or unreadable\n";
        return out;
    }
    if (result.state == "unverified") {
        std::string out = id + ": unverified \u2014 its files match no verified build\n";
        // An absent list is replaced by an empty one, so the loop needs no separate test; the copy
        // value_or returns lives as long as the loop.
        for (const auto& path : result.differingFiles.value_or(std::vector<std::string>{}))
            out += "  " + path + " differs\n";
        for (const auto& path : result.missingFiles.value_or(std::vector<std::string>{}))
            out += "  " + path + " is missing\n";
        return out;
    }
    if (result.state == "unchecked")
        return id + ": not checked yet \u2014 installed before downloads were verified\n";
    return id + ": not downloaded\n";
}

// Text for the State row, never empty, so render always shows that row. For a damaged model it
// includes the download command with the id filled in.
std::string Info::stateLine(const ControlModelInfo& info) {
    const auto& state = info.installState;
    if (state == "verified") return "verified";
    if (state == "damaged") return "damaged \u2014 run: kestrova models download " + info.id;
    // With allowedAt T this reads "unverified (allowed to run since T)" before the dash; without
    // it the brackets say "not allowed to run".
    if (state == "unverified")
        return "unverified (" +
               (info.allowedAt ? "allowed to run since " + *info.allowedAt
                               : std::string("not allowed to run")) +
               ") \u2014 its files match no verified build";
    if (state == "unchecked") return "installed before downloads were verified; not checked yet";
    return "not downloaded";
}

// Builds the whole report from one reply, in the order of the calls below. Notices, files and
// failures repeat their label, one row per entry, while sources and licenses are joined into a
// single row.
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
    // Severity and alternative are looked at only when there is a reason for the withdrawal. A
    // legal or security severity adds the advice; with another one the alternative isn't shown.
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

void run(const Verify& command, Context& context) {
    const auto& options = command.options;
    ControlModelRequest request;  // no id: every downloaded model
    if (command.model)
        request.id = resolve(*command.model, fetchModels(options, context).models).id;
    options.note(context, "Checking files...");
    const auto reply =
        options.client(context, 1800)
            .call<ControlAPI::ControlVerifyResponse>("/control/models/verify", request);

    std::size_t failed = 0;
    for (const auto& result : reply.results)
        if (result.state == "damaged" || result.state == "unverified") ++failed;

    if (options.json) {
        printJSON(context, ControlAPI::encode(reply));
    } else if (reply.results.empty()) {
        context.io.out("No downloaded models to check\n");
    } else {
        for (const auto& result : reply.results) context.io.out(Verify::describe(result));
    }
    // Thrown after the report, in JSON mode too, so the details reach the user before the command
    // fails. Unchecked models don't count: two damaged and three unchecked give "2 of 5 models
    // failed verification".
    if (failed > 0)
        throw CLIError(std::to_string(failed) + " of " + std::to_string(reply.results.size()) +
                       " models failed verification");
}

void run(const Info& command, Context& context) {
    const auto& options = command.options;
    // The id is copied out at once, as resolve returns a reference into the list fetched in this
    // statement.
    const std::string id = resolve(command.model, fetchModels(options, context).models).id;
    const auto info = options.client(context, kRequestTimeoutSeconds)
                          .call<ControlModelInfo>("/control/models/info", ControlModelRequest{id});
    if (options.json)
        printJSON(context, ControlAPI::encode(info));
    else
        context.io.out(Info::render(info));
}

void run(const Remove& command, Context& context) {
    const auto& options = command.options;
    // Held by value: findExact returns a reference into a list that isn't kept, and the model is
    // still needed for the prompt and the request.
    const ControlAPI::ControlModel model =
        findExact(command.model, fetchModels(options, context).models);
    // Not an error: the command says so and ends normally, before asking or posting.
    if (!model.downloaded) {
        context.io.out(model.id + " is not downloaded\n");
        return;
    }
    if (!command.yes) {
        // With piped input there is nobody to ask, so the command fails and points to --yes
        // instead of taking the next input line as an answer.
        if (!context.io.isTerminal(StandardStream::Input))
            throw CLIError("Refusing to remove " + model.id + " without confirmation. Pass --yes.");
        if (!confirmed(context, model)) {
            context.io.out("Cancelled\n");
            return;
        }
    }
    const auto reply = options.client(context, 120)
                           .call<ControlAPI::ControlModelActionResponse>(
                               "/control/models/delete", ControlModelRequest{model.id});
    printActionReply(options, context, reply);
}

void addVerifyInfoRemoveCommands(cli::Command& models) {
    {
        auto& command = models.subcommand(
            "verify", "Check the files of downloaded models against their verified build.",
            "With no id, checks every downloaded model. Nothing is repaired or deleted. Exits 1 "
            "if any model's files are damaged or don't match a verified build; a damaged model "
            "comes back with `models download <id>`, and an unverified one with "
            "`models update <id>`.");
        auto& options = command.make<Verify>();
        command.argument("model", &options.model,
                         std::string(kModelQueryHelp) + " Omit to check every downloaded model.",
                         false);
        addGlobalOptions(command, options.options);
        command.action([&options](Context& context) { run(options, context); });
    }
    {
        auto& command =
            models.subcommand("info", "Show a model's build, sources, license and credit.");
        auto& options = command.make<Info>();
        command.argument("model", &options.model, kModelQueryHelp);
        addGlobalOptions(command, options.options);
        command.action([&options](Context& context) { run(options, context); });
    }
    {
        auto& command = models.subcommand("remove", "Delete a downloaded model from disk.");
        auto& options = command.make<Remove>();
        // Unlike the two commands above, this one wants the whole id, so a loose match can't
        // delete a different model.
        command.argument("model", &options.model, "Model id (exact).");
        command.flag("-y,--yes", options.yes, "Skip the confirmation prompt.");
        addGlobalOptions(command, options.options);
        command.action([&options](Context& context) { run(options, context); });
    }
}

}  // namespace kestrova::Models

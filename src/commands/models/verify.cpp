#include "commands/models/verify.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/models/models.h"
#include "commands/text_output.h"

namespace kestrova::Models {

using ControlAPI::ControlModelRequest;
using ControlAPI::ControlVerifyResult;

void Verify::resultLines(const ControlVerifyResult& result, PiecewiseText& out) {
    const std::string& id = result.id;
    // One line under the model's, given as its pieces.
    auto line = [&out](std::string_view a, std::string_view b = {}) {
        out.text += "  ";
        out.text += a;
        out.text += b;
        out.text += '\n';
        out.spill();
    };
    if (result.state == "verified") {
        out.text += id + ": verified";
        if (result.checkedFiles)
            out.text += " (" + std::to_string(*result.checkedFiles) + " files)";
        out.text += '\n';
    } else if (result.state == "damaged") {
        out.text += id + ": damaged\n";
        for (const auto& failure : result.failures) line(failure.detail);
        if (result.failures.empty()) line("its install record is missing or unreadable");
    } else if (result.state == "unverified") {
        out.text += id + ": unverified \u2014 its files match no verified build\n";
        if (result.differingFiles)
            for (const auto& path : *result.differingFiles) line(path, " differs");
        if (result.missingFiles)
            for (const auto& path : *result.missingFiles) line(path, " is missing");
    } else if (result.state == "unchecked") {
        out.text += id + ": not checked yet \u2014 installed before downloads were verified\n";
    } else {
        out.text += id + ": not downloaded\n";
    }
    out.spill();
}

void run(const Verify& command, Context& context) {
    const auto& options = command.options;
    const ControlClient client = options.client(context);
    ControlModelRequest request;  // no id: every downloaded model
    if (command.model) request.id = resolve(*command.model, fetchModels(client).models).id;
    options.note(context, "Checking files...");
    const auto reply = client.record(ControlAPI::Endpoints::verifyModels, request);

    std::size_t failed = 0;
    for (const auto& result : reply.results)
        if (result.state == "damaged" || result.state == "unverified") ++failed;

    if (options.json) {
        printJSON(context, reply);
    } else if (reply.results.empty()) {
        context.io.out("No downloaded models to check\n");
    } else {
        auto out = PiecewiseText::toStandardOutput(context);
        for (const auto& result : reply.results) Verify::resultLines(result, out);
        out.finish();
    }
    if (failed > 0)
        throw CLIError(std::to_string(failed) + " of " + std::to_string(reply.results.size()) +
                       " models failed verification");
}

void addVerifyCommand(cli::Command& models) {
    cli::addLeaf<Verify>(
        models,
        {"verify", "Check the files of downloaded models against their verified build.",
         "With no id, checks every downloaded model. Nothing is repaired or deleted. Exits 1 "
         "if any model's files are damaged or don't match a verified build; a damaged model "
         "comes back with `models download <id>`, and an unverified one with "
         "`models update <id>`."},
        run, [](cli::Command& command, Verify& options) {
            command
                .argument("model", &options.model,
                          std::string(kModelQueryHelp) + " Omit to check every downloaded model.",
                          false)
                .completion = cli::ValueCompletion::DownloadedModels;
        });
}

}  // namespace kestrova::Models

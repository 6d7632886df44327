#include "commands/models/verify.h"

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/models/models.h"

namespace kestrova::Models {

using ControlAPI::ControlModelRequest;
using ControlAPI::ControlVerifyResult;
using ControlAPI::InstallState;

std::string Verify::resultLines(const ControlVerifyResult& result) {
    const std::string& id = result.id;
    const auto state = ControlAPI::installState(result.state);
    if (!state) return id + ": not downloaded\n";
    switch (*state) {
        case InstallState::verified: {
            std::string line = id + ": verified";
            if (result.checkedFiles)
                line += " (" + std::to_string(*result.checkedFiles) + " files)";
            return line + "\n";
        }
        case InstallState::damaged: {
            std::string out = id + ": damaged\n";
            for (const auto& failure : result.failures) out += "  " + failure.detail + "\n";
            if (result.failures.empty()) out += "  its install record is missing or unreadable\n";
            return out;
        }
        case InstallState::unverified: {
            std::string out = id + ": unverified \u2014 its files match no verified build\n";
            if (result.differingFiles)
                for (const auto& path : *result.differingFiles) out += "  " + path + " differs\n";
            if (result.missingFiles)
                for (const auto& path : *result.missingFiles) out += "  " + path + " is missing\n";
            return out;
        }
        case InstallState::unchecked:
            return id + ": not checked yet \u2014 installed before downloads were verified\n";
    }
    return id + ": not downloaded\n";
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
        if (result.state == rawValue(InstallState::damaged) ||
            result.state == rawValue(InstallState::unverified))
            ++failed;

    if (options.json) {
        printJSON(context, reply);
    } else if (reply.results.empty()) {
        context.io.out("No downloaded models to check\n");
    } else {
        for (const auto& result : reply.results) context.io.out(Verify::resultLines(result));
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

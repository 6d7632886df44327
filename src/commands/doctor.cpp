#include "commands/doctor.h"

#include <functional>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/catalog/status.h"
#include "commands/install_cli.h"
#include "commands/models/models.h"
#include "commands/status.h"
#include "protocol/endpoints.h"
#include "text/join.h"
#include "text/path.h"

namespace kestrova {

namespace {

using ControlAPI::ControlModel;
using ControlAPI::ControlModelsResponse;
using text::directoryOf;
using text::withoutTrailingSlashes;

constexpr const char* kSocketCheck = "control socket";
constexpr const char* kLinkCheck = "command link";
constexpr const char* kSpeechCheck = "speech model";
constexpr const char* kPostProcessingCheck = "AI post-processing";
constexpr const char* kCatalogCheck = "model catalog";
constexpr const char* kServerCheck = "api server";

constexpr const char* kStartHint = "start it: kestrova app start";
constexpr const char* kRestartHint = "restart it: kestrova app restart";
constexpr const char* kOwnSocketHint =
    "start the app as this user, or name your own socket with --socket";

DoctorCheck passed(std::string name, std::string detail) {
    return {std::move(name), true, std::move(detail), std::nullopt};
}

DoctorCheck failed(std::string name, std::string detail, std::string hint) {
    return {std::move(name), false, std::move(detail), std::move(hint)};
}

std::optional<std::size_t> positionIn(const std::vector<std::string>& directories,
                                      const std::string& directory) {
    for (std::size_t i = 0; i < directories.size(); ++i)
        if (directories[i] == directory) return i;
    return std::nullopt;
}

// A model's install as the model list reports it, in words, and what to do when the words
// say it cannot be used as it is. No verification is started: the state is the list's.
struct InstallReading {
    std::vector<std::string> words;
    std::optional<std::string> hint;
};

// The fixes are the ones `models verify` and `models info` name: a damaged model comes back
// with a download, an unverified one with an update.
InstallReading readInstall(const ControlModel& model) {
    using ControlAPI::InstallState;
    if (model.installState == rawValue(InstallState::unverified))
        return {{model.downloaded ? "unverified (allowed)" : "unverified (not allowed)"},
                "run: kestrova models update " + model.id};
    if (!model.downloaded) return {{"not downloaded"}, "run: kestrova models download " + model.id};
    if (model.installState == rawValue(InstallState::damaged))
        return {{"downloaded", "damaged"}, "run: kestrova models download " + model.id};
    InstallReading reading{{"downloaded"}, std::nullopt};
    if (model.installState) reading.words.push_back(*model.installState);  // verified, unchecked
    return reading;
}

const ControlModel* findModel(const ControlModelsResponse& models, const std::string& id) {
    for (const auto& model : models.models)
        if (model.id == id) return &model;
    return nullptr;
}

// Where the socket path came from, for the socket line: a stale KESTROVA_SOCKET is the
// usual reason nothing answers.
std::string sourceWords(SocketSource source) {
    switch (source) {
        case SocketSource::Option:
            return std::string("from ") + kSocketOption;
        case SocketSource::Environment:
            return std::string("from ") + kSocketVariable;
        case SocketSource::Default:
            break;
    }
    return "the default";
}

// The first check: whose socket it is, and whether the app answers on it. Fills `status`
// when it does; a NotRunning failure goes to `notRunning` for the exit status.
DoctorCheck socketCheck(const std::string& path, SocketSource source, const ControlClient& client,
                        const Context& context,
                        std::optional<ControlAPI::ControlStatusResponse>& status,
                        std::optional<ClientError>& notRunning) {
    const std::string socket = path + " (" + sourceWords(source) + ")";
    const auto owner = context.files.ownerID(path);
    // Another user's app is not asked anything: it is not this user's app. Root's is, as
    // the client talks to root's too.
    if (owner && *owner != context.platform.userID() && *owner != 0)
        return failed(kSocketCheck,
                      socket + " belongs to another user (uid " + std::to_string(*owner) +
                          "), so it is not asked",
                      kOwnSocketHint);
    try {
        status = fetchStatus(client).record;
    } catch (const ClientError& error) {
        if (error.kind == ClientError::Kind::WrongPeer)
            return failed(kSocketCheck,
                          cliErrorFor(error).message + "; the path is " + sourceWords(source),
                          kOwnSocketHint);
        if (error.kind != ClientError::Kind::NotRunning)
            return failed(kSocketCheck,
                          socket + " answers, but not with a status: " + cliErrorFor(error).message,
                          kRestartHint);
        notRunning = error;
        std::string hint = kStartHint;
        if (source == SocketSource::Environment)
            hint += std::string(", or unset ") + kSocketVariable + " for the app's own socket";
        return failed(kSocketCheck, (owner ? "nothing answers on " : "nothing at ") + socket, hint);
    }
    return passed(kSocketCheck, "Kestrova " + status->appVersion + ", up " +
                                    formatUptime(status->uptimeSeconds) + ", on " + socket);
}

// Which installation a kestrova is, from its path with every link resolved.
std::string installationWords(const std::string& resolved) {
    if (homebrewFormulaAt(resolved)) return "installed by Homebrew";
    if (resolved.find(".app/Contents/MacOS/") != std::string::npos) return "in the app bundle";
    return "installed another way";
}

}  // namespace

std::string checkLine(const DoctorCheck& check) {
    std::string line = (check.ok ? "ok    " : "FAIL  ") + check.name + ": " + check.detail;
    if (check.hint) line += " \u2014 " + *check.hint;
    return line + "\n";
}

DoctorCheck commandLinkCheck(const Platform& platform, const FileSystem& files) {
    const LinkPlan plan = linkPlan(platform, files);
    const std::string& exe = plan.executable;
    const std::vector<std::string> path = pathDirectories(platform);

    // The one the shell runs: the first on PATH.
    std::optional<std::string> found, foundTarget;
    if (plan.onPath) {
        found = plan.onPath->path;
        foundTarget = plan.onPath->target;
    }
    if (found && foundTarget == exe)
        return passed(kLinkCheck, "kestrova on PATH is this program, " + installationWords(exe) +
                                      " (" + *found + ")");

    std::string detail = "no kestrova on PATH";
    std::string before;  // where on PATH a link to this program must come
    if (found) {
        detail = "kestrova on PATH is " + *found +
                 (*foundTarget != *found ? " -> " + *foundTarget : "") + ", " +
                 installationWords(*foundTarget) + ", not this program (" + exe + ")";
        before = " before " + directoryOf(*found);
    }

    // Where install-cli would put it: the link it finds already in place, else the first
    // candidate directory it can write.
    if (plan.installedAt)
        return failed(kLinkCheck, detail + "; this program is linked at " + *plan.installedAt,
                      "put " + directoryOf(*plan.installedAt) + " on PATH" + before);
    if (!plan.writable.empty()) {
        const std::string& directory = plan.writable.front();
        std::string hint = "run: kestrova install-cli";
        // Homebrew's link there is left without --force; unlinked, the place is free.
        if (plan.homebrewFirst) {
            detail += "; install-cli leaves Homebrew's link at " + plan.homebrewFirst->link;
            hint = "run: " + plan.homebrewFirst->unlinkCommand() + ", then kestrova install-cli";
        } else {
            detail += "; install-cli would link " + linkPathIn(directory);
        }
        const auto linkAt = positionIn(path, withoutTrailingSlashes(directory));
        const auto foundAt = found ? positionIn(path, directoryOf(*found)) : std::nullopt;
        // The link only helps where the shell looks before it meets another kestrova.
        if (!linkAt || (foundAt && *foundAt < *linkAt))
            hint += ", then put " + directory + " on PATH" + before;
        return failed(kLinkCheck, detail, hint);
    }
    return failed(kLinkCheck,
                  detail + "; install-cli can write none of " + text::joined(plan.candidates, ", "),
                  "run: " + plan.byHand());
}

DoctorCheck speechModelCheck(const ControlAPI::ControlStatusResponse& status,
                             const ControlModelsResponse& models) {
    const std::string& id = status.selectedModelId;
    const ControlModel* model = findModel(models, id);
    if (model == nullptr)
        return failed(kSpeechCheck, id + " (not in the app's model list)",
                      "choose one: kestrova models use <model>");
    InstallReading reading = readInstall(*model);
    const auto& resident = status.sttModel.residentModel;
    if (resident == id) {
        reading.words.emplace_back("resident");
    } else {
        std::string words = resident ? "not resident: " + *resident + " is" : "not resident";
        // A model that is not in memory is loaded when needed, unless loading it failed.
        if (const auto& error = status.sttModel.lastError) {
            words += ": " + *error;
            if (!reading.hint) reading.hint = "run: kestrova models load " + id;
        }
        reading.words.push_back(std::move(words));
    }
    const std::string detail = id + " (" + text::joined(reading.words, ", ") + ")";
    if (reading.hint) return failed(kSpeechCheck, detail, *reading.hint);
    return passed(kSpeechCheck, detail);
}

DoctorCheck postProcessingCheck(const ControlAPI::ControlPresetsResponse& presets,
                                const ControlModelsResponse& models) {
    if (!presets.enabled) return passed(kPostProcessingCheck, "off");
    std::string detail = "on via " + presets.backend;
    // A server backend's model is the server's, so it may well not be in the app's list.
    const ControlModel* selected = nullptr;
    for (const auto& model : models.models)
        if (model.role == ControlAPI::aiModelRole && model.selected)
            selected = selected ? selected : &model;
    if (selected == nullptr) return passed(kPostProcessingCheck, detail);
    detail += ", with " + selected->id;
    const InstallReading reading = readInstall(*selected);
    if (reading.hint)
        return failed(kPostProcessingCheck, detail + " (" + text::joined(reading.words, ", ") + ")",
                      *reading.hint);
    return passed(kPostProcessingCheck, detail);
}

DoctorCheck catalogCheck(const ControlAPI::ControlCatalogStatus& catalog) {
    using ControlAPI::CatalogAvailability;
    if (catalog.availability == rawValue(CatalogAvailability::off))
        return passed(kCatalogCheck, "checks are off: this version has no catalog keys");
    std::string next = catalog.nextCheckAt && !catalog.nextCheckAt->empty()
                           ? "next check " + *catalog.nextCheckAt
                           : "no check due";
    if (catalog.availability == rawValue(CatalogAvailability::readOnly))
        next += "; another copy of Kestrova is checking";
    const auto& last = catalog.lastCheck;
    if (!last) return passed(kCatalogCheck, "never checked; " + next);
    std::string detail = "last check " + last->at + ": " + Catalog::checkWords(last->result) +
                         " (" + last->trigger + ")";
    if (last->reason) detail += ": " + *last->reason;
    detail += "; " + next;
    if (ControlAPI::isSuccessfulOutcome(last->result)) return passed(kCatalogCheck, detail);
    return failed(kCatalogCheck, detail, "check again: kestrova catalog refresh");
}

DoctorCheck apiServerCheck(const ControlAPI::ControlStatusResponse::ServerState& server) {
    if (server.enabled && !server.running) {
        const std::string port = std::to_string(server.port);
        return failed(kServerCheck, "enabled but not running (port " + port + ")",
                      "run: kestrova server on, or kestrova server on --port <port> if " + port +
                          " is taken");
    }
    return passed(kServerCheck, serverStateLine(server));
}

void run(const Doctor& command, Context& context) {
    const GlobalOptions& options = command.options;
    const ControlClient client = options.client(context);
    const std::string& socket = client.socketPath();

    std::vector<DoctorCheck> checks;
    std::optional<ControlAPI::ControlStatusResponse> status;
    std::optional<ClientError> notRunning;
    checks.push_back(
        socketCheck(socket, options.socketSource(context), client, context, status, notRunning));
    checks.push_back(commandLinkCheck(context.platform, context.files));

    // The checks that need the app, when it answered. Each asks with GET only.
    if (status) {
        std::optional<ControlModelsResponse> models;
        auto modelList = [&]() -> const ControlModelsResponse& {
            if (!models) models = Models::fetchModels(client);
            return *models;
        };
        auto ask = [&](const char* name, const std::function<DoctorCheck()>& check) {
            try {
                checks.push_back(check());
            } catch (const ClientError& error) {
                if (error.kind == ClientError::Kind::NotRunning) throw;
                checks.push_back(
                    failed(name, "no answer: " + cliErrorFor(error).message, kRestartHint));
            }
        };
        try {
            ask(kSpeechCheck, [&] { return speechModelCheck(*status, modelList()); });
            ask(kPostProcessingCheck, [&] {
                // The list first, in this order whatever the compiler's order of arguments:
                // when it cannot be read, the presets are not asked for.
                const ControlModelsResponse& list = modelList();
                return postProcessingCheck(client.record(ControlAPI::Endpoints::presets), list);
            });
            ask(kCatalogCheck,
                [&] { return catalogCheck(client.record(ControlAPI::Endpoints::catalog)); });
            ask(kServerCheck, [&] { return apiServerCheck(status->server); });
        } catch (const ClientError& error) {
            notRunning = error;  // it stopped answering halfway
        }
    }

    if (options.json) {
        printJSON(context, checks);
    } else {
        for (const auto& check : checks) context.io.out(checkLine(check));
    }

    if (notRunning) throw *notRunning;
    std::size_t failures = 0;
    for (const auto& check : checks) failures += check.ok ? 0 : 1;
    if (failures > 0)
        throw CLIError(std::to_string(failures) + " of " + std::to_string(checks.size()) +
                       " checks failed");
}

void addDoctorCommand(cli::Command& root) {
    cli::addLeaf<Doctor>(
        root,
        {"doctor", "Check the app and this tool's setup, and say what to fix.",
         "Checks, in order: the control socket (present, this user's, answering, and where "
         "its path came from: `--socket`, `KESTROVA_SOCKET` or the default), whether "
         "`kestrova` on PATH is this program (and whose it is: Homebrew's, the app bundle's or "
         "another), the selected speech model, AI post-processing, "
         "the model catalog's last check, and the API server. Prints one line per check, "
         "with what to do about each that fails. It only reads: doctor never changes the "
         "app's state.\n\n"
         "Exits 0 when every check passes, 1 when any fails, and 2 when the app is not running "
         "(after the checks that need no app). `--json` prints the checks as a list of "
         "objects with `name`, `ok`, `detail` and, for a failed check, `hint`."},
        run);
}

}  // namespace kestrova

// The simulated app's model state: what it knows about each model and the installs it is
// running. Guarded by App::mutex like the rest of the app's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/control_api.h"
#include "protocol/model_info.h"
#include "protocol/models.h"

namespace kestrova::sim {

using SteadyClock = std::chrono::steady_clock;

// Everything the app knows about one model beyond its list entry.
struct SimModel {
    ControlAPI::ControlModel entry;  // loaded and selected are filled in from App when listed
    std::string latestBuild;
    std::string published = "2026-09-30";
    std::optional<std::string> installedAt, checkedAt, allowedAt;
    std::vector<std::string> sources, licenses, notices;
    std::vector<ControlAPI::ControlFileProblem> failures;
    std::vector<std::string> differingFiles, missingFiles;
    std::optional<std::string> withdrawnSeverity, withdrawnSince, alternative;
    std::int64_t fileCount = 6;
};

struct Install {
    std::string id;
    bool update = false;
    SteadyClock::time_point started;
    double seconds = 4.0;
    std::int64_t bytesTotal = 0;
};

struct ModelsState {
    std::vector<SimModel> models;
    std::vector<Install> installs;
    // How long every install takes (--install-seconds); by default a few seconds.
    std::optional<double> installSeconds;
};

// A handful of speech and AI models in every state the list can show.
std::vector<SimModel> builtInModels();
// Plain catalog entries, for trying the list at scale.
void addGeneratedModels(std::vector<SimModel>& models, std::int32_t count);

std::string timestampNow();
SimModel* findModel(ModelsState& state, const std::string& id);
bool installing(const ModelsState& state, const std::string& id);
// Completes the installs whose time is up.
void advance(ModelsState& state);
ControlAPI::ControlDownloadProgress progressOf(const Install& install);
void startInstall(ModelsState& state, const SimModel& m, bool update);
ControlAPI::ControlVerifyResult verifyResult(SimModel& m);
ControlAPI::ControlModelInfo infoOf(const SimModel& m);

}  // namespace kestrova::sim

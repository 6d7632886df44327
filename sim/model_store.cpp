#include "sim/model_store.h"

#include <algorithm>
#include <ctime>

namespace kestrova::sim {

using namespace ControlAPI;

namespace {

constexpr std::int64_t MB = 1'000'000;

double elapsedSeconds(const Install& install) {
    return std::chrono::duration<double>(SteadyClock::now() - install.started).count();
}

}  // namespace

std::string timestampNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

SimModel* findModel(ModelsState& state, const std::string& id) {
    for (auto& m : state.models)
        if (m.entry.id == id) return &m;
    return nullptr;
}

bool installing(const ModelsState& state, const std::string& id) {
    return std::any_of(state.installs.begin(), state.installs.end(),
                       [&](const Install& i) { return i.id == id; });
}

void advance(ModelsState& state) {
    auto finished = [&](const Install& install) {
        if (elapsedSeconds(install) < install.seconds) return false;
        if (SimModel* m = findModel(state, install.id)) {
            m->entry.downloaded = true;
            m->entry.installState = rawValue(InstallState::verified);
            m->entry.build = m->latestBuild;
            m->entry.updateAvailable = false;
            m->entry.updateNote.reset();
            m->entry.installedBytes = install.bytesTotal + install.bytesTotal / 20;
            m->installedAt = m->checkedAt = timestampNow();
            m->allowedAt.reset();
            m->failures.clear();
            m->differingFiles.clear();
            m->missingFiles.clear();
        }
        return true;
    };
    state.installs.erase(std::remove_if(state.installs.begin(), state.installs.end(), finished),
                         state.installs.end());
}

ControlDownloadProgress progressOf(const Install& install) {
    ControlDownloadProgress p;
    p.modelId = install.id;
    p.fraction = std::min(elapsedSeconds(install) / install.seconds, 1.0);
    p.bytesTotal = install.bytesTotal;
    // The last stretch checks the files against the verified build.
    if (p.fraction < 0.85) {
        p.phase = install.update ? "updating" : "downloading";
        p.bytesDone =
            static_cast<std::int64_t>(static_cast<double>(install.bytesTotal) * p.fraction / 0.85);
        p.bytesPerSecond = static_cast<double>(install.bytesTotal) / (install.seconds * 0.85);
        p.status = install.update ? "Updating" : "Downloading";
    } else {
        p.phase = "verifying";
        p.bytesDone = install.bytesTotal;
        p.status = "Verifying files";
    }
    return p;
}

ControlVerifyResult verifyResult(SimModel& m) {
    ControlVerifyResult r;
    r.id = m.entry.id;
    r.state =
        m.entry.downloaded ? m.entry.installState.value_or("not_downloaded") : "not_downloaded";
    if (r.state == rawValue(InstallState::verified)) {
        r.checkedFiles = m.fileCount;
        m.checkedAt = timestampNow();
    } else if (r.state == rawValue(InstallState::damaged)) {
        r.checkedFiles = m.fileCount;
        r.failures = m.failures;
    } else if (r.state == rawValue(InstallState::unverified)) {
        r.checkedFiles = m.fileCount;
        r.differingFiles = m.differingFiles;
        r.missingFiles = m.missingFiles;
    }
    return r;
}

ControlModelInfo infoOf(const SimModel& m) {
    ControlModelInfo info;
    const ControlModel& e = m.entry;
    info.id = e.id;
    info.displayName = e.displayName;
    info.backend = e.backend;
    info.role = e.role;
    info.sources = m.sources;
    info.licenses = m.licenses;
    info.credit = e.credit;
    info.notices = m.notices;
    info.downloadBytes = e.downloadBytes;
    info.source = e.source;
    info.withdrawnReason = e.withdrawnReason;
    if (e.withdrawnReason) {
        info.withdrawnSeverity = m.withdrawnSeverity;
        info.withdrawnSince = m.withdrawnSince;
        info.alternative = m.alternative;
    }
    if (e.withdrawnReason && !e.downloaded)
        info.refusal = "withdrawn from new downloads: " + *e.withdrawnReason;
    if (e.downloaded && e.installState) {
        info.installState = e.installState;
        info.build = e.build;
        info.buildDigest = "sha256:" + std::string(16, 'a') + std::to_string(e.id.size());
        info.published = e.build == m.latestBuild ? m.published : "2026-05-12";
        info.installedAt = m.installedAt;
        info.checkedAt = m.checkedAt;
        info.origin = "catalog";
        info.manifest = "kestrova-models-2026.12";
        info.location = "~/Library/Application Support/Kestrova/Models/" + e.id;
        info.installedBytes = e.installedBytes;
        info.failures = m.failures;
        info.differingFiles = m.differingFiles;
        info.missingFiles = m.missingFiles;
        info.allowedAt = m.allowedAt;
        if (e.updateAvailable == true)
            info.update = ControlModelUpdateOffer{m.latestBuild, m.published,
                                                  e.downloadBytes.value_or(0), e.updateNote};
    }
    return info;
}

void startInstall(ModelsState& state, const SimModel& m, bool update) {
    Install install;
    install.id = m.entry.id;
    install.update = update;
    install.started = SteadyClock::now();
    install.bytesTotal = m.entry.downloadBytes.value_or(100 * MB);
    // Only the files that differ are fetched for an update.
    if (update) install.bytesTotal /= 4;
    install.seconds = state.installSeconds.value_or(update ? 3.0 : 4.5);
    state.installs.push_back(install);
}

}  // namespace kestrova::sim

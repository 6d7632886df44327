// The model endpoints: the list, selection and residency, installs that advance over a
// few seconds of real time, verification, info and deletion. The selection and the
// resident speech model live in App, where the status endpoint reads them too.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "protocol/control_api.h"
#include "protocol/model_info.h"
#include "protocol/models.h"
#include "sim/sim.h"
#include "text/byte_count.h"

namespace kestrova::sim {

namespace {

using namespace ControlAPI;
using Clock = std::chrono::steady_clock;

// Everything the app knows about one model beyond its list entry.
struct SimModel {
    ControlModel entry;  // loaded and selected are filled in from App when listed
    std::string latestBuild;
    std::string published = "2026-09-30";
    std::optional<std::string> installedAt, checkedAt, allowedAt;
    std::vector<std::string> sources, licenses, notices;
    std::vector<ControlFileProblem> failures;
    std::vector<std::string> differingFiles, missingFiles;
    std::optional<std::string> withdrawnSeverity, withdrawnSince, alternative;
    std::int64_t fileCount = 6;
};

struct Install {
    std::string id;
    bool update = false;
    Clock::time_point started;
    double seconds = 4.0;
    std::int64_t bytesTotal = 0;
};

struct ModelsState {
    std::vector<SimModel> models;
    std::vector<Install> installs;
    std::string selectedAIModel = "apple-intelligence";
};

constexpr std::int64_t MB = 1'000'000;

std::string timestampNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

SimModel make(std::string id, std::string backend, std::string role, std::string displayName,
              std::optional<std::string> size, std::optional<std::string> languages,
              std::int64_t downloadBytes, bool downloaded) {
    SimModel m;
    m.entry.id = std::move(id);
    m.entry.backend = std::move(backend);
    m.entry.role = std::move(role);
    m.entry.displayName = std::move(displayName);
    m.entry.size = std::move(size);
    m.entry.languages = std::move(languages);
    m.entry.source = "catalog";
    m.latestBuild = "2026.09.1";
    if (downloadBytes > 0) m.entry.downloadBytes = downloadBytes;
    if (downloaded) {
        m.entry.downloaded = true;
        m.entry.installState = "verified";
        m.entry.build = m.latestBuild;
        m.entry.updateAvailable = false;
        if (downloadBytes > 0) m.entry.installedBytes = downloadBytes + downloadBytes / 20;
        m.installedAt = "2026-10-14T09:12:44Z";
        m.checkedAt = "2026-12-01T18:03:10Z";
    }
    return m;
}

std::vector<SimModel> builtInModels() {
    std::vector<SimModel> models;

    auto parakeet = make("parakeet-tdt-0.6b-v3", "fluidaudio", "stt", "Parakeet TDT 0.6B v3",
                         "640 MB", "25 European languages", 640 * MB, true);
    parakeet.sources = {"huggingface.co/FluidInference/parakeet-tdt-0.6b-v3-coreml"};
    parakeet.licenses = {"CC-BY-4.0"};
    parakeet.entry.credit = "NVIDIA NeMo, converted to Core ML by FluidInference";
    parakeet.entry.license = "CC-BY-4.0";
    models.push_back(parakeet);

    auto turbo = make("whisper-large-v3-turbo", "whisperkit", "stt", "Whisper Large v3 Turbo",
                      "1.6 GB", "99 languages", 1600 * MB, true);
    turbo.entry.installState = "unverified";
    turbo.entry.updateAvailable = true;
    turbo.entry.updateNote = "installs the verified build over files that match none";
    turbo.allowedAt = "2026-11-20T08:41:00Z";
    turbo.differingFiles = {"AudioEncoder.mlmodelc/weights/weight.bin"};
    turbo.missingFiles = {"TextDecoder.mlmodelc/metadata.json"};
    turbo.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    turbo.licenses = {"MIT"};
    turbo.entry.credit = "OpenAI Whisper, converted by Argmax";
    models.push_back(turbo);

    auto small = make("whisper-small", "whisperkit", "stt", "Whisper Small", "487 MB",
                      "99 languages", 487 * MB, false);
    small.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    small.licenses = {"MIT"};
    models.push_back(small);

    auto medium = make("whisper-medium", "whisperkit", "stt", "Whisper Medium", "1.5 GB",
                       "99 languages", 1530 * MB, true);
    medium.entry.installState = "damaged";
    medium.failures = {{"MelSpectrogram.mlmodelc/weights/weight.bin", "digest_mismatch",
                        "MelSpectrogram.mlmodelc/weights/weight.bin does not match its digest"},
                       {"config.json", "missing", "config.json is missing"}};
    medium.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    medium.licenses = {"MIT"};
    models.push_back(medium);

    auto moonshine = make("moonshine-base", "mlx", "stt", "Moonshine Base", "245 MB", "English",
                          245 * MB, false);
    moonshine.entry.isNew = true;
    moonshine.sources = {"huggingface.co/UsefulSensors/moonshine"};
    moonshine.licenses = {"MIT"};
    models.push_back(moonshine);

    auto appleSpeech = make("apple-speech", "apple", "stt", "Apple Speech", std::nullopt,
                            "Many languages", 0, true);
    appleSpeech.entry.source.reset();
    appleSpeech.entry.installState.reset();
    appleSpeech.entry.build.reset();
    appleSpeech.entry.updateAvailable.reset();
    appleSpeech.notices = {"Runs on the system's own speech engine"};
    models.push_back(appleSpeech);

    auto v2 = make("whisper-large-v2", "whisperkit", "stt", "Whisper Large v2", "3.1 GB",
                   "99 languages", 3090 * MB, true);
    v2.entry.installState = "unchecked";
    v2.entry.build = "2024.03.2";
    v2.entry.source = "installed";
    v2.entry.withdrawnReason = "superseded by Whisper Large v3 Turbo";
    v2.withdrawnSeverity = "quality";
    v2.withdrawnSince = "2026-06-01";
    v2.alternative = "whisper-large-v3-turbo";
    v2.installedAt = "2024-05-02T11:20:00Z";
    v2.checkedAt.reset();
    v2.sources = {"huggingface.co/argmaxinc/whisperkit-coreml"};
    v2.licenses = {"MIT"};
    models.push_back(v2);

    auto appleAI = make(std::string(appleIntelligenceModelId), "apple", "chat",
                        "Apple Intelligence", std::nullopt, std::nullopt, 0, true);
    appleAI.entry.source.reset();
    appleAI.entry.installState.reset();
    appleAI.entry.build.reset();
    appleAI.entry.updateAvailable.reset();
    models.push_back(appleAI);

    auto qwen = make("qwen3-4b", "mlx", "chat", "Qwen3 4B Instruct", "2.3 GB", std::nullopt,
                     2280 * MB, false);
    qwen.entry.isNew = true;
    qwen.sources = {"huggingface.co/mlx-community/Qwen3-4B-4bit"};
    qwen.licenses = {"Apache-2.0"};
    models.push_back(qwen);

    auto gemma =
        make("gemma-3-1b", "cactus", "chat", "Gemma 3 1B", "806 MB", std::nullopt, 806 * MB, true);
    gemma.entry.build = "2026.05.3";
    gemma.entry.updateAvailable = true;
    gemma.entry.updateNote = "faster prompt processing";
    gemma.sources = {"huggingface.co/Cactus-Compute/gemma-3-1b"};
    gemma.licenses = {"Gemma Terms of Use"};
    gemma.notices = {"Use is subject to the Gemma Prohibited Use Policy"};
    models.push_back(gemma);

    auto phi = make("phi-3-mini", "mlx", "chat", "Phi-3 Mini Instruct", "2.2 GB", std::nullopt,
                    2150 * MB, true);
    phi.entry.withdrawnReason = "the licence of new downloads changed";
    phi.withdrawnSeverity = "legal";
    phi.withdrawnSince = "2026-11-02";
    phi.alternative = "qwen3-4b";
    phi.sources = {"huggingface.co/mlx-community/Phi-3-mini-4k-instruct-4bit"};
    phi.licenses = {"MIT"};
    models.push_back(phi);

    for (auto& m : models)
        m.entry.license = m.licenses.empty() ? std::nullopt : std::optional(m.licenses.front());
    return models;
}

// Many plain catalog entries, for trying the list at scale.
void addGeneratedModels(std::vector<SimModel>& models, std::int32_t count) {
    for (std::int32_t i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        auto m = make("generated-model-" + number, i % 3 == 0 ? "cactus" : "mlx",
                      i % 2 == 0 ? "chat" : "stt", "Generated Model " + number,
                      std::to_string(100 + i % 900) + " MB", "English", (100 + i % 900) * MB,
                      i % 10 == 0);
        m.licenses = {"MIT"};
        models.push_back(std::move(m));
    }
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

double elapsedSeconds(const Install& install) {
    return std::chrono::duration<double>(Clock::now() - install.started).count();
}

// Completes the installs whose time is up.
void advance(ModelsState& state) {
    auto finished = [&](const Install& install) {
        if (elapsedSeconds(install) < install.seconds) return false;
        if (SimModel* m = findModel(state, install.id)) {
            m->entry.downloaded = true;
            m->entry.installState = "verified";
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
    p.bytesPerSecond = static_cast<double>(install.bytesTotal) / install.seconds;
    // The last stretch checks the files against the verified build.
    if (p.fraction < 0.85) {
        p.phase = install.update ? "updating" : "downloading";
        p.bytesDone =
            static_cast<std::int64_t>(static_cast<double>(install.bytesTotal) * p.fraction / 0.85);
        p.status =
            text::fileByteCount(*p.bytesDone) + " of " + text::fileByteCount(install.bytesTotal);
    } else {
        p.phase = "verifying";
        p.bytesDone = install.bytesTotal;
        p.status = "Verifying files";
    }
    return p;
}

std::optional<std::string> requestedId(const Request& request) {
    if (request.body.empty()) return std::nullopt;
    auto body = decode<ControlModelRequest>(request.body);
    return body ? body->id : std::nullopt;
}

Response ok(const auto& record) {
    return {200, encode(record)};
}

Response unknown(const std::string& id) {
    return errorResponse(404, "Unknown model '" + id + "'", "not_found");
}

Response conflict(const std::string& message) {
    return errorResponse(409, message, "conflict");
}

// Runs `handle` with the model named by the request, the state locked and advanced.
template <class Handle>
Response withModel(App& app, ModelsState& state, const Request& request, Handle handle) {
    auto id = requestedId(request);
    if (!id) return errorResponse(400, "Name a model with \"id\"", "bad_request");
    std::lock_guard lock(app.mutex);
    advance(state);
    SimModel* model = findModel(state, *id);
    if (!model) return unknown(*id);
    return handle(*model);
}

ControlStatusResponse::STTModelState sttState(const App& app) {
    ControlStatusResponse::STTModelState s;
    s.phase = app.modelPhase;
    s.residentModel = app.residentModel;
    if (app.residentModel) s.footprintBytes = app.footprintBytes();
    return s;
}

ControlVerifyResult verifyResult(SimModel& m) {
    ControlVerifyResult r;
    r.id = m.entry.id;
    r.state =
        m.entry.downloaded ? m.entry.installState.value_or("not_downloaded") : "not_downloaded";
    if (r.state == "verified") {
        r.checkedFiles = m.fileCount;
        m.checkedAt = timestampNow();
    } else if (r.state == "damaged") {
        r.checkedFiles = m.fileCount;
        r.failures = m.failures;
    } else if (r.state == "unverified") {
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
    install.started = Clock::now();
    install.bytesTotal = m.entry.downloadBytes.value_or(100 * MB);
    // Only the files that differ are fetched for an update.
    if (update) install.bytesTotal /= 4;
    install.seconds = update ? 3.0 : 4.5;
    state.installs.push_back(install);
}

}  // namespace

void addModelsRoutes(Router& router, App& app) {
    auto state = std::make_shared<ModelsState>();
    state->models = builtInModels();
    addGeneratedModels(state->models, app.generatedModels);

    router.add("GET", "/control/models", [&app, state](const Request&) {
        std::lock_guard lock(app.mutex);
        advance(*state);
        ControlModelsResponse reply;
        reply.models.reserve(state->models.size());
        for (const auto& m : state->models) {
            ControlModel entry = m.entry;
            entry.loaded = app.residentModel == entry.id;
            entry.selected =
                entry.id == (entry.role == "chat" ? state->selectedAIModel : app.selectedModelId);
            reply.models.push_back(std::move(entry));
        }
        for (const auto& install : state->installs)
            reply.downloading.push_back(progressOf(install));
        return ok(reply);
    });

    router.add("POST", "/control/models/select", [&app, state](const Request& request) {
        return withModel(app, *state, request, [&](SimModel& m) {
            if (!m.entry.downloaded)
                return conflict(m.entry.id + " is not downloaded. Run: kestrova models download " +
                                m.entry.id);
            if (m.entry.role == "chat") {
                state->selectedAIModel = m.entry.id;
                return ok(ControlModelActionResponse{true, "AI model set to " + m.entry.displayName,
                                                     std::nullopt});
            }
            app.selectedModelId = m.entry.id;
            return ok(ControlModelActionResponse{true, "Dictating with " + m.entry.displayName,
                                                 std::nullopt});
        });
    });

    router.add("POST", "/control/models/load", [&app, state](const Request& request) {
        Response reply = withModel(app, *state, request, [&](SimModel& m) {
            if (m.entry.role != "stt")
                return errorResponse(400, m.entry.id + " is not a speech model", "bad_request");
            if (!m.entry.downloaded) return conflict(m.entry.id + " is not downloaded");
            if (m.entry.installState == "damaged")
                return conflict(m.entry.id + " is damaged. Run: kestrova models download " +
                                m.entry.id);
            app.residentModel = m.entry.id;
            app.modelPhase = "ready";
            return ok(ControlModelActionResponse{true, "Loaded " + m.entry.id, sttState(app)});
        });
        // Loading takes a moment, without holding up the other endpoints.
        if (reply.status == 200) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return reply;
    });

    router.add("POST", "/control/models/unload", [&app](const Request& request) {
        auto id = requestedId(request);
        std::lock_guard lock(app.mutex);
        if (id && app.residentModel != id)
            return ok(ControlModelActionResponse{false, *id + " is not loaded", sttState(app)});
        if (!app.residentModel)
            return ok(ControlModelActionResponse{true, "No model was loaded", sttState(app)});
        std::string message = "Unloaded " + *app.residentModel;
        app.residentModel.reset();
        app.modelPhase = "not loaded";
        return ok(ControlModelActionResponse{true, message, sttState(app)});
    });

    router.add("POST", "/control/models/download", [&app, state](const Request& request) {
        return withModel(app, *state, request, [&](SimModel& m) {
            if (installing(*state, m.entry.id))
                return conflict(m.entry.id + " is already being installed");
            if (m.entry.downloaded) return conflict(m.entry.id + " is already downloaded");
            if (m.entry.withdrawnReason)
                return conflict(m.entry.id + " was withdrawn: " + *m.entry.withdrawnReason);
            startInstall(*state, m, false);
            return ok(ControlOKResponse{true});
        });
    });

    router.add("POST", "/control/models/update", [&app, state](const Request& request) {
        return withModel(app, *state, request, [&](SimModel& m) {
            if (installing(*state, m.entry.id))
                return conflict(m.entry.id + " is already being installed");
            if (!m.entry.downloaded) return conflict(m.entry.id + " is not downloaded");
            if (m.entry.updateAvailable != true) return conflict(m.entry.id + " has no update");
            startInstall(*state, m, true);
            return ok(ControlOKResponse{true});
        });
    });

    router.add("POST", "/control/models/verify", [&app, state](const Request& request) {
        auto id = requestedId(request);
        ControlVerifyResponse reply;
        {
            std::lock_guard lock(app.mutex);
            advance(*state);
            if (id) {
                SimModel* m = findModel(*state, *id);
                if (!m) return unknown(*id);
                reply.results.push_back(verifyResult(*m));
            } else {
                for (auto& m : state->models)
                    if (m.entry.downloaded && m.entry.installState)
                        reply.results.push_back(verifyResult(m));
            }
        }
        // Reading the files takes a little while.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return ok(reply);
    });

    router.add("POST", "/control/models/info", [&app, state](const Request& request) {
        return withModel(app, *state, request, [&](SimModel& m) { return ok(infoOf(m)); });
    });

    router.add("POST", "/control/models/delete", [&app, state](const Request& request) {
        return withModel(app, *state, request, [&](SimModel& m) {
            ControlModel& e = m.entry;
            if (!e.downloaded || !e.installState) return conflict(e.id + " is not downloaded");
            if (installing(*state, e.id)) return conflict(e.id + " is being installed");
            if (app.selectedModelId == e.id)
                return conflict(e.id + " is the dictation model. Select another one first.");
            if (app.residentModel == e.id) {
                app.residentModel.reset();
                app.modelPhase = "not loaded";
            }
            std::string message = "Removed " + e.id;
            if (e.installedBytes)
                message += " (" + text::fileByteCount(*e.installedBytes) + " freed)";
            const std::string id = e.id;
            if (e.source == "installed") {
                // No list names it any more, so it goes with its files.
                std::erase_if(state->models, [&](const SimModel& s) { return s.entry.id == id; });
            } else {
                e.downloaded = false;
                e.installState.reset();
                e.build.reset();
                e.updateAvailable.reset();
                e.installedBytes.reset();
                m.failures.clear();
                m.differingFiles.clear();
                m.missingFiles.clear();
            }
            return ok(ControlModelActionResponse{true, message, std::nullopt});
        });
    });
}

}  // namespace kestrova::sim

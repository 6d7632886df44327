// The model endpoints: the list, selection and residency, installs that advance over a
// few seconds of real time, verification, info and deletion. The selection and the
// resident speech model live in App, where the status endpoint reads them too.
#include <chrono>
#include <memory>
#include <thread>

#include "protocol/control_api.h"
#include "sim/model_store.h"
#include "sim/sim.h"
#include "text/byte_count.h"

namespace kestrova::sim {

namespace {

using namespace ControlAPI;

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

}  // namespace

void addModelsRoutes(Router& router, App& app) {
    auto state = std::make_shared<ModelsState>();
    state->models = builtInModels();
    addGeneratedModels(state->models, app.generatedModels);
    state->installSeconds = app.installSeconds;

    router.add("GET", "/control/models", [&app, state](const Request&) {
        std::lock_guard lock(app.mutex);
        advance(*state);
        ControlModelsResponse reply;
        reply.models.reserve(state->models.size());
        for (const auto& m : state->models) {
            ControlModel entry = m.entry;
            entry.loaded = app.residentModel == entry.id;
            entry.selected =
                entry.id == (entry.role == "chat" ? app.selectedAIModel : app.selectedModelId);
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
                app.selectedAIModel = m.entry.id;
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
            if (m.entry.installState == rawValue(InstallState::damaged))
                return conflict(m.entry.id + " is damaged. Run: kestrova models download " +
                                m.entry.id);
            app.residentModel = m.entry.id;
            app.modelPhase = "ready";
            return ok(
                ControlModelActionResponse{true, "Loaded " + m.entry.id, app.sttModelState()});
        });
        // Loading takes a moment, without holding up the other endpoints.
        if (reply.status == 200) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return reply;
    });

    router.add("POST", "/control/models/unload", [&app](const Request& request) {
        auto id = requestedId(request);
        std::lock_guard lock(app.mutex);
        if (id && app.residentModel != id)
            return ok(
                ControlModelActionResponse{false, *id + " is not loaded", app.sttModelState()});
        if (!app.residentModel)
            return ok(ControlModelActionResponse{true, "No model was loaded", app.sttModelState()});
        std::string message = "Unloaded " + *app.residentModel;
        app.residentModel.reset();
        app.modelPhase = "not loaded";
        return ok(ControlModelActionResponse{true, message, app.sttModelState()});
    });

    router.add("POST", "/control/models/download", [&app, state](const Request& request) {
        return withModel(app, *state, request, [&](SimModel& m) {
            if (installing(*state, m.entry.id))
                return conflict(m.entry.id + " is already being installed");
            // Damaged files are fetched again: that is how a model is repaired.
            if (m.entry.downloaded && m.entry.installState != rawValue(InstallState::damaged))
                return conflict(m.entry.id + " is already downloaded");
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
            if (e.source == rawValue(ModelSource::installed)) {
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

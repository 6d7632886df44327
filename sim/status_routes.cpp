// GET /control/status: the app as a whole.
#include "protocol/status.h"
#include "sim/sim.h"

namespace kestrova::sim {

void addStatusRoutes(Router& router, App& app) {
    router.add("GET", "/control/status", [&app](const Request&) {
        // One hold of the lock covers all the reads, so the reply describes a single moment.
        // std::mutex is not recursive, so uptimeSeconds and sttModelState, called under it, must
        // not lock it themselves.
        std::lock_guard lock(app.mutex);
        ControlAPI::ControlStatusResponse status;
        status.appVersion = app.version;
        status.pid = app.pid;
        status.uptimeSeconds = app.uptimeSeconds();
        status.selectedModelId = app.selectedModelId;
        status.isRecording = app.isRecording;
        status.isProcessing = app.isProcessing;
        status.statusMessage = app.statusMessage;
        status.server = app.server;
        status.sttModel = app.sttModelState();
        return Response{200, ControlAPI::encode(status)};
    });
}

}  // namespace kestrova::sim

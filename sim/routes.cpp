#include "sim/sim.h"

#include "protocol/control_api.h"

namespace kestrova::sim {

Response errorResponse(int status, const std::string& message, std::optional<std::string> type) {
    ControlAPI::ControlErrorEnvelope envelope{{message, std::move(type), std::nullopt}};
    return {status, ControlAPI::encode(envelope)};
}

std::int64_t App::uptimeSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                            started)
        .count();
}

std::uint64_t App::footprintBytes() const {
    // A baseline plus a share for the resident model, with a little drift over time.
    std::uint64_t base = 180ull << 20;
    if (residentModel) base += 1200ull << 20;
    return base + static_cast<std::uint64_t>(uptimeSeconds() % 7) * (1ull << 20);
}

ControlAPI::ControlStatusResponse::STTModelState App::sttModelState() const {
    ControlAPI::ControlStatusResponse::STTModelState state;
    state.phase = modelPhase;
    state.residentModel = residentModel;
    if (residentModel) state.footprintBytes = footprintBytes();
    state.lastError = lastModelError;
    return state;
}

void Router::add(std::string method, std::string path, Handler handler) {
    routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void Router::addForm(std::string method, std::string path, FormHandler handler) {
    formRoutes_[{std::move(method), std::move(path)}] = std::move(handler);
}

const FormHandler* Router::formRoute(const std::string& method, const std::string& path) const {
    auto it = formRoutes_.find({method, path});
    return it != formRoutes_.end() ? &it->second : nullptr;
}

Response Router::dispatch(const Request& request) const {
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) return it->second(request);
    for (const auto& [key, handler] : routes_)
        if (key.second == request.path)
            return errorResponse(405, "Method not allowed", "method_not_allowed");
    for (const auto& [key, handler] : formRoutes_)
        if (key.second == request.path)
            return errorResponse(405, "Method not allowed", "method_not_allowed");
    return errorResponse(404, "No such endpoint: " + request.path, "not_found");
}

void addAllRoutes(Router& router, App& app) {
    addStatusRoutes(router, app);
    addServerRoutes(router, app);
    addQuitRoutes(router, app);
    addCatalogRoutes(router, app);
    addModelsRoutes(router, app);
    addSpeechRoutes(router, app);
}

}  // namespace kestrova::sim

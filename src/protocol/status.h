// The app's overall state (GET /control/status) and the switching of its API server
// (POST /control/server).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/record.h"

namespace kestrova::ControlAPI {

struct ControlStatusResponse {
    struct ServerState {
        bool enabled = false;
        bool running = false;
        std::int64_t port = 0;
        bool localhostOnly = false;
        bool operator==(const ServerState&) const = default;
    };
    struct STTModelState {
        std::string phase;
        std::optional<std::string> residentModel;
        std::optional<std::uint64_t> footprintBytes;
        std::optional<std::string> lastError;
        bool operator==(const STTModelState&) const = default;
    };

    std::string appVersion;
    std::int32_t pid = 0;
    std::int64_t uptimeSeconds = 0;
    std::string selectedModelId;
    bool isRecording = false;
    bool isProcessing = false;
    std::string statusMessage;
    ServerState server;
    STTModelState sttModel;
    bool operator==(const ControlStatusResponse&) const = default;
};

template <class F>
void describe(F& f, ControlStatusResponse::ServerState& r) {
    f("enabled", r.enabled);
    f("running", r.running);
    f("port", r.port);
    f("localhostOnly", r.localhostOnly);
}

template <class F>
void describe(F& f, ControlStatusResponse::STTModelState& r) {
    f("phase", r.phase);
    f("residentModel", r.residentModel);
    f("footprintBytes", r.footprintBytes);
    f("lastError", r.lastError);
}

template <class F>
void describe(F& f, ControlStatusResponse& r) {
    f("appVersion", r.appVersion);
    f("pid", r.pid);
    f("uptimeSeconds", r.uptimeSeconds);
    f("selectedModelId", r.selectedModelId);
    f("isRecording", r.isRecording);
    f("isProcessing", r.isProcessing);
    f("statusMessage", r.statusMessage);
    f("server", r.server);
    f("sttModel", r.sttModel);
}

struct ControlServerRequest {
    bool enabled = false;
    std::optional<std::int64_t> port;
    std::optional<bool> localhostOnly;
    bool operator==(const ControlServerRequest&) const = default;
};

template <class F>
void describe(F& f, ControlServerRequest& r) {
    f("enabled", r.enabled);
    f("port", r.port);
    f("localhostOnly", r.localhostOnly);
}

struct ControlServerResponse {
    ControlStatusResponse::ServerState server;
    // Why a server switched on is not running (its port taken, say), when the app says.
    std::optional<std::string> reason = std::nullopt;
    bool operator==(const ControlServerResponse&) const = default;
};

template <class F>
void describe(F& f, ControlServerResponse& r) {
    f("server", r.server);
    f("reason", r.reason);
}

}  // namespace kestrova::ControlAPI

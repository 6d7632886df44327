// kestrova-sim: a simulated app that serves the control protocol on a Unix socket with
// believable in-memory state. A development tool and a demo, not part of the tool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "protocol/status.h"

namespace kestrova::sim {

struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
};

struct Response {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

// {"error":{"message":...}} with the given status.
Response errorResponse(int status, const std::string& message,
                       std::optional<std::string> type = std::nullopt);

// The app's state that more than one group of endpoints reads or changes. Hold `mutex`
// while touching it: every connection is served on a thread of its own.
struct App {
    std::mutex mutex;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string version = "1.6.2";
    std::int32_t pid = 0;
    std::string statusMessage = "Ready";
    std::string selectedModelId = "parakeet-tdt-0.6b-v3";
    std::optional<std::string> residentModel = "parakeet-tdt-0.6b-v3";
    std::string modelPhase = "ready";
    std::optional<std::string> lastModelError;
    bool isRecording = false;
    bool isProcessing = false;
    ControlAPI::ControlStatusResponse::ServerState server{false, false, 10787, true};
    // Plain catalog entries added to the model list (--models N), for trying it at scale.
    std::int32_t generatedModels = 0;

    // Set by POST /control/quit; the server stops serving once the reply is out.
    std::atomic<bool> quitRequested{false};

    std::int64_t uptimeSeconds() const;
    // The memory footprint a process with the resident model would have.
    std::uint64_t footprintBytes() const;
};

using Handler = std::function<Response(const Request&)>;

class Router {
public:
    void add(std::string method, std::string path, Handler handler);
    Response dispatch(const Request& request) const;

private:
    std::map<std::pair<std::string, std::string>, Handler> routes_;
};

// Each group of endpoints registers itself here.
void addStatusRoutes(Router& router, App& app);
void addServerRoutes(Router& router, App& app);
void addQuitRoutes(Router& router, App& app);
void addCatalogRoutes(Router& router, App& app);
void addModelsRoutes(Router& router, App& app);

void addAllRoutes(Router& router, App& app);

}  // namespace kestrova::sim

// kestrova-sim: a simulated app that serves the control protocol on a Unix socket with
// believable in-memory state. A development tool and a demo, not part of the tool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/control_api.h"
#include "protocol/status.h"

namespace kestrova::sim {

struct Request {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    // Whether the client has hung up (or shut its side down) since it sent the request, so
    // a handler that takes long can stop working for nobody. Never, when not set.
    std::function<bool()> clientGone;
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
// while touching it: connections are served by several threads at once.
struct App {
    std::mutex mutex;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::string version = "1.6.2";
    std::int32_t pid = 0;
    std::string statusMessage = "Ready";
    std::string selectedModelId = "parakeet-tdt-0.6b-v3";
    std::optional<std::string> residentModel = "parakeet-tdt-0.6b-v3";
    std::string selectedAIModel{ControlAPI::appleIntelligenceModelId};  // what clean-up uses
    std::string modelPhase = "ready";
    std::optional<std::string> lastModelError;
    bool isRecording = false;
    bool isProcessing = false;
    ControlAPI::ControlStatusResponse::ServerState server{false, false, ControlAPI::defaultTCPPort,
                                                          true};
    // Plain catalog entries added to the model list (--models N), for trying it at scale.
    std::int32_t generatedModels = 0;
    // How long each install takes (--install-seconds S), when not the usual few seconds.
    std::optional<double> installSeconds;
    // How long each transcription takes once its upload is in (--transcribe-seconds S), to
    // try what happens while the app works; by default no time at all.
    std::optional<double> transcribeSeconds;
    // How long the speaker talks in each turn of listen (--turn-seconds S), before the
    // trailing silence; a moment unless set, so a turn can be waited on or cancelled.
    double speechSeconds = 0.3;
    // A port another program holds (--port-in-use PORT): a server switched on there stays
    // enabled but cannot run.
    std::optional<std::int64_t> portInUse;

    // Set by POST /control/quit; the server stops serving once the reply is out.
    std::atomic<bool> quitRequested{false};
    // Set once the app is on its way out: a transcription still under way ends now.
    std::atomic<bool> closing{false};

    std::int64_t uptimeSeconds() const;
    // The memory footprint a process with the resident model would have.
    std::uint64_t footprintBytes() const;
    // The speech model's state as the status and the model actions report it.
    ControlAPI::ControlStatusResponse::STTModelState sttModelState() const;
};

using Handler = std::function<Response(const Request&)>;

// One piece of a form field as the server's form parser hands it over: the bytes at
// `offset` of the field's value. A field may arrive in many pieces, a file part above all.
struct FormPiece {
    std::string_view name;
    std::optional<std::string_view> filename;     // set for a file part
    std::optional<std::string_view> contentType;  // of a file part, when it names one
    std::string_view data;
    std::uint64_t offset = 0;
};

// Takes a form (multipart or URL-encoded) piece by piece as it arrives, so an upload of
// any size costs the server no memory.
class FormReceiver {
public:
    virtual ~FormReceiver() = default;
    // Returning false stops the parse; the rest of the body is then read and dropped.
    virtual bool receive(const FormPiece& piece) = 0;
    // The whole body has arrived; `parsed` is false when it was not a well-formed form
    // or `receive` stopped the parse.
    virtual Response finish(bool parsed) = 0;
};

// Makes a receiver for one request, given its method, path and headers (no body).
using FormHandler = std::function<std::unique_ptr<FormReceiver>(const Request&)>;

class Router {
public:
    void add(std::string method, std::string path, Handler handler);
    // A route whose body goes through the form parser instead of being collected.
    void addForm(std::string method, std::string path, FormHandler handler);
    Response dispatch(const Request& request) const;
    // The form route of this method and path, if there is one.
    const FormHandler* formRoute(const std::string& method, const std::string& path) const;

private:
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::map<std::pair<std::string, std::string>, FormHandler> formRoutes_;
};

// Each group of endpoints registers itself here.
void addStatusRoutes(Router& router, App& app);
void addServerRoutes(Router& router, App& app);
void addQuitRoutes(Router& router, App& app);
void addCatalogRoutes(Router& router, App& app);
void addModelsRoutes(Router& router, App& app);
void addSpeechRoutes(Router& router, App& app);

void addAllRoutes(Router& router, App& app);

}  // namespace kestrova::sim

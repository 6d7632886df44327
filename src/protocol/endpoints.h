// Every endpoint of the control socket the tool uses, in one table: its method and path,
// which reply statuses count as success, how long the app may take to answer, how large its
// reply body may be, and the records that travel each way. Commands name a row; only the client
// turns it into HTTP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/catalog.h"
#include "protocol/control_api.h"
#include "protocol/model_info.h"
#include "protocol/models.h"
#include "protocol/speech.h"
#include "protocol/status.h"

namespace kestrova::ControlAPI {

enum class Method { GET, POST };

constexpr std::string_view methodName(Method method) {
    return method == Method::GET ? "GET" : "POST";
}

// The reply statuses a request takes as success. Reads and switches take 200 only; model
// and speech actions take any 2xx.
enum class Accepts { Status200, Any2xx };

constexpr bool accepted(Accepts rule, std::int64_t status) {
    return rule == Accepts::Status200 ? status == 200 : status >= 200 && status <= 299;
}

// Request and reply kinds that are not records.
struct NoBody {};      // the request goes without a body, so without content headers
struct UploadForm {};  // the request is a multipart form with one file (client/multipart.h)
struct Unread {};      // the reply body is taken as it came: a transcript, an acknowledgement

// How long the app may take to answer, in whole seconds, by the work it does meanwhile.
namespace Timeouts {
inline constexpr std::int32_t ordinary = 15;      // reads, switches, starting an install
inline constexpr std::int32_t modelAction = 300;  // selecting or loading may read a model from disk
inline constexpr std::int32_t modelRelease = 120;   // unloading or deleting a model
inline constexpr std::int32_t verification = 1800;  // hashing every file of every model
inline constexpr std::int32_t catalogRefresh = 90;  // the app fetches the catalog meanwhile
inline constexpr std::int32_t dictation = 120;
inline constexpr std::int32_t cleanUp = 600;        // `clean --timeout` and `transcribe --clean`
inline constexpr std::int32_t transcription = 900;  // `transcribe --timeout`
// `listen` asks the app to listen this long by default, and waits for the reply that much
// longer again, so the app's own time-out always answers first.
inline constexpr std::int32_t listening = 120;
inline constexpr std::int32_t listenReplyMargin = 60;
// A Tab that asks the app for model ids or preset names: a shell waits on it, so an app
// that does not answer at once gets no more than this.
inline constexpr std::int32_t liveCompletion = 1;
}  // namespace Timeouts

// The most a reply body may hold, by what the endpoint sends; past it the exchange fails at
// once, so no reply holds more memory than its endpoint's limit.
namespace BodyLimits {
inline constexpr std::size_t control = std::size_t{16} << 20;  // the JSON of status, lists, actions
// Transcripts, cleaned and heard text: a long recording's JSON with its segments is large.
inline constexpr std::size_t text = std::size_t{256} << 20;
}  // namespace BodyLimits

template <class Request, class Reply>
struct Endpoint {
    Method method;
    std::string_view path;
    Accepts accepts;
    std::int32_t timeoutSeconds;
    std::size_t bodyLimit;

    // The same request with a wait the user chose.
    constexpr Endpoint withTimeout(std::int32_t seconds) const {
        Endpoint copy = *this;
        copy.timeoutSeconds = seconds;
        return copy;
    }
};

namespace Endpoints {

using enum Method;
using enum Accepts;

inline constexpr Endpoint<NoBody, ControlStatusResponse> status{
    GET, "/control/status", Status200, Timeouts::ordinary, BodyLimits::control};
inline constexpr Endpoint<ControlServerRequest, ControlServerResponse> server{
    POST, "/control/server", Status200, Timeouts::ordinary, BodyLimits::control};
inline constexpr Endpoint<NoBody, Unread> quit{POST, "/control/quit", Status200, Timeouts::ordinary,
                                               BodyLimits::control};

inline constexpr Endpoint<NoBody, ControlModelsResponse> models{
    GET, "/control/models", Status200, Timeouts::ordinary, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlModelActionResponse> selectModel{
    POST, "/control/models/select", Any2xx, Timeouts::modelAction, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlModelActionResponse> loadModel{
    POST, "/control/models/load", Any2xx, Timeouts::modelAction, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlModelActionResponse> unloadModel{
    POST, "/control/models/unload", Any2xx, Timeouts::modelRelease, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlOKResponse> downloadModel{
    POST, "/control/models/download", Any2xx, Timeouts::ordinary, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlOKResponse> updateModel{
    POST, "/control/models/update", Any2xx, Timeouts::ordinary, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlVerifyResponse> verifyModels{
    POST, "/control/models/verify", Any2xx, Timeouts::verification, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlModelInfo> modelInfo{
    POST, "/control/models/info", Any2xx, Timeouts::ordinary, BodyLimits::control};
inline constexpr Endpoint<ControlModelRequest, ControlModelActionResponse> deleteModel{
    POST, "/control/models/delete", Any2xx, Timeouts::modelRelease, BodyLimits::control};

inline constexpr Endpoint<NoBody, ControlCatalogStatus> catalog{
    GET, "/control/catalog", Status200, Timeouts::ordinary, BodyLimits::control};
inline constexpr Endpoint<NoBody, ControlCatalogRefreshResponse> refreshCatalog{
    POST, "/control/catalog/refresh", Status200, Timeouts::catalogRefresh, BodyLimits::control};

inline constexpr Endpoint<UploadForm, Unread> transcriptions{
    POST, "/v1/audio/transcriptions", Status200, Timeouts::transcription, BodyLimits::text};
inline constexpr Endpoint<ControlCleanRequest, ControlCleanResponse> clean{
    POST, "/control/clean", Any2xx, Timeouts::cleanUp, BodyLimits::text};
inline constexpr Endpoint<ControlListenRequest, ControlListenResponse> listen{
    POST, "/control/listen", Any2xx, Timeouts::listening + Timeouts::listenReplyMargin,
    BodyLimits::text};
inline constexpr Endpoint<ControlDictateRequest, ControlDictateResponse> dictate{
    POST, "/control/dictate", Any2xx, Timeouts::dictation, BodyLimits::control};
inline constexpr Endpoint<NoBody, ControlPresetsResponse> presets{
    GET, "/control/presets", Status200, Timeouts::ordinary, BodyLimits::control};

}  // namespace Endpoints

}  // namespace kestrova::ControlAPI

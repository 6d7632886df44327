#include "sim/http_server.h"

#include <microhttpd.h>

#include <cctype>
#include <memory>

namespace kestrova::sim {

namespace {

// A plain body is collected up to this size; the app answers 413 beyond it.
constexpr std::size_t kMaxBodyBytes = 64u << 20;

struct Pending {
    Request request;
    bool tooLarge = false;
};

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* headers = static_cast<std::map<std::string, std::string>*>(cls);
    std::string name(key);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    (*headers)[name] = value != nullptr ? value : "";
    return MHD_YES;
}

MHD_Result send(MHD_Connection* connection, const Response& response) {
    MHD_Response* reply = MHD_create_response_from_buffer(
        response.body.size(), const_cast<char*>(response.body.data()), MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.contentType.c_str());
    MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
    MHD_destroy_response(reply);
    return result;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char*, const char* uploadData, size_t* uploadSize, void** state) {
    const auto& router = *static_cast<const Router*>(cls);
    auto* pending = static_cast<Pending*>(*state);
    if (pending == nullptr) {
        pending = new Pending;
        pending->request.method = method;
        pending->request.path = url;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader,
                                  &pending->request.headers);
        *state = pending;
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        if (pending->request.body.size() + *uploadSize > kMaxBodyBytes)
            pending->tooLarge = true;
        else
            pending->request.body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending->tooLarge)
        return send(connection, errorResponse(413, "Request body too large", "too_large"));
    return send(connection, router.dispatch(pending->request));
}

void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Pending*>(*state);
    *state = nullptr;
}

}  // namespace

HttpServer::HttpServer(int listener, const Router& router) {
    daemon_ = MHD_start_daemon(
        MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0,
        nullptr, nullptr, &onRequest, const_cast<Router*>(&router), MHD_OPTION_LISTEN_SOCKET,
        listener, MHD_OPTION_NOTIFY_COMPLETED, &onCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(120), MHD_OPTION_END);
}

HttpServer::~HttpServer() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace kestrova::sim

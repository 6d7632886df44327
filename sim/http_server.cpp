#include "sim/http_server.h"

#include <microhttpd.h>

#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <memory>

namespace kestrova::sim {

namespace {

// A plain body is collected up to this size; the app answers 413 beyond it.
constexpr std::size_t kMaxBodyBytes = 64u << 20;
// Connections are served by a pool of threads rather than a thread each: starting a thread
// per request was most of a status round trip. A handler that waits (listen) holds one.
constexpr unsigned kThreads = 8;
// Each connection reads the socket through a buffer of this size. The library's default
// (32 KiB) makes a large upload cost many small reads; a much larger pool costs every
// small request its setting up.
constexpr std::size_t kConnectionMemoryBytes = 512u << 10;
// What the form parser may buffer (for the part headers); bodies stream through it.
constexpr std::size_t kFormBufferBytes = 64u << 10;

struct Pending {
    Request request;
    bool tooLarge = false;
    // A form route: its receiver, and the parser feeding it (null when the body is not a
    // form the parser knows).
    std::unique_ptr<FormReceiver> form;
    MHD_PostProcessor* parser = nullptr;
    bool parsed = true;

    ~Pending() {
        if (parser != nullptr) MHD_destroy_post_processor(parser);
    }
};

MHD_Result onFormPiece(void* cls, MHD_ValueKind, const char* key, const char* filename,
                       const char* contentType, const char*, const char* data, uint64_t offset,
                       size_t size) {
    auto* pending = static_cast<Pending*>(cls);
    FormPiece piece;
    piece.name = key != nullptr ? key : "";
    if (filename != nullptr) piece.filename = filename;
    if (contentType != nullptr) piece.contentType = contentType;
    piece.data = std::string_view(data != nullptr ? data : "", data != nullptr ? size : 0);
    piece.offset = offset;
    return pending->form->receive(piece) ? MHD_YES : MHD_NO;
}

// Feeds a form route's body to its parser, then answers with the receiver's reply.
MHD_Result continueForm(MHD_Connection* connection, Pending& pending, const char* uploadData,
                        size_t* uploadSize);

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
    MHD_Result result =
        MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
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
        if (const FormHandler* route = router.formRoute(pending->request.method, url)) {
            pending->form = (*route)(pending->request);
            pending->parser =
                MHD_create_post_processor(connection, kFormBufferBytes, &onFormPiece, pending);
        }
        return MHD_YES;
    }
    if (pending->form) return continueForm(connection, *pending, uploadData, uploadSize);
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
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        // The whole request is in, so anything the client does now is hanging up: the end of
        // its stream, or an error.
        const int fd = info->connect_fd;
        pending->request.clientGone = [fd] {
            pollfd watched{fd, POLLIN, 0};
            if (::poll(&watched, 1, 0) <= 0) return false;
            if (watched.revents & (POLLHUP | POLLERR)) return true;
            char byte;
            return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        };
    }
    return send(connection, router.dispatch(pending->request));
}

MHD_Result continueForm(MHD_Connection* connection, Pending& pending, const char* uploadData,
                        size_t* uploadSize) {
    if (*uploadSize > 0) {
        if (pending.parser != nullptr && pending.parsed &&
            MHD_post_process(pending.parser, uploadData, *uploadSize) != MHD_YES)
            pending.parsed = false;
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending.parser == nullptr)
        return send(connection, errorResponse(415, "Expected a multipart/form-data body",
                                              "unsupported_media_type"));
    // The parser reports a form that ended in the middle of a part only when it goes.
    if (MHD_destroy_post_processor(pending.parser) != MHD_YES) pending.parsed = false;
    pending.parser = nullptr;
    return send(connection, pending.form->finish(pending.parsed));
}

void onCompleted(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<Pending*>(*state);
    *state = nullptr;
}

}  // namespace

HttpServer::HttpServer(int listener, const Router& router) {
    daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ERROR_LOG,
                               0, nullptr, nullptr, &onRequest, const_cast<Router*>(&router),
                               MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(kThreads),
                               MHD_OPTION_LISTEN_SOCKET, listener, MHD_OPTION_NOTIFY_COMPLETED,
                               &onCompleted, nullptr, MHD_OPTION_CONNECTION_TIMEOUT,
                               static_cast<unsigned>(120), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                               static_cast<size_t>(kConnectionMemoryBytes), MHD_OPTION_END);
}

HttpServer::~HttpServer() {
    if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

}  // namespace kestrova::sim

// Serves a Router over HTTP/1.1 on a listening Unix socket, through libmicrohttpd.
// Each reply carries a Content-Length and the connection is closed after it.
#pragma once

#include <string>

#include "sim/sim.h"

struct MHD_Daemon;

namespace kestrova::sim {

class HttpServer {
public:
    // Takes ownership of `listener`, a bound and listening socket.
    HttpServer(int listener, const Router& router);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    bool ok() const { return daemon_ != nullptr; }

private:
    MHD_Daemon* daemon_ = nullptr;
};

}  // namespace kestrova::sim

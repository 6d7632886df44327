// `kestrova server on|off|status`: the app's HTTP API server, switched and reported
// through the control socket, so it works whether or not that server is up.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/status.h"

namespace kestrova::Server {

struct On {
    std::optional<std::int64_t> port;
    bool lan = false;
    bool localhost = false;
    GlobalOptions options;
};

struct Off {
    GlobalOptions options;
};

struct ServerStatus {
    GlobalOptions options;
};

// The request `server on` sends: a port only when given, the binding only when chosen.
ControlAPI::ControlServerRequest onRequest(const On& command);

// Switches the server, then prints "api server: ..." (or the raw reply with --json).
void setServer(const ControlAPI::ControlServerRequest& request, const GlobalOptions& options,
               Context& context);

void run(const On& command, Context& context);
void run(const Off& command, Context& context);
void run(const ServerStatus& command, Context& context);

void addServerCommands(cli::Command& root);

}  // namespace kestrova::Server

// POST /control/server: switches the API server. The port and the binding are settings the
// app keeps, so they stay as they were when a request leaves them out.
#include "protocol/control_api.h"
#include "protocol/status.h"
#include "sim/sim.h"

namespace kestrova::sim {

void addServerRoutes(Router& router, App& app) {
    router.add("POST", "/control/server", [&app](const Request& request) {
        auto wish = ControlAPI::decode<ControlAPI::ControlServerRequest>(request.body);
        if (!wish)
            return errorResponse(400, "Expected a JSON body with \"enabled\"", "bad_request");
        if (wish->port && (*wish->port < 1 || *wish->port > 65535))
            return errorResponse(400, "Port must be between 1 and 65535", "bad_request");
        std::lock_guard lock(app.mutex);
        if (wish->port) app.server.port = *wish->port;
        if (wish->localhostOnly) app.server.localhostOnly = *wish->localhostOnly;
        app.server.enabled = wish->enabled;
        app.server.running = wish->enabled && app.server.port != app.portInUse;
        ControlAPI::ControlServerResponse reply{app.server};
        if (wish->enabled && !app.server.running)
            reply.reason =
                "port " + std::to_string(app.server.port) + " is in use by another program";
        return Response{200, ControlAPI::encode(reply)};
    });
}

}  // namespace kestrova::sim

// POST /control/quit: the app acknowledges, then goes away (main stops serving once the
// reply is out and removes the socket).
#include "protocol/control_api.h"
#include "sim/sim.h"

namespace kestrova::sim {

void addQuitRoutes(Router& router, App& app) {
    router.add("POST", "/control/quit", [&app](const Request&) {
        app.quitRequested = true;
        return Response{200, ControlAPI::encode(ControlAPI::ControlOKResponse{true})};
    });
}

}  // namespace kestrova::sim

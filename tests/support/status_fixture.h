// A status reply as the app writes it, for the commands' and the client's tests.
#pragma once

#include <string>

namespace kestrova::testing {

// An idle app: nothing recording, no model resident, the API server off.
inline const std::string kStatus =
    R"({"app_version":"1.6.2","pid":7,"uptime_seconds":42,)"
    R"("selected_model_id":"parakeet-tdt-0.6b-v3","is_recording":false,"is_processing":false,)"
    R"("status_message":"Ready",)"
    R"("server":{"enabled":false,"running":false,"port":10787,"localhost_only":true},)"
    R"("stt_model":{"phase":"not loaded","footprint_bytes":536870912}})";

}  // namespace kestrova::testing

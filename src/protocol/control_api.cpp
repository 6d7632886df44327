/*
 * Joins the control socket's path as text, without touching the file system.
 */
#include "protocol/control_api.h"

namespace kestrova::ControlAPI {

std::string defaultSocketPath(std::string_view applicationSupportDirectory) {
    std::string path(applicationSupportDirectory);
    // An empty directory gets a slash too, giving "/Kestrova/control.sock"; "/a/" gains no second
    // one.
    if (path.empty() || path.back() != '/') path.push_back('/');
    return path + "Kestrova/control.sock";
}

}  // namespace kestrova::ControlAPI

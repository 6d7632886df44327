// Starting the app. On macOS the system launcher `open` does it; elsewhere there is no
// such launcher, and a bundle is started by running its executable in the background.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

inline constexpr std::string_view kSystemLauncher = "/usr/bin/open";

// The system launcher's arguments: the bundle by its path, else the app by identifier,
// both without bringing it to the front ("-g").
std::vector<std::string> openArguments(const std::optional<std::string>& bundlePath,
                                       std::string_view bundleIdentifier);

// Runs `executable` in a session of its own with its standard streams on /dev/null, so it
// keeps running when the terminal and this process go. Returns false when it cannot start.
bool startDetached(const std::string& executable);

}  // namespace kestrova::platform

// The version of this build.
#pragma once

namespace kestrova {

// The project version of the build, so packages and --version never disagree.
inline constexpr const char* kVersion = KESTROVA_VERSION;

}  // namespace kestrova

// What the commands that run until they are stopped (`transcribe --watch`, `listen
// --follow`) share while the app is away: they wait for it rather than fail.
#pragma once

namespace kestrova {

// Seconds between tries while the app is not answering.
inline constexpr double kAppRetryPeriod = 3;

}  // namespace kestrova

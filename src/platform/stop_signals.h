// The signals that stop the tool from outside: Ctrl-C (SIGINT), SIGTERM, and SIGHUP when
// the terminal goes away. A file being written when one arrives is removed first, then the
// process ends by that same signal, so the shell or a supervisor still sees what stopped it.
#pragma once

#include <signal.h>

#include <string>

namespace kestrova::platform {

// Sets the handlers, once per process. A signal the process was started ignoring (as nohup
// starts it for SIGHUP) stays ignored.
void handleStopSignals();

// Holds the stop signals back while it lives (they arrive when it goes), so that a file made
// and its guard set are one step to them.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t previous_;
};

// The hidden file a stop signal removes before the process ends; one at a time. A path too
// long to keep is not guarded (the handler may not allocate).
void guardTemporaryFile(const std::string& path);
void releaseTemporaryFile();

}  // namespace kestrova::platform

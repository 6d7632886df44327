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

// The hidden file a stop signal removes before the process ends, by its name in the
// directory open at `directory` (which stays open while it is guarded); one at a time. A
// name too long to keep is not guarded (the handler may not allocate).
void guardTemporaryFile(int directory, const std::string& name);
void releaseTemporaryFile();

// For a run that waits (a watch): from now on a first stop signal that finds no guarded file
// is kept, not acted on, and makes the returned descriptor readable, so the run ends itself
// at a safe point. One that finds a guarded file (an upload in flight) ends the process at
// once, after the file is removed and the note set below is written; so does a second one.
// Returns the descriptor to wait on, or -1 when none could be made.
int keepStopSignals();
// The signal kept, or 0.
int keptStopSignal();
// What standard error shows when a stop signal ends a watch in the middle of a file.
void setStopNote(const std::string& note);
// What standard error shows when a stop signal ends a run that keeps none (a wait drawn in
// place leaves its line blanked and a note), written as it is; empty for nothing. Bytes
// past the first 4 KiB are not kept (the handler may not allocate).
void setInterruptBytes(const std::string& bytes);
// Ends the process by `signal`, as if it had never been handled.
[[noreturn]] void endBySignal(int signal);

}  // namespace kestrova::platform

// A run asked from outside to end at a safe point (StopRequests), and the stop signals that
// ask in the process main() builds (SystemStopRequests).
#pragma once

#include <exception>
#include <string>

namespace kestrova {

// A stop signal (SIGINT, SIGTERM, SIGHUP) ended a run at a safe point; the process is to end
// by the same signal once its output is out.
struct StoppedBySignal : std::exception {
    int signal;
    explicit StoppedBySignal(int signal_) : signal(signal_) {}
    const char* what() const noexcept override { return "Stopped by a signal"; }
};

// Asks from outside for a run to end at a safe point. In the process main() builds, a stop
// signal (SIGINT, SIGTERM, SIGHUP) asks; a context of another kind can ask on other grounds
// (a request its client cancelled) through its own StopRequests, and the run ends the same
// way, as StoppedBySignal with the signal the stop stands for.
class StopRequests {
public:
    virtual ~StopRequests() = default;
    // For a run that ends itself (a watch): from now on a stop asked for is kept for
    // requested() and makes the returned descriptor readable, instead of ending the process.
    // A stop signal that finds a pending file being written (an upload in flight) still ends
    // the process at once, the file removed and the stop note written; so does a second
    // one. Returns the descriptor to wake on, or -1 when there is none to wait on.
    virtual int keep() = 0;
    // The signal the stop asked for stands for, or 0 while none was.
    virtual int requested() const = 0;
    // What standard error shows should a stop end the process in the middle of a file
    // (the upload is abandoned then, its hidden file removed).
    virtual void setStopNote(const std::string& note) = 0;
};

// The stop signals (SIGINT, SIGTERM, SIGHUP), handled as platform/stop_signals.h says.
class SystemStopRequests final : public StopRequests {
public:
    int keep() override;
    int requested() const override;
    void setStopNote(const std::string& note) override;
};

}  // namespace kestrova

// A DirectoryWatcher for in-process tests of --watch: it plays a script of what happens,
// each step some seconds of the test clock after the one before, and reports what the step
// names, so a whole watch runs in no time and in a known order. A step may ask for a stop
// too, through the test's StopRequests, as a signal would.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/context.h"

namespace kestrova::testing {

struct WatchStep {
    double after = 0;                     // seconds after the step before
    std::function<void()> happen = {};    // what happens then: a file written, an app stopped
    std::vector<std::string> paths = {};  // what the watcher reports of it
    int stopSignal = 0;                   // the stop then asked for, as by this signal
    bool lostTrack = false;               // the kernel dropped events meanwhile
};

// The stop requests of an in-process run: asked for by the script, never by a real signal.
class TestStops final : public StopRequests {
public:
    int keep() override {
        kept = true;
        return -1;
    }
    int requested() const override { return signal; }
    void setStopNote(const std::string& text) override { note = text; }

    int signal = 0;
    bool kept = false;  // whether the run asked to keep them
    std::string note;   // the last note set for a stop in the middle of a file
};

// The script and what the run did with its watcher, kept by the test.
struct WatchScript {
    std::deque<WatchStep> steps;
    std::set<std::string> watched;  // every directory the run asked to watch
    std::vector<double> waits;      // every time-out the run waited with
    bool kernel = false;            // whether the run asked for the kernel's notices
};

class FakeWatcher final : public DirectoryWatcher {
public:
    // `clock` is the test clock's seconds.
    FakeWatcher(WatchScript& script, double& clock, TestStops& stops)
        : script_(script), clock_(clock), stops_(stops) {}
    int watch(const std::string& directory) override;
    // Advances the clock to the next step when it comes within `seconds` and plays it;
    // otherwise by `seconds`. A wait past the end of the script, or the ten-thousandth,
    // fails the test and asks for a stop as by SIGTERM, so no test can hang on it.
    DirectoryChanges wait(double seconds) override;

private:
    WatchScript& script_;
    double& clock_;
    TestStops& stops_;
};

}  // namespace kestrova::testing

// A DirectoryWatcher for in-process tests of --watch: it plays a script of what happens,
// each step some seconds of the test clock after the one before, and reports what the step
// names, so a whole watch runs in no time and in a known order.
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
    int stopSignal = 0;
};

// The script and what the run did with its watcher, kept by the test.
struct WatchScript {
    std::deque<WatchStep> steps;
    std::set<std::string> watched;  // every directory the run asked to watch
    std::vector<double> waits;      // every time-out the run waited with
    std::string stopNote;           // the last note set for a stop in the middle of a file
    bool kernel = false;            // whether the run asked for the kernel's notices
};

class FakeWatcher final : public DirectoryWatcher {
public:
    // `clock` is the test clock's seconds.
    FakeWatcher(WatchScript& script, double& clock) : script_(script), clock_(clock) {}
    int watch(const std::string& directory) override;
    // Advances the clock to the next step when it comes within `seconds` and plays it;
    // otherwise by `seconds`. A wait past the end of the script, or the ten-thousandth,
    // fails the test and stops the run with SIGTERM, so no test can hang on it.
    DirectoryChanges wait(double seconds) override;
    void setStopNote(const std::string& note) override { script_.stopNote = note; }

private:
    WatchScript& script_;
    double& clock_;
};

}  // namespace kestrova::testing

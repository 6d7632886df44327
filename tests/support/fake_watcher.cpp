#include "support/fake_watcher.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kestrova::testing {

int FakeWatcher::watch(const std::string& directory) {
    script_.watched.insert(directory);
    return 0;
}

DirectoryChanges FakeWatcher::wait(double seconds) {
    script_.waits.push_back(seconds);
    DirectoryChanges changes;
    // A loop that waits without end (on nothing, say) fails rather than hangs.
    if (script_.waits.size() > 10000) {
        ADD_FAILURE() << "The watch waited more than 10000 times";
        stops_.signal = SIGTERM;
        return changes;
    }
    if (script_.steps.empty()) {
        ADD_FAILURE() << "The watch waited with nothing left in the script";
        stops_.signal = SIGTERM;
        return changes;
    }
    WatchStep& next = script_.steps.front();
    if (next.after > seconds) {
        clock_ += seconds;
        next.after -= seconds;
        return changes;
    }
    clock_ += next.after;
    WatchStep step = std::move(next);
    script_.steps.pop_front();
    if (step.happen) step.happen();
    changes.paths = std::move(step.paths);
    changes.lostTrack = step.lostTrack;
    if (step.stopSignal != 0) stops_.signal = step.stopSignal;
    return changes;
}

}  // namespace kestrova::testing

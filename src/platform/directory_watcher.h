// Waiting on changes under directories (DirectoryWatcher), and the watchers behind
// FileSystem::watchDirectories: the kernel's where it has one that reports names in
// directories (inotify, kqueue), and one that waits only on the descriptor it wakes on (a
// stop asked for), for volumes that report nothing and are rescanned on a timer instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrova {

// What a DirectoryWatcher woke for.
struct DirectoryChanges {
    // Paths whose entries or content changed: a watched directory itself, or a name in one
    // (which may be gone). Empty on a time-out.
    std::vector<std::string> paths;
    bool lostTrack = false;  // the kernel dropped events: everything must be looked at again
};

// Waits on the kernel for changes under directories (inotify on Linux, kqueue on macOS).
class DirectoryWatcher {
public:
    virtual ~DirectoryWatcher() = default;
    // Watches the names in `directory` (not below it); watching one again costs nothing.
    // Returns the system's error number when it cannot be watched, else 0.
    virtual int watch(const std::string& directory) = 0;
    // Returns as soon as something changed or the descriptor it was made to wake on (a
    // stop asked for, StopRequests::keep) is readable, or after `seconds`.
    virtual DirectoryChanges wait(double seconds) = 0;
};

}  // namespace kestrova

namespace kestrova::platform {

// Returns the system's error number when the kernel's watcher cannot be made, else 0.
int makeDirectoryWatcher(bool kernel, int wake, std::unique_ptr<DirectoryWatcher>& watcher);

}  // namespace kestrova::platform

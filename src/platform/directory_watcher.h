// The watchers behind FileSystem::watchDirectories: the kernel's where it has one that
// reports names in directories (inotify, kqueue), and one that waits only on the descriptor
// it wakes on (a stop asked for), for volumes that report nothing and are rescanned on a
// timer instead.
#pragma once

#include <memory>

#include "platform/context.h"

namespace kestrova::platform {

// Returns the system's error number when the kernel's watcher cannot be made, else 0.
int makeDirectoryWatcher(bool kernel, int wake, std::unique_ptr<DirectoryWatcher>& watcher);

}  // namespace kestrova::platform

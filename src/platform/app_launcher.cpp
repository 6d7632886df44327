/*
 * Builds the launcher's argument list, or spawns an executable directly with streams, signals and
 * session set for the child alone, leaving the caller's own untouched.
 */
#include "platform/app_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

extern char** environ;

namespace kestrova::platform {

std::vector<std::string> openArguments(const std::optional<std::string>& bundlePath,
                                       std::string_view bundleIdentifier) {
    // A path wins over the identifier, which is then ignored: "/A.app" gives {"-g", "/A.app"}.
    if (bundlePath) return {"-g", *bundlePath};
    return {"-g", "-b", std::string(bundleIdentifier)};
}

bool startDetached(const std::string& executable) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // A new session, and signals as a freshly started program has them (this process
    // may ignore SIGPIPE, and an ignored signal stays ignored across exec).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A blocked signal would stay blocked across exec too, so the child starts with an empty mask.
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without these flags posix_spawn ignores the two signal sets stored above.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_SETSID)
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&attributes, flags);

    // The child gets its own path as argv[0] and no further arguments.
    char* argv[] = {const_cast<char*>(executable.c_str()), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself rather than setting errno.
    return rc == 0;
}

}  // namespace kestrova::platform

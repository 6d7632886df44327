#include "platform/directory_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <string>

#if defined(__linux__)
#include <sys/inotify.h>
#elif defined(__APPLE__)
#include <sys/event.h>
#include <sys/time.h>
#endif

namespace kestrova::platform {

namespace {

int millisecondsOf(double seconds) {
    if (!(seconds > 0)) return 0;
    return static_cast<int>(std::min(std::ceil(seconds * 1000), 24.0 * 3600 * 1000));
}

// Empties the descriptor woken on; what it stands for (a stop asked for) is told elsewhere.
void drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

[[maybe_unused]] void addUnique(std::vector<std::string>& paths, std::string path) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(std::move(path));
}

// Wakes only on its descriptor (a stop asked for): the run rescans on its own timer.
class WakeOnlyWatcher : public DirectoryWatcher {
public:
    explicit WakeOnlyWatcher(int wake) : wake_(wake) {}
    int watch(const std::string&) override { return 0; }
    DirectoryChanges wait(double seconds) override {
        pollfd fds[1] = {{wake_, POLLIN, 0}};
        if (::poll(fds, wake_ >= 0 ? 1 : 0, millisecondsOf(seconds)) > 0) drain(wake_);
        return {};
    }

protected:
    int wake_;
};

#if defined(__linux__)

class InotifyWatcher final : public WakeOnlyWatcher {
public:
    InotifyWatcher(int wake, int fd) : WakeOnlyWatcher(wake), fd_(fd) {}
    ~InotifyWatcher() override { ::close(fd_); }
    InotifyWatcher(const InotifyWatcher&) = delete;
    InotifyWatcher& operator=(const InotifyWatcher&) = delete;

    int watch(const std::string& directory) override {
        if (watched_.count(directory) != 0) return 0;
        constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                          IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                          IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
        const int wd = ::inotify_add_watch(fd_, directory.c_str(), kEvents);
        if (wd < 0) return errno;
        directories_[wd] = directory;
        watched_.insert(directory);
        return 0;
    }

    DirectoryChanges wait(double seconds) override {
        DirectoryChanges changes;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, wake_ >= 0 ? 2 : 1, millisecondsOf(seconds)) <= 0) return changes;
        if (wake_ >= 0 && fds[1].revents != 0) drain(wake_);
        if (fds[0].revents != 0) readEvents(changes);
        return changes;
    }

private:
    void readEvents(DirectoryChanges& changes) {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_Q_OVERFLOW) changes.lostTrack = true;
                auto found = directories_.find(event->wd);
                if (found == directories_.end()) continue;
                if (event->mask & IN_IGNORED) {  // the directory went: its name changed
                    addUnique(changes.paths, found->second);
                    watched_.erase(found->second);
                    directories_.erase(found);
                    continue;
                }
                std::string path = found->second;
                if (event->len > 0 && event->name[0] != '\0')
                    path += "/" + std::string(event->name);
                addUnique(changes.paths, std::move(path));
            }
        }
    }

    int fd_;
    std::map<int, std::string> directories_;
    std::set<std::string> watched_;
};

int makeKernelWatcher(int wake, std::unique_ptr<DirectoryWatcher>& watcher) {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return errno;
    watcher = std::make_unique<InotifyWatcher>(wake, fd);
    return 0;
}

#elif defined(__APPLE__)

// kqueue reports that a directory's entries changed, not which: the run looks at the whole
// directory then. A file written in place is seen as the directory's listing shows it.
class KqueueWatcher final : public WakeOnlyWatcher {
public:
    KqueueWatcher(int wake, int kq) : WakeOnlyWatcher(wake), kq_(kq) {
        if (wake_ < 0) return;
        struct kevent change;
        EV_SET(&change, static_cast<uintptr_t>(wake_), EVFILT_READ, EV_ADD, 0, 0, nullptr);
        ::kevent(kq_, &change, 1, nullptr, 0, nullptr);
    }
    ~KqueueWatcher() override {
        for (const auto& [fd, directory] : directories_) ::close(fd);
        ::close(kq_);
    }
    KqueueWatcher(const KqueueWatcher&) = delete;
    KqueueWatcher& operator=(const KqueueWatcher&) = delete;

    int watch(const std::string& directory) override {
        if (watched_.count(directory) != 0) return 0;
        const int fd = ::open(directory.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno;
        struct kevent change;
        EV_SET(&change, static_cast<uintptr_t>(fd), EVFILT_VNODE, EV_ADD | EV_CLEAR,
               NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_DELETE | NOTE_RENAME, 0, nullptr);
        if (::kevent(kq_, &change, 1, nullptr, 0, nullptr) != 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        directories_[fd] = directory;
        watched_.insert(directory);
        return 0;
    }

    DirectoryChanges wait(double seconds) override {
        DirectoryChanges changes;
        const int millis = millisecondsOf(seconds);
        timespec timeout{millis / 1000, static_cast<long>(millis % 1000) * 1000000L};
        struct kevent events[64];
        const int n = ::kevent(kq_, nullptr, 0, events, 64, &timeout);
        for (int i = 0; i < n; ++i) {
            const int fd = static_cast<int>(events[i].ident);
            if (fd == wake_) {
                drain(wake_);
                continue;
            }
            auto found = directories_.find(fd);
            if (found == directories_.end()) continue;
            addUnique(changes.paths, found->second);
            if (events[i].fflags & (NOTE_DELETE | NOTE_RENAME)) {
                watched_.erase(found->second);
                ::close(fd);
                directories_.erase(found);
            }
        }
        return changes;
    }

private:
    int kq_;
    std::map<int, std::string> directories_;
    std::set<std::string> watched_;
};

int makeKernelWatcher(int wake, std::unique_ptr<DirectoryWatcher>& watcher) {
    const int kq = ::kqueue();
    if (kq < 0) return errno;
    ::fcntl(kq, F_SETFD, FD_CLOEXEC);
    watcher = std::make_unique<KqueueWatcher>(wake, kq);
    return 0;
}

#else

int makeKernelWatcher(int, std::unique_ptr<DirectoryWatcher>&) {
    return ENOSYS;
}

#endif

}  // namespace

int makeDirectoryWatcher(bool kernel, int wake, std::unique_ptr<DirectoryWatcher>& watcher) {
    if (kernel) return makeKernelWatcher(wake, watcher);
    watcher = std::make_unique<WakeOnlyWatcher>(wake);
    return 0;
}

}  // namespace kestrova::platform

// glibc declares struct ucred, which SO_PEERCRED fills, only for GNU sources (C++
// compilers ask for them anyway; a C-minded build might not).
#if defined(__linux__) && !defined(_GNU_SOURCE)
#define _GNU_SOURCE
#endif

#include "platform/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#if defined(__linux__)
#include <pthread.h>
#include <sys/sendfile.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace kestrova::platform {

namespace {

constexpr std::size_t kPathCapacity = sizeof(sockaddr_un{}.sun_path);

// Calls connect or bind with an address holding `path`, which must fit.
template <class Operation>
bool withAddress(const std::string& path, Operation operation) {
    if (path.empty() || path.size() >= kPathCapacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
#if defined(__APPLE__)
    address.sun_len = static_cast<unsigned char>(sizeof address);
    length = sizeof address;
#endif
    return operation(reinterpret_cast<sockaddr*>(&address), length) == 0;
}

// Runs `operation` on `name` in `directory` through a symbolic link to the directory, made
// for the moment of the call in a new directory of this user's under /tmp, so the address
// stays short. Nothing the process shares changes meanwhile (its working directory above
// all), so another thread resolving a relative path is none the wiser. Only this user (and
// root) can change what the private directory holds, and who serves the socket is checked
// after connecting as for any path.
template <class Operation>
bool throughShortLink(const std::string& directory, const std::string& name, Operation operation) {
    std::string target = directory;
    if (target.front() != '/') {
        // A link resolves a relative target from where the link is, not from here.
        char* here = ::getcwd(nullptr, 0);
        if (here == nullptr) return false;
        target = std::string(here) + "/" + target;
        std::free(here);
    }
    char made[] = "/tmp/kestrova-XXXXXX";
    if (::mkdtemp(made) == nullptr) return false;
    const std::string link = std::string(made) + "/d";
    bool ok = false;
    int error = 0;
    if (::symlink(target.c_str(), link.c_str()) == 0) {
        ok = withAddress(link + "/" + name, operation);
        error = errno;
        ::unlink(link.c_str());
    } else {
        error = errno;
    }
    ::rmdir(made);
    errno = error;
    return ok;
}

// Runs `operation` on `path`; a path too long for the address is reached through a short
// link to its directory.
template <class Operation>
bool atPath(const std::string& path, Operation operation) {
    if (path.empty()) {
        // An empty address would name Linux's abstract namespace, not a file.
        errno = ENOENT;
        return false;
    }
    if (path.size() < kPathCapacity) return withAddress(path, operation);

    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::string directory = slash == 0 ? "/" : path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    if (name.empty()) {
        errno = ENAMETOOLONG;
        return false;
    }
    return throughShortLink(directory, name, operation);
}

}  // namespace

int createStreamSocket() {
#if defined(SOCK_CLOEXEC)
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
    // No SOCK_CLOEXEC (macOS): close-on-exec is set right after. The tool runs no other
    // thread that could start a program in between.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
#endif
#if defined(__APPLE__)
    if (fd >= 0) {
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
    }
#endif
    return fd;
}

bool connectUnixSocket(int fd, const std::string& path) {
    return atPath(path, [fd](const sockaddr* a, socklen_t n) { return ::connect(fd, a, n); });
}

bool bindUnixSocket(int fd, const std::string& path) {
    return atPath(path, [fd](const sockaddr* a, socklen_t n) { return ::bind(fd, a, n); });
}

ssize_t sendSome(int fd, const void* data, std::size_t size) {
#if defined(MSG_NOSIGNAL)
    return ::send(fd, data, size, MSG_NOSIGNAL);
#else
    return ::send(fd, data, size, 0);  // SO_NOSIGPIPE is set on the socket
#endif
}

ssize_t sendFileSome(int socket, int file, std::uint64_t offset, std::uint64_t count) {
#if defined(__linux__)
    // sendfile takes no MSG_NOSIGNAL: block SIGPIPE for the call, and take back the one a
    // closed peer raises, so the failure is EPIPE and nothing else. That can happen even
    // when the call returns a count: it writes in pieces, and a peer that goes between two
    // of them raises SIGPIPE for the next while the bytes before it still count.
    sigset_t pipe;
    sigset_t previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    auto position = static_cast<off_t>(offset);
    ssize_t n = ::sendfile(socket, file, &position,
                           static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 30)));
    int error = errno;
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return n;
#else
    (void)socket;
    (void)file;
    (void)offset;
    (void)count;
    errno = ENOSYS;
    return -1;
#endif
}

void setTimeouts(int fd, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds > 0 ? seconds : 0;
    tv.tv_usec = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<std::uint32_t> peerUserId(int fd) {
#if defined(__linux__)
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return static_cast<std::uint32_t>(credentials.uid);
#else
    uid_t user = 0;
    gid_t group = 0;
    if (::getpeereid(fd, &user, &group) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(user);
#endif
}

}  // namespace kestrova::platform

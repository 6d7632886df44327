/*
 * Loops over write and read until a call gives a definite result; empty data counts as written
 * without touching the descriptor.
 */
#include "platform/descriptors.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova {

bool writeFully(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero return is no error to the system and leaves errno alone, so EIO gives the caller
        // a reason for the false.
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
        }
        return -1;
    }
}

}  // namespace kestrova

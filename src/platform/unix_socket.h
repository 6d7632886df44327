// Unix-domain stream sockets, with the differences between systems kept here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::platform {

// A new stream socket whose writes never raise SIGPIPE; -1 on failure.
int createStreamSocket();

// Connects (or binds) to exactly the socket at `path`. A path longer than the address
// field holds is reached through a short private link to its directory, never cut, and
// without changing the working directory (another thread may be resolving a relative path).
// False when that fails or when even the last component does not fit beside the link;
// errno tells why.
bool connectUnixSocket(int fd, const std::string& path);
bool bindUnixSocket(int fd, const std::string& path);

// write() without SIGPIPE: a closed peer is an error (EPIPE), not the end of the process.
ssize_t sendSome(int fd, const void* data, std::size_t size);

// Sends up to `count` bytes of the file `file` from `offset` to the socket, inside the
// kernel where it can (Linux's sendfile), without SIGPIPE. Returns what write() would; -1
// with ENOSYS where the system has no such call for sockets.
ssize_t sendFileSome(int socket, int file, std::uint64_t offset, std::uint64_t count);

// Sets the receive and send time-outs; 0 or less means none (a negative time-out would
// otherwise mean "do not wait" to some kernels). Failures are ignored.
void setTimeouts(int fd, int seconds);

// The user id of the process serving the other end of the connected socket `fd` (the one
// that listened on it); nullopt when the system cannot tell.
std::optional<std::uint32_t> peerUserId(int fd);

}  // namespace kestrova::platform

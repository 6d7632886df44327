// Whole writes and single reads on a file descriptor, with the retries every caller needs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace kestrova {

// Writes all of `data` to a file descriptor, retrying short writes and EINTR.
// Returns false when the descriptor refuses (a closed pipe, a full disk); errno says why.
bool writeFully(int fd, std::string_view data);

// One read of up to `size` bytes: what came, 0 at the end, -1 with errno when the read
// failed. Interrupted reads are retried and a descriptor that would block is waited on, so
// -1 is a real failure, never a reason to take what came so far for the whole input.
ssize_t readSome(int fd, void* buffer, std::size_t size);

}  // namespace kestrova

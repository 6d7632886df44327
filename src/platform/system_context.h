// The real outside world: file descriptors 0, 1 and 2, the monotonic clock, and the
// operating system's notion of home, support directories and processes, each declared
// beside the interface it implements and all defined in system_context.cpp; and what the
// process does on running out of memory.
#pragma once

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/stop_requests.h"
#include "platform/streams.h"

namespace kestrova {

// Makes running out of memory where no handler can catch it (in a destructor, which
// may not throw) end the process as "error: Out of memory" and exit status 1, not an abort.
void reportOutOfMemoryOnTerminate();

}  // namespace kestrova

// The whole outside world of a command, in one value. main() builds the real one;
// tests build one with captured streams, a clock that never really sleeps and a
// platform pointing at temporary directories. Each seam's interface is declared beside the
// system's implementation of it, in a header of its own; this one gathers them.
#pragma once

#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/stop_requests.h"
#include "platform/streams.h"

namespace kestrova {

struct Context {
    Streams& io;
    Clock& clock;
    Platform& platform;
    FileSystem& files;
    StopRequests& stops;
};

}  // namespace kestrova

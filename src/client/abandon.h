// A way to abandon a client's exchange from another thread: the connection in flight is
// shut down, so a read or write blocked on it returns at once, and every exchange of the
// client from then on ends before it connects. The call sees StoppedBySignal with the signal
// given, the outcome a run stopped from outside has. Whoever may abandon it can also ask how
// much of the request in flight has gone out (an upload's bytes).
#pragma once

#include <cstdint>
#include <mutex>

namespace kestrova {

class ExchangeAbandon {
public:
    // From any thread; the first signal given is the one the call sees.
    void abandon(int signal);
    bool abandoned() const;
    int signal() const;

    // For the client: `fd` is the connection of the exchange now in flight. Throws
    // StoppedBySignal when the exchange was abandoned already.
    void attach(int fd);
    // The connection is about to be closed: its number must not be shut down any more.
    void detach();
    // Throws StoppedBySignal when abandoned.
    void check() const;

    // The bytes of the request in flight (or of the last one) that went out, of how many;
    // both 0 before the first.
    struct Sent {
        std::uint64_t bytes = 0;
        std::uint64_t total = 0;
    };
    Sent sent() const;
    // For the client: a request of `total` bytes starts, and `bytes` more of it went out.
    void starting(std::uint64_t total);
    void wrote(std::uint64_t bytes);

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    int signal_ = 0;
    Sent sent_;
};

}  // namespace kestrova

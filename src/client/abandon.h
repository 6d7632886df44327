// A way to abandon a client's exchange from another thread: the connection in flight is
// shut down, so a read or write blocked on it returns at once, and every exchange of the
// client from then on ends before it connects. The call sees StoppedBySignal with the signal
// given, the outcome a run stopped from outside has.
#pragma once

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

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    int signal_ = 0;
};

}  // namespace kestrova

#include "platform/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace kestrova::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler reads: only what a handler may touch, filled before `guarded` is set.
char guardedPath[4096];
volatile sig_atomic_t guarded = 0;

void onStopSignal(int signal) {
    if (guarded) ::unlink(guardedPath);
    // End by the signal itself: back to the default action, and let it through.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

}  // namespace

void handleStopSignals() {
    static const bool installed = [] {
        for (int signal : kStopSignals) {
            struct sigaction current {};
            if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN)
                continue;
            struct sigaction handler {};
            handler.sa_handler = onStopSignal;
            ::sigemptyset(&handler.sa_mask);
            // The other stop signals wait while one is handled, so the file is removed once.
            for (int other : kStopSignals) ::sigaddset(&handler.sa_mask, other);
            ::sigaction(signal, &handler, nullptr);
        }
        return true;
    }();
    (void)installed;
}

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    ::sigemptyset(&stops);
    for (int signal : kStopSignals) ::sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &previous_);
}

StopSignalsHeld::~StopSignalsHeld() {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void guardTemporaryFile(const std::string& path) {
    guarded = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (path.size() >= sizeof guardedPath) return;
    std::memcpy(guardedPath, path.c_str(), path.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded = 1;
}

void releaseTemporaryFile() {
    guarded = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace kestrova::platform

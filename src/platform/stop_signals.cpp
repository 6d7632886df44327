#include "platform/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrova::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// sigemptyset and sigaddset are called unqualified: macOS defines them as macros.

// What the handler reads: only what a handler may touch, filled before `guarded` is set.
int guardedDirectory = -1;
char guardedName[256];
volatile sig_atomic_t guarded = 0;
char stopNote[256];
volatile sig_atomic_t stopNoteLength = 0;
char interruptBytes[4096];
volatile sig_atomic_t interruptLength = 0;
volatile sig_atomic_t keeping = 0;
volatile sig_atomic_t kept = 0;
int wakeWrite = -1;

void endNow(int signal) {
    // Back to the default action, and let the signal through.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
}

void onStopSignal(int signal) {
    const int saved = errno;
    if (guarded) {
        ::unlinkat(guardedDirectory, guardedName, 0);
        if (keeping && stopNoteLength > 0)
            (void)!::write(STDERR_FILENO, stopNote, static_cast<std::size_t>(stopNoteLength));
    } else if (keeping && kept == 0) {
        kept = signal;
        if (wakeWrite >= 0) (void)!::write(wakeWrite, "!", 1);
        errno = saved;
        return;
    } else if (!keeping) {
        for (std::size_t done = 0, left = static_cast<std::size_t>(interruptLength); left > 0;) {
            const ssize_t n = ::write(STDERR_FILENO, interruptBytes + done, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
            left -= static_cast<std::size_t>(n);
        }
    }
    endNow(signal);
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
            sigemptyset(&handler.sa_mask);
            // The other stop signals wait while one is handled, so the file is removed once.
            for (int other : kStopSignals) sigaddset(&handler.sa_mask, other);
            ::sigaction(signal, &handler, nullptr);
        }
        return true;
    }();
    (void)installed;
}

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int signal : kStopSignals) sigaddset(&stops, signal);
    ::sigprocmask(SIG_BLOCK, &stops, &previous_);
}

StopSignalsHeld::~StopSignalsHeld() {
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

void guardTemporaryFile(int directory, const std::string& name) {
    guarded = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (name.size() >= sizeof guardedName) return;
    guardedDirectory = directory;
    std::memcpy(guardedName, name.c_str(), name.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarded = 1;
}

void releaseTemporaryFile() {
    guarded = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

int keepStopSignals() {
    handleStopSignals();
    static const int wakeRead = [] {
        int ends[2];
        if (::pipe(ends) != 0) return -1;
        for (int end : ends) {
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        }
        wakeWrite = ends[1];
        return ends[0];
    }();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    keeping = 1;
    return wakeRead;
}

int keptStopSignal() {
    return kept;
}

void setStopNote(const std::string& note) {
    stopNoteLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t length = std::min(note.size(), sizeof stopNote);
    std::memcpy(stopNote, note.data(), length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    stopNoteLength = static_cast<sig_atomic_t>(length);
}

void setInterruptBytes(const std::string& bytes) {
    interruptLength = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const std::size_t length = std::min(bytes.size(), sizeof interruptBytes);
    std::memcpy(interruptBytes, bytes.data(), length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    interruptLength = static_cast<sig_atomic_t>(length);
}

void endBySignal(int signal) {
    endNow(signal);
    std::_Exit(128 + signal);  // a signal the process ignores: the status says what it was
}

}  // namespace kestrova::platform

#include "client/abandon.h"

#include <sys/socket.h>

#include "platform/context.h"

namespace kestrova {

void ExchangeAbandon::abandon(int signal) {
    std::lock_guard lock(mutex_);
    if (signal_ != 0) return;
    signal_ = signal;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

bool ExchangeAbandon::abandoned() const {
    std::lock_guard lock(mutex_);
    return signal_ != 0;
}

int ExchangeAbandon::signal() const {
    std::lock_guard lock(mutex_);
    return signal_;
}

void ExchangeAbandon::attach(int fd) {
    std::lock_guard lock(mutex_);
    if (signal_ != 0) throw StoppedBySignal(signal_);
    fd_ = fd;
}

void ExchangeAbandon::detach() {
    std::lock_guard lock(mutex_);
    fd_ = -1;
}

ExchangeAbandon::Sent ExchangeAbandon::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

void ExchangeAbandon::starting(std::uint64_t total) {
    std::lock_guard lock(mutex_);
    sent_ = {0, total};
}

void ExchangeAbandon::wrote(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    sent_.bytes += bytes;
}

void ExchangeAbandon::check() const {
    std::lock_guard lock(mutex_);
    if (signal_ != 0) throw StoppedBySignal(signal_);
}

}  // namespace kestrova

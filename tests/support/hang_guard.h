// A bound on how long a test may run a loop that should end: past it the test process ends
// with a line naming what hung, so a loop that never ends fails in a known time instead of
// holding the suite until its time-out. The limit is far beyond any run on a loaded machine:
// a guard against hangs, never a measure of speed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace kestrova::testing {

class HangGuard {
public:
    explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::seconds(30))
        : what_(std::move(what)) {
        watcher_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (done_.wait_for(lock, limit, [this] { return over_; })) return;
            std::fprintf(stderr, "%s: still running after %lld s; it hangs\n", what_.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(1);
        });
    }
    ~HangGuard() {
        {
            std::lock_guard lock(mutex_);
            over_ = true;
        }
        done_.notify_all();
        watcher_.join();
    }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool over_ = false;
    std::thread watcher_;
};

}  // namespace kestrova::testing

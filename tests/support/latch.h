// A door a test waits at until another thread opens it: the fake app's script opens it once
// it has read a request, so the test acts while the exchange is under way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::testing {

class Latch {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        ready_.notify_all();
    }
    // False when nobody opened it within a minute, far beyond any exchange a test makes.
    bool wait() { return wait(std::chrono::seconds(60)); }
    bool wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return ready_.wait_for(lock, limit, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    bool open_ = false;
};

}  // namespace kestrova::testing

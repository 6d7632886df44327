// A pipe that a thread fills with given bytes and then closes, as a shell feeds one.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace kestrova::testing {

class FedPipe {
public:
    explicit FedPipe(std::string content) : content_(std::move(content)) {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        write_ = ends[1];
        writer_ = std::thread([this] {
            // A reader that stops early is no crash: this thread sees EPIPE, not SIGPIPE.
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            std::string_view rest = content_;
            while (!rest.empty()) {
                ssize_t n = ::write(write_, rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            ::close(write_);
        });
    }
    ~FedPipe() {
        ::close(read_);  // a writer still blocked sees EPIPE and stops
        writer_.join();
    }
    int fd() const { return read_; }

private:
    std::string content_;
    int read_ = -1, write_ = -1;
    std::thread writer_;
};

}  // namespace kestrova::testing

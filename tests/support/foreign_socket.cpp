#include "support/foreign_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/unix_socket.h"

namespace kestrova::testing {

bool ForeignSocket::canServe() {
    return ::geteuid() == 0;
}

ForeignSocket::ForeignSocket(std::string path) : path_(std::move(path)) {
    listener_ = platform::createStreamSocket();
    if (listener_ < 0 || !platform::bindUnixSocket(listener_, path_))
        throw std::runtime_error("could not bind " + path_);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool dropped = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
        ::_exit(dropped && ::listen(listener_, 8) == 0 ? 0 : 1);
    }
    int status = -1;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("could not listen on " + path_ + " as another user");
}

ForeignSocket::~ForeignSocket() {
    if (listener_ >= 0) ::close(listener_);
    ::unlink(path_.c_str());
}

bool ForeignSocket::connectionsCarriedNothing(int& count) {
    count = 0;
    bool nothing = true;
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
    for (int connection; (connection = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        ++count;
        char byte = 0;
        if (::read(connection, &byte, 1) != 0) nothing = false;
        ::close(connection);
    }
    return nothing;
}

}  // namespace kestrova::testing

#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kestrova::testing {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TerminalProcess::TerminalProcess(const std::string& program, const std::vector<std::string>& args,
                                 unsigned short columns) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string slaveName = ::ptsname(master_);
    const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("cannot open " + slaveName);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ::ioctl(slave, TIOCSWINSZ, &size);

    // Everything the child needs is made before it is forked: after fork it may only make
    // the calls a signal handler could.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // A session of its own, with the terminal as its controlling one, so Ctrl-C there
        // signals it as a shell's foreground job is signalled.
        ::setsid();
        const int terminal = ::open(slaveName.c_str(), O_RDWR);
        if (terminal < 0) ::_exit(126);
        ::ioctl(terminal, TIOCSCTTY, 0);
        ::dup2(terminal, 0);
        ::dup2(terminal, 1);
        ::dup2(terminal, 2);
        if (terminal > 2) ::close(terminal);
        ::close(slave);
        ::close(master_);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(slave);
}

TerminalProcess::~TerminalProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
}

bool TerminalProcess::readSome(int millis) {
    pollfd ready{master_, POLLIN, 0};
    if (::poll(&ready, 1, millis) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;  // EIO on Linux once the program's side is closed
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

bool TerminalProcess::waitForOutput(const std::string& text, double seconds) {
    const auto start = std::chrono::steady_clock::now();
    while (output_.find(text) == std::string::npos) {
        if (secondsSince(start) > seconds || !readSome(50)) return false;
    }
    return true;
}

void TerminalProcess::type(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("could not type at the terminal");
}

int TerminalProcess::wait(double seconds) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const bool open = readSome(50);
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // What it wrote last may still be on its way through the terminal.
            for (std::size_t before = output_.size() + 1; before != output_.size();) {
                before = output_.size();
                if (!readSome(20)) break;
            }
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        if (secondsSince(start) > seconds) return -1;
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kestrova::testing

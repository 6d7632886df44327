// A program run on a pseudo-terminal of a chosen width, as a user at a terminal runs it:
// what it draws can be read back, and keys (Ctrl-C among them) typed at it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrova::testing {

class TerminalProcess {
public:
    TerminalProcess(const std::string& program, const std::vector<std::string>& args,
                    unsigned short columns);
    ~TerminalProcess();  // kills the program if it still runs
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    // Reads what the program shows until `text` is in it; false after `seconds`.
    bool waitForOutput(const std::string& text, double seconds);
    // Typed at the terminal: "\x03" is Ctrl-C, which the terminal turns into SIGINT.
    void type(const std::string& keys);
    // Reads the rest and waits for the end: the exit status, or 128 + the signal that ended
    // it; -1 when it has not ended after `seconds`.
    int wait(double seconds);
    // Everything shown so far, as the terminal got it (line feeds as CR LF).
    const std::string& output() const { return output_; }

private:
    // Reads what is there within `millis`; false once the program's side is closed.
    bool readSome(int millis);

    int master_ = -1;
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace kestrova::testing

// The whole outside world of a command, in one value. main() builds the real one;
// tests build one with captured streams, a clock that never really sleeps and a
// platform pointing at temporary directories.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

enum class StandardStream { Input, Output, Error };

class Streams {
public:
    virtual ~Streams() = default;
    // Buffered standard output.
    virtual void out(std::string_view text) = 0;
    // Standard error: each call is one unbuffered write, so a note shows before later output.
    virtual void err(std::string_view text) = 0;
    // Standard input to its end, or one line of it (without the line feed; nullopt at end).
    virtual std::string readAll() = 0;
    virtual std::optional<std::string> readLine() = 0;
    virtual bool isTerminal(StandardStream stream) const = 0;
    virtual void flush() = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    virtual void sleepMicros(std::int64_t micros) = 0;
};

class Platform {
public:
    virtual ~Platform() = default;
    virtual std::string homeDirectory() const = 0;
    // The per-user directory where applications keep their support files; the app's
    // control socket lives below it.
    virtual std::string applicationSupportDirectory() const = 0;
    // Absolute path of the running executable as the system reports it (links not resolved).
    virtual std::optional<std::string> executablePath() const = 0;
    // Directories that may hold the command link, in order of preference.
    virtual std::vector<std::string> installDirCandidates() const = 0;
    // Runs a program with arguments and waits for it; returns its exit status.
    // Throws std::system_error when the program cannot be started at all.
    virtual int launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

struct Context {
    Streams& io;
    Clock& clock;
    Platform& platform;
};

}  // namespace kestrova

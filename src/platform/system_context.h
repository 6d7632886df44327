// The real outside world: file descriptors 0, 1 and 2, the monotonic clock, and the
// operating system's notion of home, support directories and processes.
#pragma once

#include <optional>
#include <string>

#include "platform/context.h"

namespace kestrova {

class SystemStreams final : public Streams {
public:
    // A standard descriptor that is closed is held open on /dev/null, the wrong way round
    // (writes and reads fail as on a closed one), so no socket can take its number and
    // receive what was meant for the terminal.
    SystemStreams();
    ~SystemStreams() override;
    std::string readAll() override;
    std::optional<std::string> readLine() override;
    int inputDescriptor() override;
    bool isTerminal(StandardStream stream) const override;
    std::optional<std::size_t> terminalColumns(StandardStream stream) const override;
    void flush() override;

protected:
    void writeOut(std::string_view bytes) override;
    void writeErr(std::string_view bytes) override;
    void setInterruptBytes(std::string bytes) override;

private:
    std::string pending_;
    mutable std::optional<bool> terminal_[3];
};

class SystemClock final : public Clock {
public:
    double now() const override;
    void sleepMicros(std::int64_t micros) override;
    std::string timeOfDay() const override;
};

class SystemPlatform final : public Platform {
public:
    std::string homeDirectory() const override;
    std::string applicationSupportDirectory() const override;
    std::optional<std::string> executablePath() const override;
    std::vector<std::string> installDirCandidates() const override;
    std::string temporaryDirectory() const override;
    int launchApp(const std::optional<std::string>& bundlePath,
                  std::string_view bundleIdentifier) override;
    std::optional<std::string> environmentVariable(std::string_view name) const override;
    std::uint32_t userID() const override;
    std::string workingDirectory() const override { return workingDirectory_; }

    SystemPlatform();

private:
    std::string workingDirectory_;
};

// The stop signals (SIGINT, SIGTERM, SIGHUP), handled as platform/stop_signals.h says.
class SystemStopRequests final : public StopRequests {
public:
    int keep() override;
    int requested() const override;
    void setStopNote(const std::string& note) override;
};

// Makes running out of memory where no handler can catch it (in a destructor, which
// may not throw) end the process as "error: Out of memory" and exit status 1, not an abort.
void reportOutOfMemoryOnTerminate();

}  // namespace kestrova

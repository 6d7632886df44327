// Runs a built executable as a child process, for what only a process shows.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::testing {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out, err;
};

// Runs `program` with `args`, standard input from `input`, and waits for it.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input = {},
                         const std::vector<std::string>& environment = {});

// A child left running in the background (a simulated app); killed when the value goes.
class BackgroundProcess {
public:
    // Standard output and error go to the files named, or nowhere.
    BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::string& outFile = "/dev/null",
                      const std::string& errFile = "/dev/null");
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    // Sends it `signal`, as a user's Ctrl-C or a supervisor would.
    void signal(int signal) const;
    // Waits for it to end by itself; returns its status, or -1 after `seconds`.
    int waitFor(double seconds);

private:
    pid_t pid_ = -1;
};

// A child talked to a line at a time, as an agent host talks to the server it starts: lines
// go to its standard input, and come from its standard output as it writes them. It gets
// exactly `environment` (none of this process's) and no standard error. Killed when the value
// goes, if it has not ended by then.
class LineProcess {
public:
    LineProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment);
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;
    // Writes `line` and a line feed.
    void send(const std::string& line);
    // The next line it writes, without its line feed; nothing when its output ends first, or
    // when `seconds` pass (a hang guard, far beyond any answer).
    std::optional<std::string> readLine(double seconds);
    // Ends its input and waits for it to end; its status, or -1 after `seconds`.
    int finish(double seconds);

private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1;
    std::string pending_;
};

// Waits until something accepts connections on `socketPath`; false after `seconds`.
bool waitForSocket(const std::string& socketPath, double seconds);

// Whether `text` holds `part` anywhere: what a process wrote is checked for the lines that
// matter, around what the run may add.
inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A few tests check what the tool does on Linux alone (its default socket path, how it
// starts a bundle without a system launcher, its packages) and are skipped elsewhere.
#if defined(__linux__)
inline constexpr bool kOnLinux = true;
#else
inline constexpr bool kOnLinux = false;
#endif

}  // namespace kestrova::testing

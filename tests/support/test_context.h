// A context for in-process command tests: captured streams with chosen terminal flags
// and canned standard input, a clock whose sleeps advance time at once, a platform that
// points at a temporary directory and records what it is asked to launch, and the real
// file system with removals that can be refused.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/file_system.h"
#include "support/fake_app.h"
#include "support/fake_watcher.h"
#include "support/temp_dir.h"

namespace kestrova::testing {

// Thrown by TestStreams::interrupt where the process would end by the signal.
struct Interrupted {
    int signal;
};

class TestStreams final : public Streams {
    int ownInput_ = -1;

public:
    std::string readAll() override;
    std::optional<std::string> readLine() override;
    // `stdinDescriptor` when a test sets one; otherwise what is left of `stdin_`, put in an
    // unlinked temporary file (so standard input is a regular file, as with `< file`).
    int inputDescriptor() override;
    bool isTerminal(StandardStream stream) const override;
    std::optional<std::size_t> terminalColumns(StandardStream stream) const override {
        if (stream == StandardStream::Error) return stderrColumns;
        return stream == StandardStream::Output ? stdoutColumns : std::nullopt;
    }
    void flush() override {}
    ~TestStreams() override;
    // What a signal does when it arrives now: writes what was set to be left on an
    // interrupt, then ends the run (throws Interrupted).
    [[noreturn]] void interrupt(int signal);

    std::string stdout_, stderr_;
    std::vector<std::string> errWrites_;  // one entry per write to standard error
    std::string stdin_;
    std::size_t stdinRead_ = 0;
    int stdinDescriptor = -1;  // not owned
    bool stdinTerminal = false, stdoutTerminal = false, stderrTerminal = false;
    std::optional<std::size_t> stdoutColumns;  // the size the terminal reports, if any
    std::optional<std::size_t> stderrColumns;
    std::string interruptBytes;  // what an interrupt would write now

protected:
    void writeOut(std::string_view bytes) override { stdout_.append(bytes); }
    void writeErr(std::string_view bytes) override {
        stderr_.append(bytes);
        errWrites_.emplace_back(bytes);
    }
    void setInterruptBytes(std::string bytes) override { interruptBytes = std::move(bytes); }
};

class TestClock final : public Clock {
public:
    double now() const override { return seconds; }
    void sleepMicros(std::int64_t micros) override {
        sleeps.push_back(micros);
        seconds += static_cast<double>(micros) / 1e6;
        if (onSleep) onSleep(sleeps.size());
    }
    // The time of day the test's seconds stand for, from midnight.
    std::string timeOfDay() const override;
    double seconds = 1000.0;
    std::vector<std::int64_t> sleeps;
    // Called after each sleep with the number of sleeps so far: where a test lets
    // something happen during a wait.
    std::function<void(std::size_t)> onSleep;
};

struct LaunchCall {
    std::string program;
    std::vector<std::string> args;
};

class TestPlatform final : public Platform {
public:
    explicit TestPlatform(std::string root);
    std::string homeDirectory() const override { return home; }
    std::string applicationSupportDirectory() const override { return applicationSupport; }
    std::optional<std::string> executablePath() const override { return executable; }
    std::vector<std::string> installDirCandidates() const override { return candidates; }
    // Records the launch as the macOS launcher would be run for it.
    int launchApp(const std::optional<std::string>& bundlePath,
                  std::string_view bundleIdentifier) override;
    std::optional<std::string> environmentVariable(std::string_view name) const override {
        auto found = environment.find(std::string(name));
        if (found == environment.end()) return std::nullopt;
        return found->second;
    }
    std::uint32_t userID() const override { return uid; }

    std::string temporaryDirectory() const override { return temporary; }
    std::string workingDirectory() const override { return startDirectory; }

    std::string home, applicationSupport, temporary;
    std::string startDirectory;  // the test context's root, where its file system starts too
    std::optional<std::string> executable;
    std::vector<std::string> candidates;
    std::uint32_t uid;  // the real one, so what the test creates belongs to this user
    std::vector<LaunchCall> launches;
    // What a launch does and returns; by default nothing happens and it returns 0.
    std::function<int(const LaunchCall&)> onLaunch;
    // The environment the tool sees; empty unless a test sets something.
    std::map<std::string, std::string> environment;
};

// The real file system, but with a working directory of its own (so a test never changes
// the process's), removals and new files a test chooses to refuse, and a scripted watcher.
class TestFileSystem final : public SystemFileSystem {
public:
    std::optional<std::string> readSymlink(const std::string& path) const override;
    std::optional<std::string> resolveSymlinks(const std::string& path) const override;
    bool isWritableDirectory(const std::string& path) const override;
    bool itemExists(const std::string& path) const override;
    bool removeItem(const std::string& path) override;
    bool createSymlink(const std::string& path, const std::string& target) override;
    std::optional<std::uint32_t> ownerID(const std::string& path) const override;
    int createDirectories(const std::string& path) override;
    bool itemExistsBelow(const std::string& directory, const std::string& below) const override;
    int createDirectoriesBelow(const std::string& directory, const std::string& below,
                               std::string& link) override;
    int createPendingFile(const std::string& directory, const std::string& below,
                          std::unique_ptr<PendingFile>& file) override;
    void removeAbandonedFiles(const std::string& directory, const std::string& below) override;
    int listDirectory(const std::string& directory,
                      std::vector<DirectoryEntry>& entries) const override;
    std::optional<DirectoryEntry> entryAt(const std::string& path) const override;
    int openForReading(const std::string& path) override;
    int openRegularFile(const std::string& path, FileKind& kind) override;
    int createSpoolFile(const std::string& directory) override;
    // `freeSpace` when a test sets it, else what the system says.
    std::optional<std::uint64_t> availableBytes(const std::string& path) const override;
    // A FakeWatcher playing `watching`, on the test clock.
    int watchDirectories(bool kernel, int wake,
                         std::unique_ptr<DirectoryWatcher>& watcher) override;
    TestFileSystem(double& clock, TestStops& stops) : clock_(clock), stops_(stops) {}

    // Where a relative path starts: the test context's root.
    std::string workingDirectory;
    WatchScript watching;
    // Paths whose removal fails, as a directory the user may not change would refuse it.
    std::set<std::string> refuseRemoval;
    // Directories where no new file can be made, with the system's error number for it, as
    // a read-only or full volume would refuse one.
    std::map<std::string, int> refuseNewFilesIn;
    // Directories that cannot be listed, with the system's error number for it.
    std::map<std::string, int> refuseListing;
    // The system's error number for a watcher that waits on the kernel, as a system out of
    // watches gives it; 0 to make one.
    int refuseKernelWatcher = 0;
    // The bytes free on every volume, as a disk near full would have them; what the run
    // writes meanwhile does not change it.
    std::optional<std::uint64_t> freeSpace;

private:
    std::string resolved(const std::string& path) const;
    double& clock_;
    TestStops& stops_;
};

struct RunResult {
    int status = 0;
    std::string out, err;
};

class TestContext {
public:
    TestContext();
    // Runs the tool in process; streams are captured afresh for each run.
    RunResult run(const std::vector<std::string>& args);
    // The same, with --socket pointing at the fake app appended.
    RunResult run(const std::vector<std::string>& args, const FakeApp& app);
    // The signal the last run ended by (its status is then 128 + the signal), if it did.
    std::optional<int> endedBySignal;

    TempDir root;
    TestStreams io;
    TestClock clock;
    TestPlatform platform;
    TestStops stops;
    TestFileSystem files{clock.seconds, stops};
    Context context{io, clock, platform, files, stops};
};

}  // namespace kestrova::testing

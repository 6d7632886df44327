// The whole outside world of a command, in one value. main() builds the real one;
// tests build one with captured streams, a clock that never really sleeps and a
// platform pointing at temporary directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

enum class StandardStream { Input, Output, Error };

// Standard output refused what was written to it (a full disk, a closed descriptor);
// `error` is the system's error number.
struct OutputError : std::exception {
    int error;
    explicit OutputError(int error_) : error(error_) {}
    const char* what() const noexcept override { return "Could not write the output"; }
};

// A stop signal (SIGINT, SIGTERM, SIGHUP) ended a run at a safe point; the process is to end
// by the same signal once its output is out.
struct StoppedBySignal : std::exception {
    int signal;
    explicit StoppedBySignal(int signal_) : signal(signal_) {}
    const char* what() const noexcept override { return "Stopped by a signal"; }
};

// Standard input could not be read (a read failed, not ended); `error` is the system's
// error number. Taking what came so far for the whole input would lose the rest unseen.
struct InputError : std::exception {
    int error;
    explicit InputError(int error_) : error(error_) {}
    const char* what() const noexcept override { return "Could not read standard input"; }
};

// Text written to a terminal may hold what the app sent (names, messages, transcripts),
// so every write to one has its control characters, and the format characters a terminal
// draws as nothing, made visible (text::visibleControls): only line feed and tab pass. A
// pipe or a file gets the bytes unchanged. The tool's own text needs no other control but
// the progress bar's return to the start of the line, which has calls of its own, redraw()
// and eraseLine(); so no command has to remember any of this.
class Streams {
public:
    virtual ~Streams() = default;
    // Buffered standard output.
    void out(std::string_view text);
    // Standard error: each call is one unbuffered write, so a note shows before later output.
    void err(std::string_view text);
    // Takes standard error back to the start of its line and writes `line` there, over
    // what was drawn before.
    void redraw(std::string_view line);
    // Blanks the first `width` columns of standard error's line and returns to its start.
    void eraseLine(std::size_t width);
    // What a stop signal (SIGINT, SIGTERM, SIGHUP) is to leave on standard error until this is
    // called again: the first `blankWidth` columns of the line blanked, then `note` (if
    // any) on a line of its own; the process then ends by the signal, as it would have
    // without. A wait that draws in place calls it before each drawing.
    void leaveOnInterrupt(std::size_t blankWidth, std::string_view note);
    // Nothing is written on an interrupt any more.
    void clearInterruptNote() { setInterruptBytes({}); }
    // Standard input to its end, or one line of it (without the line feed; nullopt at end).
    virtual std::string readAll() = 0;
    virtual std::optional<std::string> readLine() = 0;
    // Standard input as an open descriptor, for input too large to read whole: a regular
    // file can be sent from where it stands, a pipe read in pieces. Stays owned here.
    virtual int inputDescriptor() = 0;
    virtual bool isTerminal(StandardStream stream) const = 0;
    // How many columns the terminal behind `stream` has; nullopt when it is no terminal or
    // does not say.
    virtual std::optional<std::size_t> terminalColumns(StandardStream) const {
        return std::nullopt;
    }
    // Sends buffered output; throws OutputError when standard output refuses it (what was
    // buffered is dropped then).
    virtual void flush() = 0;

protected:
    // The bytes as they are to go out.
    virtual void writeOut(std::string_view bytes) = 0;
    virtual void writeErr(std::string_view bytes) = 0;
    // The bytes to write to standard error on an interrupt, as they are to go out; none
    // when empty.
    virtual void setInterruptBytes(std::string bytes) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    virtual void sleepMicros(std::int64_t micros) = 0;
    // The local time of day as "HH:MM:SS", for lines a person reads as they happen.
    virtual std::string timeOfDay() const = 0;
};

// What an app bundle says about itself.
struct BundleInfo {
    std::string identifier;  // CFBundleIdentifier; empty when it has none
    std::string executable;  // CFBundleExecutable, the file name in Contents/MacOS
};

// Where this system keeps things and how it starts the app.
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
    // Where temporary files go: TMPDIR when it names a directory path, else /tmp.
    virtual std::string temporaryDirectory() const = 0;
    // Starts the app: the bundle at `bundlePath` when there is one, else the app installed
    // under `bundleIdentifier`. Returns when the launcher is done, with its exit status
    // (0: the app is on its way). Throws std::system_error when no launcher can be started.
    virtual int launchApp(const std::optional<std::string>& bundlePath,
                          std::string_view bundleIdentifier) = 0;
    // The value of an environment variable; nullopt when it is not set.
    virtual std::optional<std::string> environmentVariable(std::string_view) const {
        return std::nullopt;
    }
    // What the bundle's Contents/Info.plist says, read as this system reads bundles;
    // nullopt when it cannot be read.
    virtual std::optional<BundleInfo> bundleInfo(const std::string& bundlePath) const;
    // The user this process runs as.
    virtual std::uint32_t userID() const = 0;
    // The working directory as it was when this platform was made (as the process started),
    // absolute; empty when it could not be told. Where a relative path from elsewhere (a tool
    // call's) starts, whatever the process's directory is by the time it is used.
    virtual std::string workingDirectory() const = 0;
};

// A file being written under a hidden name beside the one it is for, so that name never holds
// part of it, and locked until it is put in place or removed. Going away uncommitted removes
// the hidden file; so does a signal that stops the process (SIGINT, SIGTERM, SIGHUP) while
// it exists.
class PendingFile {
public:
    virtual ~PendingFile() = default;
    // Appends `content`; returns the system's error number, or 0.
    virtual int write(std::string_view content) = 0;
    // Puts the whole file on the disk and in place under its name. Without `replace`, a
    // file already there stays as it is and EEXIST is returned; with it, the file takes the
    // replaced one's place, mode and (where this user may give it) owner. Returns the
    // system's error number, or 0; the hidden file is gone either way.
    virtual int commit(bool replace) = 0;
};

// What tells a file's content changed without reading it: its size and modification time.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNanos = 0;
    bool operator==(const FileStamp&) const = default;
};

// One name in a directory, as a walk needs it. A link to a file counts as the file; a link
// to a directory is Other, so no walk follows it (a loop cannot trap one).
struct DirectoryEntry {
    enum class Kind { File, Directory, Other };
    std::string name;
    Kind kind = Kind::Other;
    FileStamp stamp;  // of a File
};

// What a DirectoryWatcher woke for.
struct DirectoryChanges {
    // Paths whose entries or content changed: a watched directory itself, or a name in one
    // (which may be gone). Empty on a time-out.
    std::vector<std::string> paths;
    bool lostTrack = false;  // the kernel dropped events: everything must be looked at again
};

// Waits on the kernel for changes under directories (inotify on Linux, kqueue on macOS).
class DirectoryWatcher {
public:
    virtual ~DirectoryWatcher() = default;
    // Watches the names in `directory` (not below it); watching one again costs nothing.
    // Returns the system's error number when it cannot be watched, else 0.
    virtual int watch(const std::string& directory) = 0;
    // Returns as soon as something changed or the descriptor it was made to wake on (a
    // stop asked for, StopRequests::keep) is readable, or after `seconds`.
    virtual DirectoryChanges wait(double seconds) = 0;
};

// Asks from outside for a run to end at a safe point. In the process main() builds, a stop
// signal (SIGINT, SIGTERM, SIGHUP) asks; a context of another kind can ask on other grounds
// (a request its client cancelled) through its own StopRequests, and the run ends the same
// way, as StoppedBySignal with the signal the stop stands for.
class StopRequests {
public:
    virtual ~StopRequests() = default;
    // For a run that ends itself (a watch): from now on a stop asked for is kept for
    // requested() and makes the returned descriptor readable, instead of ending the process.
    // A stop signal that finds a pending file being written (an upload in flight) still ends
    // the process at once, the file removed and the stop note written; so does a second
    // one. Returns the descriptor to wake on, or -1 when there is none to wait on.
    virtual int keep() = 0;
    // The signal the stop asked for stands for, or 0 while none was.
    virtual int requested() const = 0;
    // What standard error shows should a stop end the process in the middle of a file
    // (the upload is abandoned then, its hidden file removed).
    virtual void setStopNote(const std::string& note) = 0;
};

// What a path names, as a look at it without reading found it.
enum class FileKind { Regular, Directory, NamedPipe, Socket, Device, Other };

// The few file operations the command links, the uploads and the transcripts of a batch
// need, and the directory watcher. A relative path starts at the working directory.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // The target of the symbolic link at `path`, not followed; nullopt when it is no link.
    virtual std::optional<std::string> readSymlink(const std::string& path) const = 0;
    // `path` with every symbolic link resolved; nullopt when it cannot be resolved.
    virtual std::optional<std::string> resolveSymlinks(const std::string& path) const = 0;
    virtual bool isWritableDirectory(const std::string& path) const = 0;
    // Something is at `path`: a file, a directory, or a link (even one that points nowhere).
    virtual bool itemExists(const std::string& path) const = 0;
    // Removes a file, a link or an empty directory; false when it is still there.
    virtual bool removeItem(const std::string& path) = 0;
    virtual bool createSymlink(const std::string& path, const std::string& target) = 0;
    // The user that owns what is at `path`, links followed; nullopt when nothing is there.
    virtual std::optional<std::uint32_t> ownerID(const std::string& path) const = 0;
    // Makes the directory and any missing parents. Returns 0 when `path` is a directory
    // after, else the system's error number.
    virtual int createDirectories(const std::string& path) = 0;
    // Starts a file at `path`: a new hidden file beside it, ".kestrova-partial-" and twelve
    // random letters and digits (short, so a directory that takes the name at `path` takes
    // it too), that only PendingFile::commit puts in place. It is locked (flock) for as long
    // as this process has it, which tells a later run it is in use. Returns the system's
    // error number when it cannot be made, or when the name at `path` is longer than the
    // directory takes (ENAMETOOLONG, where the system says so by bytes), else 0 with `file`
    // set.
    virtual int createPendingFile(const std::string& path, std::unique_ptr<PendingFile>& file) = 0;
    // Removes from `directory` the hidden files of pending files that a run killed outright
    // left: regular files of this user named as createPendingFile names them whose lock
    // nobody holds. Only such a file is removed, and only while its lock is taken here; a
    // file a run still writes, or one whose lock cannot be told, stays.
    virtual void removeAbandonedFiles(const std::string& directory) = 0;
    // The entries of `directory` in no particular order, hidden ones included, "." and ".."
    // not. Returns the system's error number when it cannot be read, else 0.
    virtual int listDirectory(const std::string& directory,
                              std::vector<DirectoryEntry>& entries) const = 0;
    // What is at `path`, as listDirectory would show it (a link to a directory is Other);
    // nullopt when nothing is there.
    virtual std::optional<DirectoryEntry> entryAt(const std::string& path) const = 0;
    // A watcher that waits on the kernel and on `wake` (a descriptor, or -1), or with
    // `kernel` false only on `wake` (a volume that reports nothing, rescanned on a timer).
    // Returns the system's error number when it cannot be made, else 0 with `watcher` set.
    virtual int watchDirectories(bool kernel, int wake,
                                 std::unique_ptr<DirectoryWatcher>& watcher) = 0;
    // The file at `path`, opened to read (close-on-exec); -1 with errno set when it cannot be.
    virtual int openForReading(const std::string& path) = 0;
    // The file at `path` opened to read (close-on-exec) only if it is a regular file, and
    // without ever waiting: what is there is looked at first, and the open itself does not
    // block (a named pipe nobody writes to opens at once), then the descriptor tells what
    // was opened. Returns the descriptor; or -1 with errno 0 and `kind` set when something
    // other than a regular file is there; or -1 with errno set when nothing can be opened.
    virtual int openRegularFile(const std::string& path, FileKind& kind) = 0;
    // A new file in `directory` that only its owner may read and write, already unlinked,
    // so it is gone once closed; opened to read and write. -1 with errno set on failure.
    virtual int createSpoolFile(const std::string& directory) = 0;
};

class ExchangeAbandon;

struct Context {
    Streams& io;
    Clock& clock;
    Platform& platform;
    FileSystem& files;
    StopRequests& stops;
    // When set, another thread may abandon the exchanges of the clients made from this
    // context (client/abandon.h): a call of the MCP server that its client cancelled.
    ExchangeAbandon* abandon = nullptr;
};

}  // namespace kestrova

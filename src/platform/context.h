// The whole outside world of a command, in one value. main() builds the real one;
// tests build one with captured streams, a clock that never really sleeps and a
// platform pointing at temporary directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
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

// Standard input could not be read (a read failed, not ended); `error` is the system's
// error number. Taking what came so far for the whole input would lose the rest unseen.
struct InputError : std::exception {
    int error;
    explicit InputError(int error_) : error(error_) {}
    const char* what() const noexcept override { return "Could not read standard input"; }
};

// Text written to a terminal may hold what the app sent (names, messages, transcripts),
// so every write to one has its control characters made visible (text::visibleControls):
// only line feed and tab pass. A pipe or a file gets the bytes unchanged. The tool's own
// text needs no other control but the progress bar's return to the start of the line,
// which has calls of its own, redraw() and eraseLine(); so no command has to remember any
// of this.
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
};

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds on a monotonic clock.
    virtual double now() const = 0;
    virtual void sleepMicros(std::int64_t micros) = 0;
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
};

// The few file operations the command links, the uploads and the transcripts of a batch
// need. A relative path starts at the working directory.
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
    // Makes the directory and any missing parents; true when `path` is a directory after.
    virtual bool createDirectories(const std::string& path) = 0;
    // Writes `content` to a new hidden file beside `path` and renames it into place once it
    // is whole, replacing what was there, so `path` never holds part of it. Returns the
    // system's error number when that fails (the hidden file is then gone too), else 0.
    virtual int writeFileAtomically(const std::string& path, std::string_view content) = 0;
    // The file at `path`, opened to read (close-on-exec); -1 with errno set when it cannot be.
    virtual int openForReading(const std::string& path) = 0;
    // A new file in `directory` that only its owner may read and write, already unlinked,
    // so it is gone once closed; opened to read and write. -1 with errno set on failure.
    virtual int createSpoolFile(const std::string& directory) = 0;
};

struct Context {
    Streams& io;
    Clock& clock;
    Platform& platform;
    FileSystem& files;
};

}  // namespace kestrova

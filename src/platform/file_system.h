// The file system as a command sees it (FileSystem, with the pending files it writes and the
// entries it lists), and as it is (SystemFileSystem).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory_watcher.h"

namespace kestrova {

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
    // Below an output directory no symbolic link is followed, for making folders, writing or
    // removing, so what the tool writes stays inside the directory the user named. These
    // take that `directory` as named (a link there is followed: the user chose it) and a
    // relative path `below` it ("2026/jan/a.txt"); a link on the way is ELOOP, the system's
    // error number for it.
    //
    // Whether something is at `below` (a link counts, even one to nothing); false when
    // nothing is, or a link is in the way.
    virtual bool itemExistsBelow(const std::string& directory, const std::string& below) const = 0;
    // Makes the folders `below` in `directory`, which is there. Returns 0 when `below` is a
    // directory after, ELOOP with `link` set to the part of `below` that is a link, else the
    // system's error number.
    virtual int createDirectoriesBelow(const std::string& directory, const std::string& below,
                                       std::string& link) = 0;
    // Starts the file `below` in `directory`: a new hidden file beside it, named
    // ".kestrova-partial-" and its own inode number in sixteen hexadecimal digits (short, so
    // a folder that takes the name the file is for takes it too), that only
    // PendingFile::commit puts in place. That name is the proof a later run goes by that
    // this program made it. It is locked (flock) for as long as this process has it, which
    // tells a later run it is in use. Returns the system's error number when it cannot be
    // made, or when the name is longer than the folder takes (ENAMETOOLONG, where the system
    // says so by bytes), else 0 with `file` set.
    virtual int createPendingFile(const std::string& directory, const std::string& below,
                                  std::unique_ptr<PendingFile>& file) = 0;
    // Removes from the folder `below` in `directory` (empty: `directory` itself) the hidden
    // files of pending files that a run killed outright left: regular files of this user
    // whose name is the one createPendingFile gives them, bound to the file itself, and
    // whose lock nobody holds. Only such a file is removed, and only while its lock is taken
    // here; a file a run still writes, one whose lock cannot be told, or one named so that
    // is not the file the name is bound to, stays.
    virtual void removeAbandonedFiles(const std::string& directory, const std::string& below) = 0;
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
    // The bytes this user may still write to the file system that holds `path`; nullopt when
    // the system does not say.
    virtual std::optional<std::uint64_t> availableBytes(const std::string& path) const = 0;
};

class SystemFileSystem : public FileSystem {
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
    int watchDirectories(bool kernel, int wake,
                         std::unique_ptr<DirectoryWatcher>& watcher) override;
    int openForReading(const std::string& path) override;
    int openRegularFile(const std::string& path, FileKind& kind) override;
    int createSpoolFile(const std::string& directory) override;
    std::optional<std::uint64_t> availableBytes(const std::string& path) const override;
};

// The file system of a run that was handed one file to read and must never wait on a read
// (a tool call, which has no standard input). The file at `path` is opened here, before the
// run, by `inner`'s openRegularFile, and the run's opening of `path` to read gets that very
// descriptor, so nothing put at the name since is read; any other file it opens to read is
// opened only if it is a regular file, without waiting. The rest is `inner`'s.
class HandedFile final : public FileSystem {
public:
    HandedFile(FileSystem& inner, std::string path);
    ~HandedFile() override;
    HandedFile(const HandedFile&) = delete;
    HandedFile& operator=(const HandedFile&) = delete;

    // What is at the path when it is something other than a regular file; nullopt when it
    // is one, or when nothing could be opened there (the run finds that out itself).
    std::optional<FileKind> refused() const { return refused_; }

    int openForReading(const std::string& path) override;
    int openRegularFile(const std::string& path, FileKind& kind) override {
        return inner_.openRegularFile(path, kind);
    }
    std::optional<std::string> readSymlink(const std::string& path) const override {
        return inner_.readSymlink(path);
    }
    std::optional<std::string> resolveSymlinks(const std::string& path) const override {
        return inner_.resolveSymlinks(path);
    }
    bool isWritableDirectory(const std::string& path) const override {
        return inner_.isWritableDirectory(path);
    }
    bool itemExists(const std::string& path) const override { return inner_.itemExists(path); }
    bool removeItem(const std::string& path) override { return inner_.removeItem(path); }
    bool createSymlink(const std::string& path, const std::string& target) override {
        return inner_.createSymlink(path, target);
    }
    std::optional<std::uint32_t> ownerID(const std::string& path) const override {
        return inner_.ownerID(path);
    }
    int createDirectories(const std::string& path) override {
        return inner_.createDirectories(path);
    }
    bool itemExistsBelow(const std::string& directory, const std::string& below) const override {
        return inner_.itemExistsBelow(directory, below);
    }
    int createDirectoriesBelow(const std::string& directory, const std::string& below,
                               std::string& link) override {
        return inner_.createDirectoriesBelow(directory, below, link);
    }
    int createPendingFile(const std::string& directory, const std::string& below,
                          std::unique_ptr<PendingFile>& file) override {
        return inner_.createPendingFile(directory, below, file);
    }
    void removeAbandonedFiles(const std::string& directory, const std::string& below) override {
        inner_.removeAbandonedFiles(directory, below);
    }
    int listDirectory(const std::string& directory,
                      std::vector<DirectoryEntry>& entries) const override {
        return inner_.listDirectory(directory, entries);
    }
    std::optional<DirectoryEntry> entryAt(const std::string& path) const override {
        return inner_.entryAt(path);
    }
    int watchDirectories(bool kernel, int wake,
                         std::unique_ptr<DirectoryWatcher>& watcher) override {
        return inner_.watchDirectories(kernel, wake, watcher);
    }
    int createSpoolFile(const std::string& directory) override {
        return inner_.createSpoolFile(directory);
    }
    std::optional<std::uint64_t> availableBytes(const std::string& path) const override {
        return inner_.availableBytes(path);
    }

private:
    FileSystem& inner_;
    std::string path_;
    int fd_ = -1;
    std::optional<FileKind> refused_;
};

}  // namespace kestrova

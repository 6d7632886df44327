#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include "platform/descriptors.h"
#include "platform/directory_watcher.h"
#include "platform/stop_signals.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// The hidden name of a file being written: this prefix and random letters and digits. No
// person names a file so, the name says whose it is, and it is short, so a directory that
// takes the transcript's own name takes this one too.
constexpr std::string_view kPartialPrefix = ".kestrova-partial-";
constexpr std::size_t kPartialRandomLength = 12;
constexpr char kPartialLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isPartialName(std::string_view name) {
    if (name.size() != kPartialPrefix.size() + kPartialRandomLength ||
        name.substr(0, kPartialPrefix.size()) != kPartialPrefix)
        return false;
    return name.find_first_not_of(kPartialLetters, kPartialPrefix.size()) == std::string_view::npos;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name `name` in the directory `directory` (a descriptor, or AT_FDCWD for a
// path) still holds the file open at `fd`.
bool stillNamed(int fd, int directory, const char* name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
           ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named);
}

// Creates a new file under a hidden name (kPartialPrefix and random letters) in `directory`,
// with the mode an ordinary file gets (0666 less the umask), and takes its lock. Returns the
// descriptor, or -1 with errno set and `temporary` empty.
int createHiddenFile(const fs::path& directory, std::string& temporary) {
    std::random_device source;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(kPartialPrefix);
        for (std::size_t i = 0; i < kPartialRandomLength; ++i)
            name.push_back(kPartialLetters[source() % (sizeof kPartialLetters - 1)]);
        temporary = (directory / name).string();
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            break;
        }
        // Held until the file is in place or removed. A file system without locks leaves it
        // unlocked, and then no sweep can take the lock either, so none removes it. Between
        // the open and the lock a sweep may have taken the new file for an abandoned one:
        // then it holds the lock and removes the file, or has removed it, and another name
        // is tried. Never waited for, so nothing can hold up a run whose stop signals are
        // held back.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        if (stillNamed(fd, AT_FDCWD, temporary.c_str())) return fd;
        ::close(fd);
    }
    const int error = errno;
    temporary.clear();
    errno = error;
    return -1;
}

}  // namespace

std::optional<std::string> SystemFileSystem::readSymlink(const std::string& path) const {
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

std::optional<std::string> SystemFileSystem::resolveSymlinks(const std::string& path) const {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool SystemFileSystem::isWritableDirectory(const std::string& path) const {
    std::error_code error;
    return fs::is_directory(path, error) && ::access(path.c_str(), W_OK) == 0;
}

bool SystemFileSystem::itemExists(const std::string& path) const {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

bool SystemFileSystem::removeItem(const std::string& path) {
    std::error_code error;
    fs::remove(path, error);
    return !error;
}

bool SystemFileSystem::createSymlink(const std::string& path, const std::string& target) {
    std::error_code error;
    fs::create_symlink(target, path, error);
    return !error;
}

std::optional<std::uint32_t> SystemFileSystem::ownerID(const std::string& path) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint32_t>(info.st_uid);
}

int SystemFileSystem::createDirectories(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (fs::is_directory(path)) return 0;
    // create_directories reports no error when a file holds the name.
    return error ? error.value() : ENOTDIR;
}

namespace {

// Renames `from` to `to` unless something is at `to`, which stays then (EEXIST). The
// system's own call first; where the file system does not take it, a hard link, which
// fails just as well when the name is taken. Returns 0 or the system's error number.
int renameWithoutReplacing(const char* from, const char* to) {
#if defined(__linux__)
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#elif defined(__APPLE__)
    if (::renamex_np(from, to, RENAME_EXCL) == 0) return 0;
    if (errno != ENOTSUP && errno != EINVAL) return errno;
#endif
    if (::link(from, to) != 0) return errno;
    ::unlink(from);
    return 0;
}

class SystemPendingFile final : public PendingFile {
public:
    SystemPendingFile(int fd, std::string temporary, std::string path)
        : fd_(fd), temporary_(std::move(temporary)), path_(std::move(path)) {
        platform::guardTemporaryFile(temporary_);
    }
    ~SystemPendingFile() override {
        // Removed while still locked, so no sweep is meanwhile told it is abandoned.
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
        if (fd_ >= 0) ::close(fd_);
        platform::releaseTemporaryFile();
    }
    SystemPendingFile(const SystemPendingFile&) = delete;
    SystemPendingFile& operator=(const SystemPendingFile&) = delete;

    int write(std::string_view content) override {
        if (fd_ < 0) return EBADF;
        return writeFully(fd_, content) ? 0 : errno;
    }

    int commit(bool replace) override {
        if (fd_ < 0) return EBADF;
        if (replace) keepModeAndOwnerOf(path_);
        // On the disk before the rename, so a crash leaves the old file or the whole new one.
        int error = ::fsync(fd_) == 0 ? 0 : errno;
        if (error == 0) {
            if (replace)
                error = ::rename(temporary_.c_str(), path_.c_str()) == 0 ? 0 : errno;
            else
                error = renameWithoutReplacing(temporary_.c_str(), path_.c_str());
        }
        if (error != 0) ::unlink(temporary_.c_str());
        // Closed only now: the lock goes with the descriptor, and while the file has its
        // hidden name a sweep must find it held. After fsync, close has nothing to report.
        ::close(fd_);
        fd_ = -1;
        // Renamed or removed: the destructor has nothing left to remove.
        temporary_.clear();
        platform::releaseTemporaryFile();
        return error;
    }

private:
    // A replaced regular file's permissions and owner carry over; the owner first, since
    // changing it may clear the set-user-ID bits. Without the right to give the file away
    // it keeps at least the group where this user belongs to it, else stays this user's.
    void keepModeAndOwnerOf(const std::string& path) {
        struct stat replaced {};
        if (::stat(path.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) return;
        struct stat mine {};
        if (::fstat(fd_, &mine) == 0 &&
            (mine.st_uid != replaced.st_uid || mine.st_gid != replaced.st_gid)) {
            const bool given = ::fchown(fd_, replaced.st_uid, replaced.st_gid) == 0;
            const bool groupOnly = !given && errno == EPERM &&
                                   ::fchown(fd_, static_cast<uid_t>(-1), replaced.st_gid) == 0;
            (void)groupOnly;
        }
        ::fchmod(fd_, replaced.st_mode & 07777);
    }

    int fd_;
    std::string temporary_;
    std::string path_;
};

// A regular file, a directory, or something else, from what stat says (links followed).
DirectoryEntry::Kind kindOf(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return DirectoryEntry::Kind::File;
    if (S_ISDIR(info.st_mode)) return DirectoryEntry::Kind::Directory;
    return DirectoryEntry::Kind::Other;
}

FileStamp stampOf(const struct stat& info) {
#if defined(__APPLE__)
    const timespec& modified = info.st_mtimespec;
#else
    const timespec& modified = info.st_mtim;
#endif
    return {static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec};
}

// The entry for what is at `path`, whose own link status is `own`: a link to a directory
// is no directory to a walk.
std::optional<DirectoryEntry> entryFor(const std::string& path, const struct stat& own,
                                       std::string name) {
    DirectoryEntry entry{std::move(name), kindOf(own), stampOf(own)};
    if (!S_ISLNK(own.st_mode)) return entry;
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0) return entry;  // a dangling link: Other
    entry.kind = S_ISREG(target.st_mode) ? DirectoryEntry::Kind::File : DirectoryEntry::Kind::Other;
    entry.stamp = stampOf(target);
    return entry;
}

}  // namespace

int SystemFileSystem::listDirectory(const std::string& directory,
                                    std::vector<DirectoryEntry>& entries) const {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return errno;
    const int fd = ::dirfd(listing);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* item = ::readdir(listing);
        if (!item) {
            error = errno;
            break;
        }
        const std::string_view name = item->d_name;
        if (name == "." || name == "..") continue;
        struct stat own {};
        if (::fstatat(fd, item->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        if (auto entry = entryFor(directory + "/" + std::string(name), own, std::string(name)))
            entries.push_back(std::move(*entry));
    }
    ::closedir(listing);
    return error;
}

std::optional<DirectoryEntry> SystemFileSystem::entryAt(const std::string& path) const {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
    return entryFor(path, own, fs::path(path).filename().string());
}

int SystemFileSystem::watchDirectories(bool kernel, int wake,
                                       std::unique_ptr<DirectoryWatcher>& watcher) {
    return platform::makeDirectoryWatcher(kernel, wake, watcher);
}

int SystemFileSystem::createPendingFile(const std::string& path,
                                        std::unique_ptr<PendingFile>& file) {
    platform::handleStopSignals();
    const fs::path target(path);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
#if defined(__linux__)
    // The final name is tried only once the transcript is whole; a name too long for the
    // directory is told now, before anything is sent. Linux counts the limit in bytes; other
    // systems may count characters of another encoding, so there the rename tells.
    const long longest = ::pathconf(directory.c_str(), _PC_NAME_MAX);
    if (longest > 0 && target.filename().string().size() > static_cast<std::size_t>(longest))
        return ENAMETOOLONG;
#endif
    std::string temporary;
    platform::StopSignalsHeld held;  // no moment where the file is made but not yet guarded
    int fd = createHiddenFile(directory, temporary);
    if (fd < 0) return errno;
    file = std::make_unique<SystemPendingFile>(fd, std::move(temporary), path);
    return 0;
}

void SystemFileSystem::removeAbandonedFiles(const std::string& directory) {
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return;
    const int dir = ::dirfd(listing);
    const uid_t me = ::geteuid();
    while (const dirent* item = ::readdir(listing)) {
        const char* name = item->d_name;
        if (!isPartialName(name)) continue;
        // Looked at before it is opened, so no device or pipe of that name is ever opened.
        struct stat seen {};
        if (::fstatat(dir, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_uid != me)
            continue;
        const int fd =
            ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        const bool seenOne = ::fstat(fd, &opened) == 0 && sameFile(opened, seen);
        // The run that made it holds its lock until the file is in place or removed: taken
        // here, that run is gone. The name is removed while the lock is held, and only if it
        // still names the file locked (no run makes a file at a name that is taken, and
        // none renames one it does not hold).
        if (seenOne && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && stillNamed(fd, dir, name))
            ::unlinkat(dir, name, 0);
        ::close(fd);
    }
    ::closedir(listing);
}

int SystemFileSystem::openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

namespace {

FileKind fileKindOf(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return FileKind::Regular;
    if (S_ISDIR(info.st_mode)) return FileKind::Directory;
    if (S_ISFIFO(info.st_mode)) return FileKind::NamedPipe;
    if (S_ISSOCK(info.st_mode)) return FileKind::Socket;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::Device;
    return FileKind::Other;
}

}  // namespace

int SystemFileSystem::openRegularFile(const std::string& path, FileKind& kind) {
    // Looked at first, so no device is opened (opening one may do something) when the name
    // already tells; a socket cannot be opened at all.
    struct stat named {};
    if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
        kind = fileKindOf(named);
        errno = 0;
        return -1;
    }
    // What the name held may have changed since: only the descriptor tells what was opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    kind = fileKindOf(opened);
    if (kind != FileKind::Regular) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    // Reads of a regular file never wait anyway; the flag goes so none is surprised by it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

HandedFile::HandedFile(FileSystem& inner, std::string path)
    : inner_(inner), path_(std::move(path)) {
    FileKind kind = FileKind::Regular;
    fd_ = inner_.openRegularFile(path_, kind);
    if (fd_ < 0 && errno == 0) refused_ = kind;
}

HandedFile::~HandedFile() {
    if (fd_ >= 0) ::close(fd_);
}

int HandedFile::openForReading(const std::string& path) {
    if (path == path_ && fd_ >= 0) return std::exchange(fd_, -1);
    FileKind kind = FileKind::Regular;
    const int fd = inner_.openRegularFile(path, kind);
    if (fd < 0 && errno == 0) errno = kind == FileKind::Directory ? EISDIR : EINVAL;
    return fd;
}

int SystemFileSystem::createSpoolFile(const std::string& directory) {
    std::string path = directory + "/kestrova-input-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return -1;
    ::unlink(path.c_str());  // gone when the descriptor is closed, however that comes
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace kestrova

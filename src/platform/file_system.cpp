#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "platform/descriptors.h"
#include "platform/directory_watcher.h"
#include "platform/stop_signals.h"

namespace kestrova {

namespace fs = std::filesystem;

namespace {

// The hidden name of a file being written: this prefix and the file's own inode number, as
// sixteen lower-case hexadecimal digits. The number is the proof that this program made it:
// no person or other program names a file for itself so, and a copy or a file restored
// from a backup has another number. Made first under this prefix and random letters, then
// renamed to the bound name; that first name proves nothing.
constexpr std::string_view kPartialPrefix = ".kestrova-partial-";
constexpr std::size_t kPartialRandomLength = 12;
constexpr char kPartialLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::size_t kInodeDigits = 16;

std::string boundName(ino_t inode) {
    std::string name(kPartialPrefix);
    const auto number = static_cast<std::uint64_t>(inode);
    for (int shift = static_cast<int>(kInodeDigits - 1) * 4; shift >= 0; shift -= 4)
        name.push_back("0123456789abcdef"[(number >> shift) & 0xf]);
    return name;
}

// The inode number a bound name names; nullopt for any other name.
std::optional<std::uint64_t> inodeNamed(std::string_view name) {
    if (name.size() != kPartialPrefix.size() + kInodeDigits ||
        name.substr(0, kPartialPrefix.size()) != kPartialPrefix)
        return std::nullopt;
    std::uint64_t number = 0;
    for (char c : name.substr(kPartialPrefix.size())) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        number = number << 4 | static_cast<std::uint64_t>(digit);
    }
    return number;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the name `name` in the directory open at `directory` still holds the file open at
// `fd`.
bool stillNamed(int fd, int directory, const char* name) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && opened.st_nlink > 0 &&
           ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named);
}

// Renames `from` to `to` in the directory open at `directory` unless something is at `to`,
// which stays then (EEXIST). The system's own call first; where the file system does not
// take it, a hard link, which fails just as well when the name is taken. Returns 0 or the
// system's error number.
int renameWithoutReplacing(int directory, const char* from, const char* to) {
#if defined(__linux__)
    if (::renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#elif defined(__APPLE__)
    if (::renameatx_np(directory, from, directory, to, RENAME_EXCL) == 0) return 0;
    if (errno != ENOTSUP && errno != EINVAL) return errno;
#endif
    if (::linkat(directory, from, directory, to, 0) != 0) return errno;
    ::unlinkat(directory, from, 0);
    return 0;
}

// Creates a new file in the directory open at `directory`, with the mode an ordinary file
// gets (0666 less the umask), takes its lock and gives it its bound name. Returns the
// descriptor with `hidden` set to the name it has, or -1 with errno set.
int createHiddenFile(int directory, std::string& hidden) {
    std::random_device source;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(kPartialPrefix);
        for (std::size_t i = 0; i < kPartialRandomLength; ++i)
            name.push_back(kPartialLetters[source() % (sizeof kPartialLetters - 1)]);
        const int fd = ::openat(directory, name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return -1;
        }
        // Held until the file is in place or removed, and taken before the file has the
        // name a sweep looks for, so no sweep can take it first. A file system without locks
        // leaves it unlocked, and then no sweep can take the lock either, so none removes
        // it. Never waited for, so nothing can hold up a run whose stop signals are held
        // back; one held already (by whoever found the name first) means another name.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::unlinkat(directory, name.c_str(), 0);
            ::close(fd);
            continue;
        }
        hidden = name;
        // Where the bound name is taken (a number a file system gave out again) or the rename
        // is refused, the file keeps its first name: written all the same, only never taken
        // for one a killed run left.
        struct stat own {};
        if (::fstat(fd, &own) == 0) {
            const std::string bound = boundName(own.st_ino);
            if (renameWithoutReplacing(directory, name.c_str(), bound.c_str()) == 0) hidden = bound;
        }
        return fd;
    }
    return -1;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The folder `name` in the directory open at `directory`, opened without following a link
// there; made first when it is missing and `make` says so. -1 with errno set on failure.
int openFolderIn(int directory, const std::string& name, bool make) {
    int fd = ::openat(directory, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && make) {
        if (::mkdirat(directory, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
        fd = ::openat(directory, name.c_str(), kFolderFlags | O_NOFOLLOW);
    }
    return fd;
}

// The folder `below` (a relative path; empty for `root` itself) in the directory `root`,
// opened one component at a time, each relative to the one before: a link at `root` is
// followed (the user named it), none below it, and no "." or ".." leaves it. With `make`,
// missing folders are made. Returns the descriptor, or -1 with errno set: ELOOP where a
// component is a link, with `link` (when given) set to the part of `below` up to it.
int openFolderBelow(const std::string& root, std::string_view below, bool make, std::string* link) {
    int directory = ::open(root.c_str(), kFolderFlags);
    for (std::size_t start = 0; directory >= 0 && start < below.size();) {
        const std::size_t slash = below.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? below.size() : slash;
        const std::string part(below.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        int next = -1;
        int error = EINVAL;
        if (part != "." && part != "..") {
            next = openFolderIn(directory, part, make);
            error = errno;
        }
        struct stat own {};
        if (next < 0 && ::fstatat(directory, part.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(own.st_mode)) {
            error = ELOOP;
            if (link) *link = std::string(below.substr(0, end));
        }
        ::close(directory);
        directory = next;
        errno = error;
    }
    return directory;
}

// `below` as the folder it is in (empty: the directory itself) and its last name.
std::pair<std::string_view, std::string_view> splitLast(std::string_view below) {
    const std::size_t slash = below.rfind('/');
    if (slash == std::string_view::npos) return {{}, below};
    return {below.substr(0, slash), below.substr(slash + 1)};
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

// A file being written in a folder below the output directory, which stays open, so the
// rename into place and every removal happen in the folder it was made in, whatever is
// renamed or linked meanwhile on the way there.
class SystemPendingFile final : public PendingFile {
public:
    SystemPendingFile(int directory, int fd, std::string hidden, std::string name)
        : directory_(directory), fd_(fd), hidden_(std::move(hidden)), name_(std::move(name)) {
        platform::guardTemporaryFile(directory_, hidden_);
    }
    ~SystemPendingFile() override {
        // Removed while still locked, so no sweep is meanwhile told it is abandoned.
        if (!hidden_.empty()) ::unlinkat(directory_, hidden_.c_str(), 0);
        platform::releaseTemporaryFile();
        if (fd_ >= 0) ::close(fd_);
        ::close(directory_);
    }
    SystemPendingFile(const SystemPendingFile&) = delete;
    SystemPendingFile& operator=(const SystemPendingFile&) = delete;

    int write(std::string_view content) override {
        if (fd_ < 0) return EBADF;
        return writeFully(fd_, content) ? 0 : errno;
    }

    int commit(bool replace) override {
        if (fd_ < 0) return EBADF;
        if (replace) keepModeAndOwnerOfReplaced();
        // On the disk before the rename, so a crash leaves the old file or the whole new one.
        int error = ::fsync(fd_) == 0 ? 0 : errno;
        if (error == 0) {
            // What is at the name is replaced, never written through: a link there is
            // replaced itself.
            if (replace)
                error = ::renameat(directory_, hidden_.c_str(), directory_, name_.c_str()) == 0
                            ? 0
                            : errno;
            else
                error = renameWithoutReplacing(directory_, hidden_.c_str(), name_.c_str());
        }
        if (error != 0) ::unlinkat(directory_, hidden_.c_str(), 0);
        // Closed only now: the lock goes with the descriptor, and while the file has its
        // hidden name a sweep must find it held. After fsync, close has nothing to report.
        ::close(fd_);
        fd_ = -1;
        // Renamed or removed: the destructor has nothing left to remove.
        hidden_.clear();
        platform::releaseTemporaryFile();
        return error;
    }

private:
    // A replaced regular file's permissions and owner carry over; the owner first, since
    // changing it may clear the set-user-ID bits. Without the right to give the file away
    // it keeps at least the group where this user belongs to it, else stays this user's.
    // A link replaced passes on nothing of what it points at.
    void keepModeAndOwnerOfReplaced() {
        struct stat replaced {};
        if (::fstatat(directory_, name_.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(replaced.st_mode))
            return;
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

    int directory_;
    int fd_;
    std::string hidden_;
    std::string name_;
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

bool SystemFileSystem::itemExistsBelow(const std::string& directory,
                                       const std::string& below) const {
    const auto [folder, name] = splitLast(below);
    const int fd = openFolderBelow(directory, folder, false, nullptr);
    if (fd < 0) return false;
    struct stat own {};
    const bool there =
        !name.empty() && ::fstatat(fd, std::string(name).c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(fd);
    return there;
}

int SystemFileSystem::createDirectoriesBelow(const std::string& directory, const std::string& below,
                                             std::string& link) {
    const int fd = openFolderBelow(directory, below, true, &link);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

int SystemFileSystem::createPendingFile(const std::string& directory, const std::string& below,
                                        std::unique_ptr<PendingFile>& file) {
    platform::handleStopSignals();
    const auto [folder, last] = splitLast(below);
    const std::string name(last);
    if (name.empty() || name == "." || name == "..") return EINVAL;
    const int fd = openFolderBelow(directory, folder, false, nullptr);
    if (fd < 0) return errno;
#if defined(__linux__)
    // The final name is tried only once the transcript is whole; a name too long for the
    // directory is told now, before anything is sent. Linux counts the limit in bytes; other
    // systems may count characters of another encoding, so there the rename tells.
    const long longest = ::fpathconf(fd, _PC_NAME_MAX);
    if (longest > 0 && name.size() > static_cast<std::size_t>(longest)) {
        ::close(fd);
        return ENAMETOOLONG;
    }
#endif
    std::string hidden;
    platform::StopSignalsHeld held;  // no moment where the file is made but not yet guarded
    const int made = createHiddenFile(fd, hidden);
    if (made < 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    file = std::make_unique<SystemPendingFile>(fd, made, std::move(hidden), name);
    return 0;
}

void SystemFileSystem::removeAbandonedFiles(const std::string& directory,
                                            const std::string& below) {
    const int fd = openFolderBelow(directory, below, false, nullptr);
    if (fd < 0) return;
    struct stat folder {};
    DIR* listing = ::fstat(fd, &folder) == 0 ? ::fdopendir(fd) : nullptr;
    if (!listing) {
        ::close(fd);
        return;
    }
    const uid_t me = ::geteuid();
    while (const dirent* item = ::readdir(listing)) {
        const char* name = item->d_name;
        const auto inode = inodeNamed(name);
        if (!inode) continue;
        // The proof that this program made it: a regular file of this user's, on this
        // folder's file system, whose name holds its own inode number. Looked at before it
        // is opened, so no device or pipe of that name is ever opened.
        struct stat seen {};
        if (::fstatat(fd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
            seen.st_uid != me || seen.st_dev != folder.st_dev ||
            static_cast<std::uint64_t>(seen.st_ino) != *inode)
            continue;
        const int file =
            ::openat(fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0) continue;
        struct stat opened {};
        const bool seenOne = ::fstat(file, &opened) == 0 && sameFile(opened, seen);
        // The run that made it holds its lock until the file is in place or removed: taken
        // here, that run is gone. The name is removed while the lock is held, and only if it
        // still names the file locked (no run makes a file at a name that is taken, and
        // none renames one it does not hold).
        if (seenOne && ::flock(file, LOCK_EX | LOCK_NB) == 0 && stillNamed(file, fd, name))
            ::unlinkat(fd, name, 0);
        ::close(file);
    }
    ::closedir(listing);  // and the folder's descriptor with it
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

std::optional<std::uint64_t> SystemFileSystem::availableBytes(const std::string& path) const {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    // Blocks an unprivileged process may take, not those kept back for root.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace kestrova

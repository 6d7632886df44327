#include "platform/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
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

// Creates a new file ".<name>.XXXXXX" in `directory`, the X's random, as mkstemp would; but
// with the mode an ordinary file gets (0666 less the umask), not mkstemp's 0600. Returns
// the descriptor, or -1 with `temporary` empty.
int createHiddenFile(const fs::path& directory, const std::string& name, std::string& temporary) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 6; ++i) suffix.push_back(kLetters[source() % (sizeof kLetters - 1)]);
        temporary = (directory / ("." + name + "." + suffix)).string();
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST && errno != EINTR) break;
    }
    temporary.clear();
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
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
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
        if (::close(fd_) != 0 && error == 0) error = errno;
        fd_ = -1;
        if (error == 0) {
            if (replace)
                error = ::rename(temporary_.c_str(), path_.c_str()) == 0 ? 0 : errno;
            else
                error = renameWithoutReplacing(temporary_.c_str(), path_.c_str());
        }
        if (error != 0) ::unlink(temporary_.c_str());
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

constexpr std::size_t kSuffixLength = 6;

// The name a pending file for `name` has: "." + name + "." + six letters or digits.
std::optional<std::string_view> pendingFileTarget(std::string_view hidden) {
    if (hidden.size() < 2 + 1 + kSuffixLength || hidden.front() != '.') return std::nullopt;
    const std::string_view suffix = hidden.substr(hidden.size() - kSuffixLength);
    for (char c : suffix)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return std::nullopt;
    if (hidden[hidden.size() - kSuffixLength - 1] != '.') return std::nullopt;
    return hidden.substr(1, hidden.size() - kSuffixLength - 2);
}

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
    std::string temporary;
    platform::StopSignalsHeld held;  // no moment where the file is made but not yet guarded
    int fd = createHiddenFile(directory, target.filename().string(), temporary);
    if (fd < 0) return errno;
    file = std::make_unique<SystemPendingFile>(fd, std::move(temporary), path);
    return 0;
}

void SystemFileSystem::removeStaleTemporaries(const std::string& directory,
                                              const std::function<bool(std::string_view)>& ours) {
    constexpr std::time_t kStaleAfter = 60;
    const std::time_t now = std::time(nullptr);
    std::error_code error;
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const auto target = pendingFileTarget(name);
        if (!target || !ours(*target)) continue;
        const std::string path = entry->path().string();
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (now - info.st_mtime > kStaleAfter) ::unlink(path.c_str());
    }
}

int SystemFileSystem::openForReading(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "platform/descriptors.h"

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

bool SystemFileSystem::createDirectories(const std::string& path) {
    std::error_code error;
    fs::create_directories(path, error);
    return fs::is_directory(path, error);
}

int SystemFileSystem::writeFileAtomically(const std::string& path, std::string_view content) {
    const fs::path target(path);
    const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temporary;
    int fd = createHiddenFile(directory, target.filename().string(), temporary);
    if (fd < 0) return errno;
    // On the disk before the rename, so a crash leaves the old file or the whole new one.
    int error = writeFully(fd, content) && ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) == 0) return 0;
    if (error == 0) error = errno;
    ::unlink(temporary.c_str());
    return error != 0 ? error : EIO;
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

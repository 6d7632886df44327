// The file services of a platform on the real file system.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/context.h"

namespace kestrova {

namespace fs = std::filesystem;

std::optional<std::string> Platform::readSymlink(const std::string& path) const {
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

std::optional<std::string> Platform::resolveSymlinks(const std::string& path) const {
    // Given a null buffer, realpath allocates the result with malloc, hence std::free as the
    // deleter. It fails, giving nullopt, when a part of the path does not exist.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

bool Platform::isWritableDirectory(const std::string& path) const {
    std::error_code error;
    return fs::is_directory(path, error) && ::access(path.c_str(), W_OK) == 0;
}

bool Platform::itemExists(const std::string& path) const {
    std::error_code error;
    // Looks at the link itself, so a dangling one exists; a failed status gives false.
    return fs::exists(fs::symlink_status(path, error));
}

bool Platform::removeItem(const std::string& path) {
    std::error_code error;
    // A missing path sets no error and counts as removed, while a directory with entries fails. A
    // link goes, not its target.
    fs::remove(path, error);
    return !error;
}

bool Platform::createSymlink(const std::string& path, const std::string& target) {
    std::error_code error;
    // The standard call takes the target first, the reverse of this method's order.
    fs::create_symlink(target, path, error);
    return !error;
}

}  // namespace kestrova

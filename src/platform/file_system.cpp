#include "platform/file_system.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kestrova {

namespace fs = std::filesystem;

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

}  // namespace kestrova

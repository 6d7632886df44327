#include "support/test_context.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "commands/commands.h"
#include "platform/app_launcher.h"

namespace kestrova::testing {

std::string TestStreams::readAll() {
    std::string rest = stdin_.substr(std::min(stdinRead_, stdin_.size()));
    stdinRead_ = stdin_.size();
    return rest;
}

std::optional<std::string> TestStreams::readLine() {
    if (stdinRead_ >= stdin_.size()) return std::nullopt;
    std::size_t end = stdin_.find('\n', stdinRead_);
    std::string line = stdin_.substr(stdinRead_, end == std::string::npos ? end : end - stdinRead_);
    stdinRead_ = end == std::string::npos ? stdin_.size() : end + 1;
    return line;
}

int TestStreams::inputDescriptor() {
    if (stdinDescriptor >= 0) return stdinDescriptor;
    if (ownInput_ >= 0) ::close(ownInput_);
    std::FILE* file = std::tmpfile();
    ownInput_ = ::dup(::fileno(file));
    std::fclose(file);
    const std::string rest = readAll();
    if (::write(ownInput_, rest.data(), rest.size()) != static_cast<ssize_t>(rest.size()) ||
        ::lseek(ownInput_, 0, SEEK_SET) != 0)
        throw std::runtime_error("test standard input could not be written");
    return ownInput_;
}

TestStreams::~TestStreams() {
    if (ownInput_ >= 0) ::close(ownInput_);
}

bool TestStreams::isTerminal(StandardStream stream) const {
    switch (stream) {
        case StandardStream::Input:
            return stdinTerminal;
        case StandardStream::Output:
            return stdoutTerminal;
        case StandardStream::Error:
            return stderrTerminal;
    }
    return false;
}

std::string TestClock::timeOfDay() const {
    const auto whole = static_cast<long>(seconds) % 86400;
    char text[16];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                  whole % 60);
    return text;
}

TestPlatform::TestPlatform(std::string root)
    : home(root + "/home"),
      applicationSupport(root + "/home/support"),
      temporary(root + "/tmp"),
      executable(root + "/bin/kestrova"),
      candidates{root + "/usr-local-bin", root + "/home/.local/bin"},
      uid(static_cast<std::uint32_t>(::getuid())) {
    std::filesystem::create_directories(applicationSupport);
    std::filesystem::create_directories(temporary);
}

int TestPlatform::launchApp(const std::optional<std::string>& bundlePath,
                            std::string_view bundleIdentifier) {
    launches.push_back({std::string(platform::kSystemLauncher),
                        platform::openArguments(bundlePath, bundleIdentifier)});
    return onLaunch ? onLaunch(launches.back()) : 0;
}

std::string TestFileSystem::resolved(const std::string& path) const {
    if (path.empty() || path.front() == '/' || workingDirectory.empty()) return path;
    return workingDirectory + "/" + path;
}

std::optional<std::string> TestFileSystem::readSymlink(const std::string& path) const {
    return SystemFileSystem::readSymlink(resolved(path));
}
std::optional<std::string> TestFileSystem::resolveSymlinks(const std::string& path) const {
    return SystemFileSystem::resolveSymlinks(resolved(path));
}
bool TestFileSystem::isWritableDirectory(const std::string& path) const {
    return SystemFileSystem::isWritableDirectory(resolved(path));
}
bool TestFileSystem::itemExists(const std::string& path) const {
    return SystemFileSystem::itemExists(resolved(path));
}
bool TestFileSystem::removeItem(const std::string& path) {
    if (refuseRemoval.count(path) != 0) return false;
    return SystemFileSystem::removeItem(resolved(path));
}
bool TestFileSystem::createSymlink(const std::string& path, const std::string& target) {
    return SystemFileSystem::createSymlink(resolved(path), target);
}
std::optional<std::uint32_t> TestFileSystem::ownerID(const std::string& path) const {
    return SystemFileSystem::ownerID(resolved(path));
}
int TestFileSystem::createDirectories(const std::string& path) {
    return SystemFileSystem::createDirectories(resolved(path));
}
bool TestFileSystem::itemExistsBelow(const std::string& directory, const std::string& below) const {
    return SystemFileSystem::itemExistsBelow(resolved(directory), below);
}
int TestFileSystem::createDirectoriesBelow(const std::string& directory, const std::string& below,
                                           std::string& link) {
    return SystemFileSystem::createDirectoriesBelow(resolved(directory), below, link);
}
void TestFileSystem::removeAbandonedFiles(const std::string& directory, const std::string& below) {
    SystemFileSystem::removeAbandonedFiles(resolved(directory), below);
}
std::optional<DirectoryEntry> TestFileSystem::entryAt(const std::string& path) const {
    return SystemFileSystem::entryAt(resolved(path));
}
int TestFileSystem::openForReading(const std::string& path) {
    return SystemFileSystem::openForReading(resolved(path));
}
int TestFileSystem::openRegularFile(const std::string& path, FileKind& kind) {
    return SystemFileSystem::openRegularFile(resolved(path), kind);
}
int TestFileSystem::createSpoolFile(const std::string& directory) {
    return SystemFileSystem::createSpoolFile(resolved(directory));
}
std::optional<std::uint64_t> TestFileSystem::availableBytes(const std::string& path) const {
    if (freeSpace) return freeSpace;
    return SystemFileSystem::availableBytes(resolved(path));
}

int TestFileSystem::createPendingFile(const std::string& directory, const std::string& below,
                                      std::unique_ptr<PendingFile>& file) {
    const std::string folder =
        std::filesystem::path(directory + "/" + below).parent_path().string();
    if (auto refused = refuseNewFilesIn.find(folder); refused != refuseNewFilesIn.end())
        return refused->second;
    return SystemFileSystem::createPendingFile(resolved(directory), below, file);
}

int TestFileSystem::listDirectory(const std::string& directory,
                                  std::vector<DirectoryEntry>& entries) const {
    if (auto refused = refuseListing.find(directory); refused != refuseListing.end())
        return refused->second;
    return SystemFileSystem::listDirectory(resolved(directory), entries);
}

int TestFileSystem::watchDirectories(bool kernel, int, std::unique_ptr<DirectoryWatcher>& watcher) {
    if (kernel && refuseKernelWatcher != 0) return refuseKernelWatcher;
    watching.kernel = kernel;
    watcher = std::make_unique<FakeWatcher>(watching, clock_, stops_);
    return 0;
}

TestContext::TestContext() : platform(root.path()) {
    files.workingDirectory = root.path();
    platform.startDirectory = root.path();
}

void TestStreams::interrupt(int signal) {
    if (!interruptBytes.empty()) writeErr(interruptBytes);
    throw Interrupted{signal};
}

RunResult TestContext::run(const std::vector<std::string>& args) {
    io.stdout_.clear();
    io.stderr_.clear();
    io.errWrites_.clear();
    endedBySignal.reset();
    stops.signal = 0;
    int status = 0;
    try {
        status = kestrova::run(args, context);
    } catch (const Interrupted& interrupted) {
        endedBySignal = interrupted.signal;
        status = 128 + interrupted.signal;
    }
    return {status, io.stdout_, io.stderr_};
}

RunResult TestContext::run(const std::vector<std::string>& args, const FakeApp& app) {
    std::vector<std::string> withSocket = args;
    withSocket.push_back("--socket");
    withSocket.push_back(app.socketPath());
    return run(withSocket);
}

}  // namespace kestrova::testing

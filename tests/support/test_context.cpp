#include "support/test_context.h"

#include <filesystem>

#include "cli/root_command.h"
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

TestPlatform::TestPlatform(std::string root)
    : home(root + "/home"),
      applicationSupport(root + "/home/support"),
      executable(root + "/bin/kestrova"),
      candidates{root + "/usr-local-bin", root + "/home/.local/bin"} {
    std::filesystem::create_directories(applicationSupport);
}

int TestPlatform::launchApp(const std::optional<std::string>& bundlePath,
                            std::string_view bundleIdentifier) {
    launches.push_back({std::string(platform::kSystemLauncher),
                        platform::openArguments(bundlePath, bundleIdentifier)});
    return onLaunch ? onLaunch(launches.back()) : 0;
}

bool TestFileSystem::removeItem(const std::string& path) {
    if (refuseRemoval.count(path) != 0) return false;
    return SystemFileSystem::removeItem(path);
}

TestContext::TestContext() : platform(root.path()) {}

RunResult TestContext::run(const std::vector<std::string>& args) {
    io.stdout_.clear();
    io.stderr_.clear();
    io.errWrites_.clear();
    int status = kestrova::run(args, context);
    return {status, io.stdout_, io.stderr_};
}

RunResult TestContext::run(const std::vector<std::string>& args, const FakeApp& app) {
    std::vector<std::string> withSocket = args;
    withSocket.push_back("--socket");
    withSocket.push_back(app.socketPath());
    return run(withSocket);
}

}  // namespace kestrova::testing

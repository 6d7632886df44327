#include "platform/system_context.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "platform/app_launcher.h"
#include "platform/descriptors.h"
#include "platform/stop_signals.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <pwd.h>
#endif

extern char** environ;

namespace kestrova {

namespace {

constexpr std::size_t kOutputBufferLimit = 64 * 1024;

int descriptor(StandardStream stream) {
    switch (stream) {
        case StandardStream::Input:
            return STDIN_FILENO;
        case StandardStream::Output:
            return STDOUT_FILENO;
        case StandardStream::Error:
            return STDERR_FILENO;
    }
    return -1;
}

std::optional<std::string> absoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return std::string(value);
}

#if defined(__APPLE__)

// The home directory of `uid` from the system's accounts, which on macOS live in
// Directory Services rather than /etc/passwd. HOME is set for every login anyway; this
// is only the fallback.
std::optional<std::string> accountHomeDirectory(uid_t uid) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0')
        return std::nullopt;
    return std::string(found->pw_dir);
}

#else

// The home directory of `uid` from /etc/passwd. The tool is linked statically on Linux,
// where the name-service functions of the C library cannot be used, and HOME is set for
// every login anyway; this is only the fallback.
std::optional<std::string> accountHomeDirectory(uid_t uid) {
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line)) {
        // name:password:uid:gid:gecos:home:shell
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos;
             start = colon + 1)
            fields.push_back(line.substr(start, colon - start));
        fields.push_back(line.substr(start));
        if (fields.size() >= 6 && fields[2] == std::to_string(uid) && !fields[5].empty())
            return fields[5];
    }
    return std::nullopt;
}

#endif

}  // namespace

void reportOutOfMemoryOnTerminate() {
    static const std::terminate_handler previous = std::set_terminate([] {
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::bad_alloc&) {
                constexpr std::string_view message = "error: Out of memory\n";
                writeFully(STDERR_FILENO, message);
                std::_Exit(1);
            } catch (...) {
            }
        }
        previous();
    });
}

SystemStreams::SystemStreams() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

SystemStreams::~SystemStreams() {
    try {
        flush();
    } catch (const OutputError&) {
        // Nothing is left to tell it to; the run that wrote it has reported already.
    }
}

void SystemStreams::writeOut(std::string_view bytes) {
    if (pending_.size() + bytes.size() < kOutputBufferLimit) {
        pending_.append(bytes);
        return;
    }
    flush();
    // Long text goes out from where it is, not through the buffer.
    if (bytes.size() < kOutputBufferLimit) {
        pending_.append(bytes);
        return;
    }
    const bool written = writeFully(STDOUT_FILENO, bytes);
    const int error = errno;
    if (!written) throw OutputError(error == 0 ? EIO : error);
}

void SystemStreams::writeErr(std::string_view bytes) {
    writeFully(STDERR_FILENO, bytes);
}

void SystemStreams::setInterruptBytes(std::string bytes) {
    if (!bytes.empty()) platform::handleStopSignals();
    platform::setInterruptBytes(bytes);
}

void SystemStreams::flush() {
    if (pending_.empty()) return;
    const bool written = writeFully(STDOUT_FILENO, pending_);
    const int error = errno;
    pending_.clear();
    if (!written) throw OutputError(error == 0 ? EIO : error);
}

std::string SystemStreams::readAll() {
    std::string data;
    char buffer[65536];
    for (;;) {
        const ssize_t n = readSome(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0) throw InputError(errno);
        if (n == 0) return data;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<std::string> SystemStreams::readLine() {
    // One byte at a time, so nothing after the line is taken from standard input.
    std::string line;
    char c = 0;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
        if (c == '\n') return line;
        line.push_back(c);
    }
}

int SystemStreams::inputDescriptor() {
    return STDIN_FILENO;
}

bool SystemStreams::isTerminal(StandardStream stream) const {
    // Asked before every write; a descriptor does not change what it is during a run.
    std::optional<bool>& known = terminal_[static_cast<int>(stream)];
    if (!known) known = ::isatty(descriptor(stream)) == 1;
    return *known;
}

std::optional<std::size_t> SystemStreams::terminalColumns(StandardStream stream) const {
    winsize size{};
    if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return std::nullopt;
    return size.ws_col;
}

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string SystemClock::timeOfDay() const {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[16] = "";
    if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void SystemClock::sleepMicros(std::int64_t micros) {
    if (micros <= 0) return;
    timespec left{static_cast<time_t>(micros / 1'000'000),
                  static_cast<long>((micros % 1'000'000) * 1000)};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::string SystemPlatform::homeDirectory() const {
    if (auto home = absoluteEnvironmentPath("HOME")) return *home;
    if (auto home = accountHomeDirectory(::getuid())) return *home;
    return "/";
}

std::string SystemPlatform::applicationSupportDirectory() const {
#if defined(__APPLE__)
    return homeDirectory() + "/Library/Application Support";
#else
    if (auto data = absoluteEnvironmentPath("XDG_DATA_HOME")) return *data;
    return homeDirectory() + "/.local/share";
#endif
}

std::optional<std::string> SystemPlatform::executablePath() const {
#if defined(__APPLE__)
    std::uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);  // learns the size it needs
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return std::nullopt;
    return std::string(buffer.c_str());
#else
    std::string buffer(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
#endif
}

std::optional<std::string> SystemPlatform::environmentVariable(std::string_view name) const {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> SystemPlatform::installDirCandidates() const {
#if defined(__APPLE__)
    return {"/usr/local/bin", "/opt/homebrew/bin"};
#else
    return {"/usr/local/bin", homeDirectory() + "/.local/bin"};
#endif
}

std::uint32_t SystemPlatform::userID() const {
    return static_cast<std::uint32_t>(::getuid());
}

SystemPlatform::SystemPlatform() {
    std::error_code error;
    const std::filesystem::path here = std::filesystem::current_path(error);
    if (!error) workingDirectory_ = here.string();
}

std::string SystemPlatform::temporaryDirectory() const {
    return absoluteEnvironmentPath("TMPDIR").value_or("/tmp");
}

#if defined(__APPLE__)

int SystemPlatform::launchApp(const std::optional<std::string>& bundlePath,
                              std::string_view bundleIdentifier) {
    const std::string program(platform::kSystemLauncher);
    std::vector<std::string> args = platform::openArguments(bundlePath, bundleIdentifier);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        rc != 0)
        throw std::system_error(rc, std::generic_category(), "Could not run " + program);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#else

// No system launcher knows the app here: a bundle is started by running its executable,
// and an app named only by its identifier cannot be found.
int SystemPlatform::launchApp(const std::optional<std::string>& bundlePath, std::string_view) {
    if (!bundlePath) return 1;
    std::optional<BundleInfo> info = bundleInfo(*bundlePath);
    if (!info || info->executable.empty() || info->executable.find('/') != std::string::npos ||
        info->executable == "..")
        return 1;
    return platform::startDetached(*bundlePath + "/Contents/MacOS/" + info->executable) ? 0 : 1;
}

#endif

int SystemStopRequests::keep() {
    return platform::keepStopSignals();
}

int SystemStopRequests::requested() const {
    return platform::keptStopSignal();
}

void SystemStopRequests::setStopNote(const std::string& note) {
    platform::setStopNote(note);
}

}  // namespace kestrova

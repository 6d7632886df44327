// Sockets at paths too long for an address, reached without touching what the rest of the
// process sees.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/unix_socket.h"
#include "support/latch.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using testing::TempDir;

std::string workingDirectory() {
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) != nullptr ? here : "(unknown)";
}

// A directory whose socket path, `name` in it, is `length` bytes.
std::string longDirectory(const TempDir& dir, std::size_t length, const std::string& name) {
    std::string directory = dir.path() + "/";
    directory += std::string(length - directory.size() - 1 - name.size(), 'd');
    std::filesystem::create_directories(directory);
    return directory;
}

// A connect that waits (the listener's queue is full) is a moment as long as the test
// likes: all along it, the process's working directory stays where it was, so a relative
// path another thread opens meanwhile resolves as it would without the connect.
TEST(UnixSocket, ALongPathIsConnectedWithoutChangingTheWorkingDirectory) {
    TempDir dir;
    const std::string path = longDirectory(dir, 150, "control.sock") + "/control.sock";
    const int listener = platform::createStreamSocket();
    ASSERT_TRUE(platform::bindUnixSocket(listener, path)) << std::strerror(errno);
    ASSERT_EQ(::listen(listener, 0), 0);
    // A queue of no length still takes one connection; the next waits for it to be taken.
    const int queued = platform::createStreamSocket();
    ASSERT_TRUE(platform::connectUnixSocket(queued, path)) << std::strerror(errno);

    const std::string before = workingDirectory();
    testing::Latch connecting;
    std::atomic<bool> connected{false};
    std::atomic<int> failure{0};
    const int waiting = platform::createStreamSocket();
    std::thread connector([&] {
        connecting.open();
        connected = platform::connectUnixSocket(waiting, path);
        if (!connected) failure = errno;
    });
    ASSERT_TRUE(connecting.wait());
    std::string seen = before;
    for (int i = 0; i < 200 && seen == before && !connected; ++i) {
        seen = workingDirectory();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(seen, before) << "the working directory changed during the connect";
    EXPECT_FALSE(connected) << "the connect did not wait for the queue";

    const int first = ::accept(listener, nullptr, nullptr);  // makes room in the queue
    connector.join();
    for (int fd : {first, waiting, queued, listener}) ::close(fd);
    // Where a full queue refuses at once (BSD kernels), there was no moment to look in.
    if (failure == ECONNREFUSED) GTEST_SKIP() << "a full queue refuses rather than waits here";
    EXPECT_TRUE(connected) << std::strerror(failure);
    EXPECT_EQ(workingDirectory(), before);
}

// A relative path starts at the working directory, however long it is.
TEST(UnixSocket, ALongRelativePathStartsAtTheWorkingDirectory) {
    TempDir dir;
    const std::string absolute = longDirectory(dir, 150, "control.sock") + "/control.sock";
    const std::string path = std::filesystem::relative(absolute, workingDirectory()).string();
    ASSERT_GE(path.size(), sizeof(sockaddr_un{}.sun_path)) << path;
    ASSERT_NE(path.front(), '/');

    const int listener = platform::createStreamSocket();
    ASSERT_TRUE(platform::bindUnixSocket(listener, path)) << std::strerror(errno);
    EXPECT_TRUE(std::filesystem::is_socket(absolute));
    ASSERT_EQ(::listen(listener, 1), 0);
    const int client = platform::createStreamSocket();
    EXPECT_TRUE(platform::connectUnixSocket(client, path)) << std::strerror(errno);
    ::close(client);
    ::close(listener);
}

}  // namespace
}  // namespace kestrova

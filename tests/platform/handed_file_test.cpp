#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/file_system.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

std::string readWhole(int fd) {
    std::string content;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

// What a run reads is the file looked at before it began: a pipe put at the name since is
// neither read nor waited on, and no other pipe is either.
TEST(HandedFile, GivesTheRunTheFileOpenedBeforeItAndWaitsOnNone) {
    testing::TempDir place;
    const std::string memo = place.file("memo.m4a");
    std::ofstream(memo) << "the audio looked at";
    SystemFileSystem system;
    HandedFile handed(system, memo);
    EXPECT_FALSE(handed.refused());

    // Swapped for a named pipe nobody writes to, whose open would wait for a writer.
    ASSERT_EQ(std::rename(memo.c_str(), place.file("moved").c_str()), 0);
    ASSERT_EQ(::mkfifo(memo.c_str(), 0600), 0);
    const int fd = handed.openForReading(memo);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(readWhole(fd), "the audio looked at");
    ::close(fd);
    // Once handed over, the name is opened afresh, and the pipe is refused without a wait.
    errno = 0;
    EXPECT_EQ(handed.openForReading(memo), -1);
    EXPECT_EQ(errno, EINVAL);

    HandedFile pipe(system, memo);
    EXPECT_EQ(pipe.refused(), FileKind::NamedPipe);
    HandedFile missing(system, place.file("none"));
    EXPECT_FALSE(missing.refused());
    errno = 0;
    EXPECT_EQ(missing.openForReading(place.file("none")), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace kestrova

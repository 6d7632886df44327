// Output the tool cannot deliver, and memory it cannot have: what only a process shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "support/fake_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

const std::string kTool = KESTROVA_BINARY;

// The tool run by a shell that first applies `redirection` (or a limit) to it.
ProcessResult runShaped(const std::string& shaping, const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs{"-c", shaping + " exec \"$0\" \"$@\"", kTool};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runProcess("/bin/sh", shellArgs);
}

TEST(Output, AStandardOutputThatRefusesIsAnErrorNotALoss) {
    TempDir dir;
    std::ofstream(dir.file("a.wav"), std::ios::binary) << "RIFF";
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions").reply(200, "The transcript.");
    const std::vector<std::string> transcribe{"transcribe", dir.file("a.wav"), "-q", "--socket",
                                              app.socketPath()};
    struct Row {
        const char* name;
        std::string shaping;
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {"a full disk",
         "exec >/dev/full;",
         {"--version"},
         "error: Could not write the output: No space left on device\n"},
        {"a transcript to a full disk", "exec >/dev/full;", transcribe,
         "error: Could not write the output: No space left on device\n"},
        {"a closed descriptor",
         "exec >&-;",
         {"--version"},
         "error: Could not write the output: Bad file descriptor\n"},
        {"a transcript to a closed descriptor", "exec >&-;", transcribe,
         "error: Could not write the output: Bad file descriptor\n"},
    };
    for (const auto& row : rows) {
        if (row.shaping.find("/dev/full") != std::string::npos && ::access("/dev/full", W_OK) != 0)
            continue;  // a system without one
        auto result = runShaped(row.shaping, row.args);
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(result.status, 1) << row.name;
    }
}

// A standard input whose reads fail (here a directory) is no empty or shorter input.
TEST(Input, AStandardInputThatFailsIsAnErrorNotAnEnd) {
    FakeApp app;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"clean", "--socket", app.socketPath()},
          std::vector<std::string>{"transcribe", "-", "-q", "--socket", app.socketPath()}}) {
        auto result = runShaped("exec </;", args);
        EXPECT_EQ(result.err, "error: Could not read standard input: Is a directory\n") << args[0];
        EXPECT_EQ(result.status, 1) << args[0];
    }
    EXPECT_TRUE(app.requests().empty());
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROVA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTROVA_ASAN 1
#endif

TEST(Output, RunningOutOfMemoryIsAnErrorNotAnAbort) {
#if defined(KESTROVA_ASAN)
    GTEST_SKIP() << "AddressSanitizer needs more address space than any cap would leave";
#else
    // A transcript within its limit, announced so the body is made room for at once: more
    // than a process capped at 128 MiB of address space can have.
    TempDir dir;
    std::ofstream(dir.file("a.wav"), std::ios::binary) << "RIFF";
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions")
        .raw("HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\nHello");
    auto result = runShaped("ulimit -v 131072;",
                            {"transcribe", dir.file("a.wav"), "-q", "--socket", app.socketPath()});
    EXPECT_EQ(result.err, "error: Out of memory\n");
    EXPECT_EQ(result.status, 1);
#endif
}

}  // namespace
}  // namespace kestrova::testing

// Whole command lines through the entry point, in process. The input is NUL-separated:
// the first piece is standard input, every later piece one argument. No app is
// listening (the default socket does not exist), the clock never sleeps and launches
// are only recorded, so no command may wait. What runs until it is stopped (`listen
// --follow`, `transcribe --watch`, both waiting for the app) is stopped as by SIGTERM once
// the test clock has gone kStopAfter seconds. Every run must end in a known exit status
// with the report that belongs to it.
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "commands/commands.h"
#include "support/temp_dir.h"
#include "support/test_context.h"

using namespace kestrova;

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Whether any line of `text` starts with `prefix`.
bool anyLineStartsWith(std::string_view text, std::string_view prefix) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (startsWith(text.substr(pos), prefix)) return true;
        std::size_t next = text.find('\n', pos);
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return false;
}

// The last write to standard error when it is a whole report: "error: " + message + "\n".
// A message may span lines ("Could not write ... Run:\n  sudo ln ..."), so the report is
// told by its write, not by its last line. Empty when the last write is anything else.
std::string_view lastReport(const std::vector<std::string>& writes) {
    if (writes.empty()) return {};
    std::string_view last = writes.back();
    if (!startsWith(last, "error: ") || last.back() != '\n') return {};
    return last;
}

// Test-clock seconds after which a run that has not ended is asked to stop: long enough for
// the commands that wait a while by design (20 s for the app to start) to end on their own.
constexpr double kStopAfter = 300;

// An empty directory of our own. Relative paths in arguments land in it, and so does each
// run's own directory (temporary directories are made under TMPDIR), so `..`, the one way
// up that a piece without a slash has, leads from there only into the sandbox.
const testing::TempDir& sandbox() {
    static testing::TempDir directory;
    return directory;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::chdir(sandbox().path().c_str()) != 0 ||
        ::setenv("TMPDIR", sandbox().path().c_str(), 1) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    for (std::size_t pos = 0;;) {
        std::size_t end = input.find('\0', pos);
        pieces.emplace_back(input.substr(pos, end == std::string_view::npos ? end : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    // Absolute and nested paths would reach the machine's own files and sockets; a line
    // feed in an argument would let an echoed word pass for a report of its own.
    for (std::size_t i = 1; i < pieces.size(); ++i)
        if (pieces[i].find_first_of("/\n") != std::string::npos) return -1;

    testing::TestContext t;
    FUZZ_REQUIRE(t.root.path().rfind(sandbox().path() + "/", 0) == 0);
    t.io.stdin_ = pieces.front();
    // The stop, for a follow that sleeps between tries and a watch that waits on its watcher.
    const double start = t.clock.seconds;
    t.clock.onSleep = [&](std::size_t) {
        if (t.clock.seconds - start >= kStopAfter) t.stops.signal = SIGTERM;
    };
    t.files.watching.steps.push_back({kStopAfter, {}, {}, SIGTERM});
    std::vector<std::string> args(pieces.begin() + 1, pieces.end());
    testing::RunResult result = t.run(args);

    switch (result.status) {
        case 0:
            // Success reports no failure.
            FUZZ_REQUIRE(!anyLineStartsWith(result.err, "error: "));
            FUZZ_REQUIRE(!anyLineStartsWith(result.err, "Error: "));
            break;
        case 1:
            // An ordinary failure is reported last by the boundary; never an escaped exception.
            FUZZ_REQUIRE(!lastReport(t.io.errWrites_).empty());
            FUZZ_REQUIRE(!anyLineStartsWith(result.err, "Error: "));
            break;
        case 2:
            FUZZ_REQUIRE(startsWith(lastReport(t.io.errWrites_),
                                    "error: Kestrova is not running (no control socket at "));
            FUZZ_REQUIRE(!anyLineStartsWith(result.err, "Error: "));
            break;
        case 128 + SIGTERM:
            // Only the stop asked for here ends a run so (a watch may have reported failed
            // files on its way).
            FUZZ_REQUIRE(t.stops.signal == SIGTERM);
            FUZZ_REQUIRE(!anyLineStartsWith(result.err, "Error: "));
            break;
        case 64:
            // A usage error is reported before any work, so nothing else was printed.
            FUZZ_REQUIRE(startsWith(result.err, "Error: "));
            FUZZ_REQUIRE(result.out.empty());
            break;
        default:
            // 3 needs an app that answers 403, and none listens here.
            FUZZ_REQUIRE(false);
    }
    return 0;
}

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <new>

#include "cli/error_boundary.h"
#include "cli/global_options.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::TestContext;

TEST(ErrorBoundary, WritesOneErrorLineAndReturnsItsStatus) {
    TestContext t;
    int status = runReportingErrors(t.context, [] { throw CLIError("x", 2); });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(t.io.stdout_, "");
    ASSERT_EQ(t.io.errWrites_.size(), 1u);
    EXPECT_EQ(t.io.errWrites_[0], "error: x\n");
    EXPECT_EQ(runReportingErrors(t.context, [] {}), 0);
}

// Another front end takes the failure as a value, in parts, and words it its own way; the
// command line says the same value as it always has.
TEST(ErrorBoundary, HandsBackTheFailureAsAValueThatPrintsAsTheCommandLineSaysIt) {
    TestContext t;
    const auto away = runCatchingFailure(
        [] { throw ClientError(ClientError::Kind::NotRunning, "no control socket at /s"); });
    ASSERT_TRUE(away);
    EXPECT_EQ(away->kind, Failure::Kind::Error);
    EXPECT_EQ(away->status, 2);
    EXPECT_EQ(away->wording.text(), "Kestrova is not running (no control socket at /s)");
    ASSERT_TRUE(away->repair);
    EXPECT_EQ(away->repair->command, "kestrova app start");
    EXPECT_EQ(t.io.stderr_, "");
    EXPECT_EQ(reportFailure(t.context, *away), 2);
    EXPECT_EQ(t.io.stderr_,
              "error: Kestrova is not running (no control socket at /s). Start it with: kestrova "
              "app start\n");

    const auto usage = runCatchingFailure(
        [] { throw UsageError(Wording::of(Named{"--count"}, " needs ", Named{"--follow"})); });
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->kind, Failure::Kind::Usage);
    EXPECT_EQ(usage->status, 64);
    EXPECT_EQ(usage->wording.text(), "--count needs --follow");
    EXPECT_EQ(usage->wording.text([](const std::string& p) { return "<" + p.substr(2) + ">"; }),
              "<count> needs <follow>");

    const auto several = runCatchingFailure([] {
        throw CLIError("'v3' matches several models:", std::nullopt, {"a-v3", "b-v3"});
    });
    ASSERT_TRUE(several);
    EXPECT_EQ(several->details, (std::vector<std::string>{"a-v3", "b-v3"}));
    t.io.stderr_.clear();
    EXPECT_EQ(reportFailure(t.context, *several), 1);
    EXPECT_EQ(t.io.stderr_, "error: 'v3' matches several models:\n  a-v3\n  b-v3\n");
    EXPECT_FALSE(runCatchingFailure([] {}));
}

TEST(ErrorBoundary, OutOfMemoryAndOutputThatCannotBeWritten) {
    struct Row {
        const char* name;
        std::function<void()> work;
        std::string err;
    } rows[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "error: Out of memory\n"},
        {"a full disk", [] { throw OutputError(ENOSPC); },
         "error: Could not write the output: No space left on device\n"},
        {"a closed descriptor", [] { throw OutputError(EBADF); },
         "error: Could not write the output: Bad file descriptor\n"},
        // Its reader went away on purpose; SIGPIPE ends the process as quietly where it is
        // not ignored.
        {"a closed pipe", [] { throw OutputError(EPIPE); }, ""},
    };
    for (const auto& row : rows) {
        TestContext t;
        EXPECT_EQ(runReportingErrors(t.context, row.work), 1) << row.name;
        EXPECT_EQ(t.io.stderr_, row.err) << row.name;
    }
}

TEST(Notes, GoToStandardErrorUnlessQuiet) {
    TestContext t;
    GlobalOptions loud;
    loud.note(t.context, "Checking files...");
    GlobalOptions quiet;
    quiet.quiet = true;
    quiet.note(t.context, "hidden");
    EXPECT_EQ(t.io.errWrites_, std::vector<std::string>{"Checking files...\n"});
    EXPECT_EQ(t.io.stdout_, "");
}

}  // namespace
}  // namespace kestrova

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

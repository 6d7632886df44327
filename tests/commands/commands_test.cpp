// The root made for the words of a run, which holds only the command they name.
#include "commands/commands.h"

#include <gtest/gtest.h>

#include "cli/completion_script.h"
#include "cli/run.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::RunResult;
using testing::TestContext;

RunResult runOn(const cli::Command& root, const std::vector<std::string>& args) {
    TestContext t;
    int status = run(root, args, t.context);
    return {status, t.io.stdout_, t.io.stderr_};
}

TEST(RootForTheWords, RunsEveryCommandAsTheWholeRootDoes) {
    const auto whole = makeRootCommand();
    for (const cli::Command* command : cli::completion::allCommands(*whole)) {
        std::vector<std::string> path;
        for (const cli::Command* c = command; c->parent(); c = c->parent())
            path.insert(path.begin(), c->name());
        if (path.empty() || path.front() == "help") continue;  // these get the whole root

        // Pages, usage errors and suggestions: words that never reach a command's work.
        std::vector<std::vector<std::string>> tails = {
            {"--help"}, {"--bogus"}, {"--socket"}, {"--json", "-h"}};
        if (command->isGroup()) tails.push_back({"lsit"});
        for (const auto& tail : tails) {
            std::vector<std::string> args = path;
            args.insert(args.end(), tail.begin(), tail.end());
            const auto partial = makeRootCommand(args);
            // Otherwise the comparison below would prove nothing.
            ASSERT_LT(partial->subcommands().size(), whole->subcommands().size())
                << command->path();
            const RunResult expected = runOn(*whole, args), got = runOn(*partial, args);
            const std::string line = command->path() + " " + tail.front();
            EXPECT_EQ(got.status, expected.status) << line;
            EXPECT_EQ(got.out, expected.out) << line;
            EXPECT_EQ(got.err, expected.err) << line;
        }
    }
}

}  // namespace
}  // namespace kestrova

// scripts/demo as a user runs it, on the tools of this build: its command lines are bold
// on a terminal, and plain in a file or when NO_COLOR is set.
#include <gtest/gtest.h>

#include <unistd.h>

#include "support/process.h"
#include "support/shell_completion.h"

namespace kestrova::testing {
namespace {

const std::string kDemo = std::string(KESTROVA_SOURCE_DIR) + "/scripts/demo";
constexpr const char* kBold = "\033[1m";

// The demo's output; `terminal` runs it under script(1), which gives it a terminal.
ProcessResult demo(bool terminal, const std::vector<std::string>& environment = {}) {
    auto env = environmentWith(environment);
    if (!terminal) return runProcess(programOnPath("bash"), {kDemo, KESTROVA_BUILD_DIR}, {}, env);
    return runProcess("/usr/bin/script",
                      {"-qec", "bash '" + kDemo + "' '" + KESTROVA_BUILD_DIR + "'", "/dev/null"},
                      {}, env);
}

class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::access("/usr/bin/script", X_OK), 0) << "script(1) is missing";
    }
};

TEST_F(Demo, WritesPlainLinesToAFile) {
    auto result = demo(false);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\n$ kestrova status\nKestrova "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << result.out;
}

TEST_F(Demo, MakesItsCommandLinesBoldOnATerminal) {
    auto result = demo(true, {"NO_COLOR="});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(std::string(kBold) + "$ kestrova status\033[0m"), std::string::npos)
        << result.out;
}

TEST_F(Demo, KeepsToPlainLinesOnATerminalWhenNoColorIsSet) {
    auto result = demo(true, {"NO_COLOR=1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("$ kestrova status"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(kBold), std::string::npos) << result.out;
}

}  // namespace
}  // namespace kestrova::testing

// The models group against the simulated app, as a new user tries it.
#include <gtest/gtest.h>

#include <utility>

#include "support/simulated_app.h"

namespace kestrova::testing {
namespace {

const std::string kTool = KESTROVA_BINARY;
const std::string kSim = KESTROVA_SIM_BINARY;

TEST(ModelsAgainstTheSimulatedApp, SelectionResidencyAndInstallsChangeState) {
    // A download that outlasts the test, so it is still under way when the list is asked.
    SimulatedApp app(kTool, kSim, {"--models", "30", "--install-seconds", "3600"});
    ASSERT_TRUE(app.serving());
    auto tool = [&](std::vector<std::string> args) { return app.tool(std::move(args)); };

    auto list = tool({"models"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.rfind("Speech models\n  MODEL", 0), 0u) << list.out;
    EXPECT_TRUE(contains(list.out, "\nAI models\n")) << list.out;
    EXPECT_TRUE(contains(list.out, "generated-model-30 ")) << list.out;

    auto use = tool({"models", "use", "turbo"});
    EXPECT_EQ(use.status, 0) << use.err;
    EXPECT_EQ(use.err, "Selecting whisper-large-v3-turbo...\n");
    EXPECT_TRUE(contains(tool({"status"}).out, "model:      whisper-large-v3-turbo "))
        << "status sees it";

    auto unload = tool({"models", "unload"});
    EXPECT_EQ(unload.status, 0) << unload.err;
    EXPECT_TRUE(contains(tool({"status"}).out, " \u2014 not loaded\n"));
    auto load = tool({"models", "load", "parakeet", "-q"});
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_TRUE(contains(load.out, " process footprint\n")) << load.out;

    auto verify = tool({"models", "verify", "-q"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_TRUE(contains(verify.out, "whisper-medium: damaged\n")) << verify.out;
    EXPECT_TRUE(contains(verify.err, " models failed verification\n")) << verify.err;

    auto info = tool({"models", "info", "phi"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_TRUE(
        contains(info.out, "\nAdvice      switching is recommended, for example to qwen3-4b\n"))
        << info.out;

    auto download = tool({"models", "download", "whisper-small", "--detach"});
    EXPECT_EQ(download.status, 0) << download.err;
    EXPECT_EQ(download.out, "Downloading whisper-small in the background\n");
    EXPECT_TRUE(contains(tool({"models"}).out, "\ndownloading whisper-small \u2014 "));

    auto remove = app.tool({"models", "remove", "gemma-3-1b"}, "y\n");
    EXPECT_EQ(remove.status, 1) << "standard input is a pipe";
    EXPECT_EQ(tool({"models", "remove", "gemma-3-1b", "--yes"}).status, 0);
    EXPECT_EQ(tool({"models", "remove", "gemma-3-1b", "--yes"}).out,
              "gemma-3-1b is not downloaded\n");
}

}  // namespace
}  // namespace kestrova::testing

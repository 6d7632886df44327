#include <gtest/gtest.h>

#include "cli/global_options.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

TEST(RootCommand, HelpVersionAndUsageErrors) {
    TestContext t;
    auto none = t.run({});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("Control the Kestrova app from the terminal."), std::string::npos);
    EXPECT_NE(none.out.find("status"), std::string::npos);
    EXPECT_EQ(none.err, "");

    auto version = t.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "0.2.0\n");

    auto help = t.run({"status", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Show app, model, and API server state."), std::string::npos);
    EXPECT_NE(help.out.find("--socket <path>"), std::string::npos);
    EXPECT_EQ(help.err, "");

    for (std::vector<std::string> args : {std::vector<std::string>{"status", "--bogus"},
                                          {"nonsense"},
                                          {"status", "--socket"},
                                          {"status", "extra"},
                                          {"models", "use"}}) {
        auto result = t.run(args);
        EXPECT_EQ(result.status, 64) << args.back();
        EXPECT_EQ(result.out, "") << args.back();
        EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("Usage: "), std::string::npos) << result.err;
    }
    // Given no words at all, a command still needs the ones it requires.
    EXPECT_EQ(t.run({"models", "use"}).err.rfind("Error: <model> is required\n", 0), 0u);
}

TEST(RootCommand, AnEmptySocketPathIsUsedAsGiven) {
    TestContext t;
    auto result = t.run({"status", "--socket", ""});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "error: Kestrova is not running (no control socket at ). Start it with: kestrova "
              "app start\n");
}

TEST(RootCommand, KestrovaSocketIsTheSocketOfCommandsWithoutTheOption) {
    TestContext t;
    const std::string fallback = t.platform.applicationSupport + "/Kestrova/control.sock";
    struct Row {
        const char* name;
        std::optional<std::string> variable;
        std::vector<std::string> args;
        std::string used;
    } rows[] = {
        {"the variable", "/run/sim.sock", {"status"}, "/run/sim.sock"},
        {"an empty variable counts as unset", "", {"status"}, fallback},
        {"--socket wins", "/run/sim.sock", {"status", "--socket", "/s"}, "/s"},
        {"even an empty --socket", "/run/sim.sock", {"models", "--socket", ""}, ""},
        {"the default subcommand of a group too", "/run/sim.sock", {"server"}, "/run/sim.sock"},
    };
    for (const auto& row : rows) {
        t.platform.environment.erase("KESTROVA_SOCKET");
        if (row.variable) t.platform.environment["KESTROVA_SOCKET"] = *row.variable;
        auto result = t.run(row.args);
        EXPECT_EQ(result.status, 2) << row.name;
        EXPECT_EQ(result.err, "error: Kestrova is not running (no control socket at " + row.used +
                                  "). Start it with: kestrova app start\n")
            << row.name;
    }

    FakeApp app;
    app.on("GET", "/control/presets")
        .reply(200, R"({"presets": [], "enabled": false, "backend": "mlx"})");
    t.platform.environment["KESTROVA_SOCKET"] = app.socketPath();
    auto result = t.run({"presets"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "\nAI post-processing: off via mlx\n");
}

TEST(RootCommand, WithoutSocketOptionUsesTheDefaultPath) {
    TestContext t;
    auto result = t.run({"status"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "error: Kestrova is not running (no control socket at " +
                              t.platform.applicationSupport +
                              "/Kestrova/control.sock). Start it with: kestrova app start\n");
}

}  // namespace
}  // namespace kestrova

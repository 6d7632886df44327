// `kestrova doctor` against the simulated app: every check passing, then each made to fail
// the way a user would get there, then the app gone.
#include <gtest/gtest.h>

#include <utility>

#include "support/simulated_app.h"

namespace kestrova::testing {
namespace {

// Runs the real command-line tool against a simulated app process and checks what its doctor
// command prints, its exit status and its side effects. One test moves through three states that
// build on each other: a healthy app, the same app after commands have spoiled four of the six
// checks, and no app at all. Every call to the tool goes through one lambda that adds the shared
// socket path and a controlled PATH and HOME, so the blocks must stay in this order.
const std::string kTool = KESTROVA_BINARY;
const std::string kSim = KESTROVA_SIM_BINARY;

// rfind with position 0 can only match at the very start, so it does not scan the rest of a long
// text.
bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// Only text closed by a newline counts as a line: "a\nb" gives just "a". The size checks below
// therefore also fail if the last line of the report loses its newline.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(DoctorAgainstTheSimulatedApp, PassesFailsEachCheckAndChangesNothing) {
    // The tool's own directory on PATH, so the shell's `kestrova` is this program.
    SimulatedApp app(kTool, kSim, {"--port-in-use", "8080"});
    ASSERT_TRUE(app.serving());
    auto tool = [&](std::vector<std::string> args) { return app.tool(std::move(args)); };

    const auto modelsBefore = tool({"models", "--json"}).out;
    const auto catalogBefore = tool({"catalog", "--json"}).out;
    auto healthy = tool({"doctor"});
    EXPECT_EQ(healthy.status, 0) << healthy.out << healthy.err;
    EXPECT_EQ(healthy.err, "");
    const auto lines = linesOf(healthy.out);
    ASSERT_EQ(lines.size(), 6u) << healthy.out;
    for (const auto& line : lines) EXPECT_TRUE(startsWith(line, "ok    ")) << line;
    EXPECT_TRUE(startsWith(lines[0], "ok    control socket: Kestrova 1.6.2, up ")) << lines[0];
    EXPECT_EQ(tool({"models", "--json"}).out, modelsBefore) << "doctor only reads";
    EXPECT_EQ(tool({"catalog", "--json"}).out, catalogBefore) << "doctor only reads";

    // A damaged model selected, an AI model removed after it was chosen, a catalog check
    // refused (the simulated checks go: updated, up to date, refused), a server on a port
    // another program holds.
    EXPECT_EQ(tool({"models", "use", "whisper-medium", "-q"}).status, 0);
    EXPECT_EQ(tool({"models", "use", "gemma", "-q"}).status, 0);
    EXPECT_EQ(tool({"models", "remove", "gemma-3-1b", "--yes"}).status, 0);
    for (int i = 0; i < 3; ++i) tool({"catalog", "refresh", "-q"});
    auto taken = tool({"server", "on", "--port", "8080"});
    EXPECT_EQ(taken.out, "api server: enabled but not running\n");
    EXPECT_EQ(taken.err,
              "error: The API server is enabled but not running: port 8080 is in use by another "
              "program\n");
    EXPECT_EQ(taken.status, 1);

    auto broken = tool({"doctor"});
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "error: 4 of 6 checks failed\n");
    const auto failing = linesOf(broken.out);
    ASSERT_EQ(failing.size(), 6u) << broken.out;
    EXPECT_TRUE(startsWith(failing[0], "ok    control socket: "));
    EXPECT_TRUE(startsWith(failing[1], "ok    command link: "));
    EXPECT_TRUE(startsWith(failing[2], "FAIL  speech model: whisper-medium (downloaded, damaged,"))
        << failing[2];
    EXPECT_EQ(failing[3],
              "FAIL  AI post-processing: on via mlx, with gemma-3-1b (not downloaded) \u2014 run: "
              "kestrova models download gemma-3-1b");
    EXPECT_TRUE(startsWith(failing[4], "FAIL  model catalog: last check ")) << failing[4];
    EXPECT_NE(failing[4].find(": refused (manual): "), std::string::npos) << failing[4];
    EXPECT_TRUE(startsWith(failing[5], "FAIL  api server: enabled but not running (port 8080)"))
        << failing[5];

    app.quit();
    auto gone = tool({"doctor", "--json"});
    EXPECT_EQ(gone.status, 2);
    EXPECT_TRUE(startsWith(gone.err, "error: Kestrova is not running")) << gone.err;
    EXPECT_NE(gone.out.find("\"name\" : \"command link\",\n    \"ok\" : true"), std::string::npos)
        << gone.out;
    EXPECT_EQ(gone.out.find("speech model"), std::string::npos) << gone.out;
}

}  // namespace
}  // namespace kestrova::testing

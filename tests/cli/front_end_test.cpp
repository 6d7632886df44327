/*
 * Checks the outer layer of the command line: the JSON printer, the error boundary, notes, and the
 * root command's help, usage errors and choice of socket. The JSON tests compare exact text, and
 * records are held against the print of their encoded form. The root tests pass argument lists to
 * TestContext and read back status and output. Where no app listens, the error names the path that
 * was tried, which is how the choice of socket becomes visible.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <new>

#include "cli/error_boundary.h"
#include "cli/global_options.h"
#include "cli/print_json.h"
#include "protocol/model_info.h"
#include "protocol/models.h"
#include "protocol/status.h"
#include "support/nested_json.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::nestedJSON;
using testing::TestContext;

TEST(PrettyJSON, SortsKeysIndentsAndEscapesSlashes) {
    EXPECT_EQ(prettyJSON(R"({"b":1,"a":"x/y"})"), "{\n  \"a\" : \"x\\/y\",\n  \"b\" : 1\n}");
    // Empty containers stay on one line, while others put each element on its own line, two blanks
    // deeper a level: "k" sits at six blanks, inside an object, an array and the outer object.
    EXPECT_EQ(prettyJSON(R"({"z":[true,null,{"k":-2.5}],"e":{},"f":[]})"),
              "{\n  \"e\" : {},\n  \"f\" : [],\n  \"z\" : [\n    true,\n    null,\n    {\n"
              "      \"k\" : -2.5\n    }\n  ]\n}");
    // Array order is kept. The escaped é in the input is printed as the character itself, while
    // line feed, tab, quote and U+0001 are written as escapes again.
    EXPECT_EQ(prettyJSON(R"(["line\nbreak","tab\t","quote\"","\u0001","caf\u00e9"])"),
              "[\n  \"line\\nbreak\",\n  \"tab\\t\",\n  \"quote\\\"\",\n  \"\\u0001\",\n"
              "  \"caf\u00e9\"\n]");
    // The first number is the largest unsigned 64-bit value. Passed through a double it would
    // round up to 18446744073709551616, so integers have to keep their own type.
    EXPECT_EQ(prettyJSON(R"({"big":18446744073709551615,"neg":-9223372036854775808,"f":0.1})"),
              "{\n  \"big\" : 18446744073709551615,\n  \"f\" : 0.1,\n  \"neg\" : "
              "-9223372036854775808\n}");
}

// A later value replaces the earlier one whole, without merging: the array takes the place of the
// object under "b". In the second body U+00A0 lies one past the C1 range and DEL is outside both
// sets, so both are printed raw.
TEST(PrettyJSON, RepeatedKeysKeepTheLastAndControlCharactersAreEscaped) {
    EXPECT_EQ(prettyJSON(R"({"b":{"y":1,"x":2},"a":1,"b":[3],"a":{"z":null}})"),
              "{\n  \"a\" : {\n    \"z\" : null\n  },\n  \"b\" : [\n    3\n  ]\n}");
    // C1 controls (U+0080 to U+009F) as well as C0; the letters around them stay as they are.
    EXPECT_EQ(prettyJSON("[\"\\u0085x\\u009f\\u00a0\\u007f\\u0000\"]"),
              "[\n  \"\\u0085x\\u009f\u00a0\x7f\\u0000\"\n]");
    // Numbers are printed from their value, not their spelling: 1.0 becomes 1, 1e2 becomes 100,
    // and -1.5e-7 gets a two-digit exponent. An empty string is a valid key.
    EXPECT_EQ(prettyJSON(R"([1.0,-0,1e2,1E300,-1.5e-7,[[]],{"":{}}])"),
              "[\n  1,\n  0,\n  100,\n  1e+300,\n  -1.5e-07,\n  [\n    []\n  ],\n  {\n"
              "    \"\" : {}\n  }\n]");
}

TEST(PrettyJSON, ARecordPrintsAsItsEncodedFormDoes) {
    using namespace ControlAPI;
    // The values are picked to strain the printer: a C1 control in one text, a byte that is not
    // UTF-8 in another, and a negative number.
    ControlModel full{"whisper", "stt",     "a/b",   "Caf\u00e9 \u0085",
                      "1 GB",    "en",      true,    false,
                      true,      "7",       "ready", false,
                      "MIT",     "c",       "p",     12,
                      -3,        "catalog", true,    "bad\xff",
                      "n"};
    // Apart from two fields this one keeps its defaults, so both ways of printing must also agree
    // on fields nobody set.
    ControlModel bare;
    bare.backend = "b";
    bare.role = "chat";
    // The two downloads cover absent optionals, an empty text, a number beyond 64-bit integers
    // (1e21) and negative zero.
    ControlModelsResponse models{{full, bare},
                                 {{"a/b", 0.25, "downloading", std::nullopt, 1, 2, 1e21},
                                  {"x", 1.0, "", "p", std::nullopt, std::nullopt, -0.0}}};
    ControlStatusResponse status{"1.6",
                                 42,
                                 93784,
                                 "m",
                                 false,
                                 true,
                                 "Ready \"ok\"",
                                 {true, false, 10787, true},
                                 {"ready", "m", 18446744073709551615u, std::nullopt}};
    ControlModelInfo info;
    info.id = "m";
    info.sources = {"s1", "s2"};
    info.update = ControlModelUpdateOffer{"8", "2024", 5, std::nullopt};
    info.failures = {{"f/p", "missing", "gone"}};

    // Two routes to one text: straight from the record, and through its encoded form. A field
    // added to one route alone makes them differ.
    EXPECT_EQ(prettyJSON(models), prettyJSON(encode(models)));
    EXPECT_EQ(prettyJSON(status), prettyJSON(encode(status)));
    EXPECT_EQ(prettyJSON(info), prettyJSON(encode(info)));
    // Empty lists are printed, whereas the request on the line below leaves out what is unset.
    EXPECT_EQ(prettyJSON(ControlModelsResponse{}),
              "{\n  \"downloading\" : [],\n  \"models\" : []\n}");
    EXPECT_EQ(prettyJSON(ControlModelRequest{}), "{}");

    ControlDownloadProgress nan;
    nan.fraction = std::nan("");
    EXPECT_EQ(prettyJSON(nan), prettyJSON(encode(nan))) << "not finite: null, as encoded";
}

TEST(PrettyJSON, FallsBackToTheRawBody) {
    TestContext t;
    // Bodies that cannot be laid out are printed as they came plus a line feed, except that the
    // invalid UTF-8 row leaves just the line feed. At a million levels, one stack frame a level
    // would outgrow a usual stack, so the depth has to be handled without unbounded recursion.
    struct Row {
        const char* name;
        std::string body;
        std::string printed;
    } rows[] = {
        {"not JSON", "OK", "OK\n"},
        {"empty", "", "\n"},
        {"a bare scalar", "42", "42\n"},
        {"invalid UTF-8", "\xff\xfe", "\n"},
        {"too deep to print", std::string(100000, '[') + std::string(100000, ']'),
         std::string(100000, '[') + std::string(100000, ']') + "\n"},
        {"a million nested arrays", nestedJSON(1000000, "[", "", "]"),
         nestedJSON(1000000, "[", "", "]") + "\n"},
        {"a million nested objects", nestedJSON(1000000, "{\"a\":", "{}", "}"),
         nestedJSON(1000000, "{\"a\":", "{}", "}") + "\n"},
    };
    for (const auto& row : rows) {
        // One context serves the rows, so the output of the row before is removed first.
        t.io.stdout_.clear();
        printJSON(t.context, row.body);
        EXPECT_EQ(t.io.stdout_, row.printed) << row.name;
        EXPECT_EQ(t.io.stderr_, "") << row.name;
    }
}

TEST(ErrorBoundary, WritesOneErrorLineAndReturnsItsStatus) {
    TestContext t;
    // The callable stands for a command's work; the number given to CLIError must come back as the
    // status.
    int status = runReportingErrors(t.context, [] { throw CLIError("x", 2); });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(t.io.stdout_, "");
    // Counts writes, not lines: the message and its line feed have to go out in one piece.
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
        // The status is 1 even for the closed pipe, whose message is empty: the failure is silent
        // but still a failure.
        EXPECT_EQ(runReportingErrors(t.context, row.work), 1) << row.name;
        EXPECT_EQ(t.io.stderr_, row.err) << row.name;
    }
}

TEST(Notes, GoToStandardErrorUnlessQuiet) {
    TestContext t;
    // Left at its defaults, which must let notes through.
    GlobalOptions loud;
    loud.note(t.context, "Checking files...");
    GlobalOptions quiet;
    quiet.quiet = true;
    quiet.note(t.context, "hidden");
    EXPECT_EQ(t.io.errWrites_, std::vector<std::string>{"Checking files...\n"});
    EXPECT_EQ(t.io.stdout_, "");
}

TEST(RootCommand, HelpVersionAndUsageErrors) {
    TestContext t;
    // No arguments is a request for help, not a mistake: status 0, with the page on standard
    // output.
    auto none = t.run({});
    EXPECT_EQ(none.status, 0);
    EXPECT_NE(none.out.find("Control the Kestrova app from the terminal."), std::string::npos);
    EXPECT_NE(none.out.find("status"), std::string::npos);
    EXPECT_EQ(none.err, "");

    auto version = t.run({"--version"});
    EXPECT_EQ(version.status, 0);
    // The bare number and a line feed; this expectation has to change along with the version.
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
        // Searching backwards from position 0 can match just there, so this tests how the text
        // starts. Usage errors begin with a capital "Error: ", failures of a running command with
        // "error: ".
        EXPECT_EQ(result.err.rfind("Error: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("Usage: "), std::string::npos) << result.err;
    }
    // Given no words at all, a command still needs the ones it requires.
    EXPECT_EQ(t.run({"models", "use"}).err.rfind("Error: model is required\n", 0), 0u);
}

// The message reads "at )" with nothing between, which shows that the empty path was tried and the
// default did not step in.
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
        // Without a value the variable would stay unset, which is different from the empty text in
        // the second row.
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
        // The context is shared, so a value left by the row before would otherwise decide this
        // one.
        t.platform.environment.erase("KESTROVA_SOCKET");
        if (row.variable) t.platform.environment["KESTROVA_SOCKET"] = *row.variable;
        auto result = t.run(row.args);
        EXPECT_EQ(result.status, 2) << row.name;
        EXPECT_EQ(result.err, "error: Kestrova is not running (no control socket at " + row.used +
                                  "). Start it with: kestrova app start\n")
            << row.name;
    }

    // The rows above show the path in an error; here an app listens at the variable's path, and
    // status 0 shows that the command connected to it.
    FakeApp app;
    app.on("GET", "/control/presets")
        .reply(200, R"({"presets": [], "enabled": false, "backend": "mlx"})");
    t.platform.environment["KESTROVA_SOCKET"] = app.socketPath();
    auto result = t.run({"presets"});
    EXPECT_EQ(result.status, 0) << result.err;
    // With no presets to list, the output starts with the empty line that comes before the
    // summary.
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

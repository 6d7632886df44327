/*
 * Checks what the status command prints as text and as JSON, its error messages and exit codes,
 * and the two helpers that word the uptime and the API server line. The command tests take one
 * path: script a reply to GET /control/status on a FakeApp, run the command through a TestContext,
 * then compare exit status, standard output and standard error with exact strings. The reply has
 * to be scripted before the run, because the command sends its request during it. A change of
 * wording, spacing or line order in the output must therefore be made here too.
 */
#include <gtest/gtest.h>

#include "commands/status.h"
#include "support/status_fixture.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::kStatus;
using testing::TestContext;

// A reply as the app writes it, with a key the record does not list.
constexpr const char* kBusyStatus = R"({
  "app_version": "1.6.2",
  "pid": 4242,
  "uptime_seconds": 93784,
  "selected_model_id": "parakeet-tdt-0.6b-v3",
  "is_recording": true,
  "is_processing": true,
  "status_message": "Transcribing",
  "server": {"enabled": true, "running": true, "port": 10787, "localhost_only": false},
  "stt_model": {"phase": "ready", "resident_model": "whisper-large-v3-turbo",
                "footprint_bytes": 1288490189, "last_error": "Metal device lost"},
  "build": "x/y"
})";

// Seconds are shown only below one minute and are cut off, not rounded, above it: 3599 is 59m.
// Hours do not roll over into days, so 90061, which is 25 hours and 61 seconds, gives 25h 1m. A
// negative count stays in plain seconds.
TEST(FormatUptime, UsesTheLargestUnits) {
    struct Row {
        std::int64_t seconds;
        const char* text;
    } rows[] = {{-5, "-5s"},   {0, "0s"},       {59, "59s"},      {60, "1m"},
                {3599, "59m"}, {3600, "1h 0m"}, {90061, "25h 1m"}};
    for (const auto& row : rows) EXPECT_EQ(formatUptime(row.seconds), row.text) << row.seconds;
}

// The initializers stand for enabled, running, port and localhost only, in that order. The port
// and the binding matter only while the server runs; the last two rows carry port 8080 and print
// neither.
TEST(ServerStateLine, NamesTheBindingOrTheState) {
    using S = ControlAPI::ControlStatusResponse::ServerState;
    EXPECT_EQ(serverStateLine(S{true, true, 10787, true}), "running on localhost:10787");
    EXPECT_EQ(serverStateLine(S{true, true, 8080, false}), "running on 0.0.0.0 (LAN):8080");
    EXPECT_EQ(serverStateLine(S{true, false, 8080, false}), "enabled but not running");
    EXPECT_EQ(serverStateLine(S{false, false, 8080, false}), "stopped");
}

TEST(StatusCommand, PrintsTheFullBlock) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, kBusyStatus);
    TestContext t;
    auto result = t.run({"status"}, app);
    EXPECT_EQ(result.status, 0);
    // The numbers come from kBusyStatus: 93784 seconds are 26 hours (93600) and 184 seconds, hence
    // 26h 3m, and 1288490189 bytes divided by 1024 three times give 1.2 GB. The selected model and
    // the resident one differ here, so both are named.
    EXPECT_EQ(result.out,
              "Kestrova 1.6.2 (pid 4242, up 26h 3m)\n"
              "  state:      Transcribing\n"
              "  model:      parakeet-tdt-0.6b-v3 \u2014 whisper-large-v3-turbo ready, 1.2 GB "
              "process footprint\n"
              "  model err:  Metal device lost\n"
              "  recording:  yes\n"
              "  processing: yes\n"
              "  api server: running on 0.0.0.0 (LAN):10787\n");
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].raw,
              "GET /control/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

// The JSON test below shows that this same reply carries 536870912 footprint bytes, yet no size is
// printed. The recording and processing lines are left out too when their flags are false, and -q
// does not silence the block itself.
TEST(StatusCommand, WithoutAResidentModelTheFootprintIsNotShown) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, kStatus);
    TestContext t;
    auto result = t.run({"status", "-q"}, app);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "Kestrova 1.6.2 (pid 7, up 42s)\n"
              "  state:      Ready\n"
              "  model:      parakeet-tdt-0.6b-v3 \u2014 not loaded\n"
              "  api server: stopped\n");
}

TEST(StatusCommand, JsonPrintsTheWholeReplySorted) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, kStatus);
    TestContext t;
    auto result = t.run({"status", "--json", "-q"}, app);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\n"
              "  \"app_version\" : \"1.6.2\",\n"
              "  \"is_processing\" : false,\n"
              "  \"is_recording\" : false,\n"
              "  \"pid\" : 7,\n"
              "  \"selected_model_id\" : \"parakeet-tdt-0.6b-v3\",\n"
              "  \"server\" : {\n"
              "    \"enabled\" : false,\n"
              "    \"localhost_only\" : true,\n"
              "    \"port\" : 10787,\n"
              "    \"running\" : false\n"
              "  },\n"
              "  \"status_message\" : \"Ready\",\n"
              "  \"stt_model\" : {\n"
              "    \"footprint_bytes\" : 536870912,\n"
              "    \"phase\" : \"not loaded\"\n"
              "  },\n"
              "  \"uptime_seconds\" : 42\n"
              "}\n");
}

// A 403 has its own exit code, 3, and its message is taken from the error object in the body. A
// body that is not JSON, such as boom, falls back to the HTTP status. The 201 row shows that a
// usable body does not help when the status is not 200, and the [] row that --json still requires
// a decodable record.
TEST(StatusCommand, Failures) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        std::vector<std::string> extra;
        std::string err;
        int exitCode;
    } rows[] = {
        {"not decodable",
         200,
         R"({"app_version":"1"})",
         {},
         "error: Could not decode status response\n",
         1},
        {"not decodable, even with --json",
         200,
         "[]",
         {"--json"},
         "error: Could not decode status response\n",
         1},
        {"forbidden",
         403,
         R"({"error":{"message":"Control socket access denied"}})",
         {},
         "error: Control socket access denied\n",
         3},
        {"server error", 500, "boom", {}, "error: Request failed with HTTP 500\n", 1},
        {"not 200", 201, kStatus, {}, "error: Request failed with HTTP 201\n", 1},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/status").reply(row.status, row.body);
        TestContext t;
        std::vector<std::string> args{"status"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, row.exitCode) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
    }
}

}  // namespace
}  // namespace kestrova

/*
 * Tests the commands that change which model is selected or loaded: use, load and unload. A named
 * model is first looked up through GET /control/models, then a note goes to standard error for use
 * and load, and then the action is posted with the full id. Unloading everything skips the lookup.
 * The tests read the requests back from FakeApp, so they check what was sent as well as what was
 * printed.
 */
#include <gtest/gtest.h>

#include "commands/models/residency.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using testing::FakeApp;
using testing::TestContext;

// The ids are chosen for resolving: "whisper" matches two models, "turbo" one, and
// "whisper-large-v3" is both a full id and the start of another.
constexpr const char* kModels = R"({"models":[
  {"backend":"whisperkit","role":"stt","id":"whisper-large-v3","display_name":"Whisper Large v3",
   "downloaded":true,"loaded":false,"selected":false},
  {"backend":"whisperkit","role":"stt","id":"whisper-large-v3-turbo","display_name":"Whisper Turbo",
   "downloaded":true,"loaded":true,"selected":true},
  {"backend":"mlx","role":"chat","id":"qwen3-4b","display_name":"Qwen3 4B Instruct",
   "downloaded":true,"loaded":false,"selected":false}],
  "downloading":[]})";

// Spells out the exact bytes expected on the wire, header order included. Content-Length is taken
// from the body, so "{}" gives 2.
std::string post(const std::string& path, const std::string& body) {
    return "POST " + path +
           " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
           "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The suffix needs the footprint itself: a reply with a speech model but no byte count still
// prints the plain message. 1288490189 / 1024^3 gives 1.2 GB.
TEST(LoadLine, AddsTheFootprintOnlyWhenTheReplyHasOne) {
    ControlAPI::ControlModelActionResponse reply{true, "Loaded x", std::nullopt};
    EXPECT_EQ(loadLine(reply), "Loaded x");
    reply.sttModel =
        ControlAPI::ControlStatusResponse::STTModelState{"ready", "x", std::nullopt, std::nullopt};
    EXPECT_EQ(loadLine(reply), "Loaded x");
    reply.sttModel->footprintBytes = 1288490189;
    EXPECT_EQ(loadLine(reply), "Loaded x \u2014 1.2 GB process footprint");
}

// "INSTRUCT" occurs in the display name alone and ignores case, yet the posted id is qwen3-4b. The
// app's message is printed and the status is 0 even though the reply says ok is false.
TEST(UseCommand, ResolvesNotesAndPrintsTheMessage) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/select")
        .reply(200, R"({"ok":false,"message":"Now using Qwen3 4B Instruct"})");
    TestContext t;
    auto result = t.run({"models", "use", "INSTRUCT"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Now using Qwen3 4B Instruct\n") << "printed whatever ok says";
    EXPECT_EQ(result.err, "Selecting qwen3-4b...\n");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].raw, post("/control/models/select", R"({"id":"qwen3-4b"})"));

    // -q removes the note from standard error, and --json prints the reply in place of the bare
    // message. Both runs share one FakeApp, so back() is the latest request.
    auto quiet = t.run({"models", "use", "whisper-large-v3", "-q", "--json"}, app);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out,
              "{\n  \"message\" : \"Now using Qwen3 4B Instruct\",\n  \"ok\" : false\n}\n");
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-large-v3"})") << "the exact pass wins";
}

// The list request comes first, so the load body is found in the last request. 536870912 bytes are
// 512 * 1024^2 and print as 512 MB.
TEST(LoadCommand, PrintsTheFootprintButNotInJson) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/load")
        .reply(200, R"({"ok":true,"message":"Loaded whisper-large-v3-turbo",
                        "stt_model":{"phase":"ready","footprint_bytes":536870912}})");
    TestContext t;
    auto result = t.run({"models", "load", "turbo"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Loaded whisper-large-v3-turbo \u2014 512 MB process footprint\n");
    EXPECT_EQ(result.err, "Loading whisper-large-v3-turbo...\n");
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-large-v3-turbo"})");

    auto json = t.run({"models", "load", "turbo", "--json"}, app);
    EXPECT_EQ(json.out.find("process footprint"), std::string::npos);
    EXPECT_NE(json.out.find("\"footprint_bytes\" : 536870912"), std::string::npos) << json.out;
}

// The list route is not scripted here, and a single request is expected: --all wins over an id, so
// even "no-such-model" is not looked up and causes no error. The empty object is what asks the app
// to unload everything.
TEST(UnloadCommand, WithoutAnIdOrWithAllSendsAnEmptyBodyAndNoListRequest) {
    for (std::vector<std::string> args : {std::vector<std::string>{"models", "unload"},
                                          {"models", "unload", "--all"},
                                          {"models", "unload", "no-such-model", "--all"}}) {
        FakeApp app;
        app.on("POST", "/control/models/unload")
            .reply(200, R"({"ok":true,"message":"Unloaded everything"})");
        TestContext t;
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Unloaded everything\n");
        EXPECT_EQ(result.err, "") << "unload writes no note";
        auto requests = app.requests();
        ASSERT_EQ(requests.size(), 1u) << args.size();
        EXPECT_EQ(requests[0].raw, post("/control/models/unload", "{}"));
    }
}

// "Turbo" is matched without regard to case, and the app receives the full id.
TEST(UnloadCommand, ANamedModelIsResolvedFirst) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/unload").reply(200, R"({"ok":true,"message":"Unloaded"})");
    TestContext t;
    auto result = t.run({"models", "unload", "Turbo"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-large-v3-turbo"})");
}

// The request count shows how far a command got: 1 means it stopped at the lookup, 2 that the
// action was posted. Lookup failures print no note, since the note needs the resolved id, while a
// refused action leaves the note above the error. A 409 exits with 1 and a 403 with 3.
TEST(ResidencyCommands, Failures) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int actionStatus;
        int exit;
        std::string err;
        std::size_t requests;
    } rows[] = {
        {"ambiguous",
         {"models", "use", "whisper"},
         200,
         1,
         "error: 'whisper' matches several models:\n  whisper-large-v3\n  whisper-large-v3-turbo\n",
         1},
        {"unknown",
         {"models", "load", "gemma"},
         200,
         1,
         "error: Unknown model 'gemma'. Run `kestrova models` for the list.\n",
         1},
        {"unknown unload",
         {"models", "unload", "gemma"},
         200,
         1,
         "error: Unknown model 'gemma'. Run `kestrova models` for the list.\n",
         1},
        {"the note comes before a failing select",
         {"models", "use", "qwen"},
         409,
         1,
         "Selecting qwen3-4b...\nerror: qwen3-4b is busy\n",
         2},
        {"forbidden load",
         {"models", "load", "qwen"},
         403,
         3,
         "Loading qwen3-4b...\nerror: qwen3-4b is busy\n",
         2},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, kModels);
        const std::string busy = R"({"error":{"message":"qwen3-4b is busy"}})";
        // Rows that fail in the lookup do not reach these routes, so their actionStatus of 200 has
        // no effect.
        app.on("POST", "/control/models/select").reply(row.actionStatus, busy);
        app.on("POST", "/control/models/load").reply(row.actionStatus, busy);
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, row.exit) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(app.requests().size(), row.requests) << row.name;
    }
}

}  // namespace
}  // namespace kestrova::Models

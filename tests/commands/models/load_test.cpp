/*
 * Checks what `models load` prints: the app's message, with the process footprint appended if the
 * reply carries one. loadLine is tested on its own first, then the command runs against a FakeApp
 * that answers the model list and the load request in turn.
 */
#include <gtest/gtest.h>

#include "commands/models/load.h"
#include "support/models_fixture.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using testing::FakeApp;
using testing::kModels;
using testing::TestContext;

TEST(LoadLine, AddsTheFootprintOnlyWhenTheReplyHasOne) {
    ControlAPI::ControlModelActionResponse reply{true, "Loaded x", std::nullopt};
    EXPECT_EQ(loadLine(reply), "Loaded x");
    reply.sttModel =
        ControlAPI::ControlStatusResponse::STTModelState{"ready", "x", std::nullopt, std::nullopt};
    EXPECT_EQ(loadLine(reply), "Loaded x");
    // Footprints use binary units: 1288490189 / 1024^3 is 1.2 GB, and the 536870912 bytes of the
    // next test are exactly 512 MB.
    reply.sttModel->footprintBytes = 1288490189;
    EXPECT_EQ(loadLine(reply), "Loaded x \u2014 1.2 GB process footprint");
}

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

    // JSON keeps the footprint as a raw byte count and leaves out the phrase.
    auto json = t.run({"models", "load", "turbo", "--json"}, app);
    EXPECT_EQ(json.out.find("process footprint"), std::string::npos);
    EXPECT_NE(json.out.find("\"footprint_bytes\" : 536870912"), std::string::npos) << json.out;
}

}  // namespace
}  // namespace kestrova::Models

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "client/control_client.h"
#include "support/fake_app.h"

namespace kestrova::testing {
namespace {

TEST(FakeApp, AScriptedReplyNobodyAskedForFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            FakeApp app;
            app.on("GET", "/control/status").reply(200, "{}");
        },
        "GET /control/status played 0 of its 1 scripted replies");
    EXPECT_NONFATAL_FAILURE(
        {
            FakeApp app;
            app.on("GET", "/control/models").reply(200, "{}").reply(200, "{}");
            testing::clientOf(app.socketPath()).httpResult("GET", "/control/models", std::nullopt);
        },
        "played 1 of its 2");
}

TEST(FakeApp, ARequestNobodyScriptedFailsTheTest) {
    EXPECT_NONFATAL_FAILURE(
        {
            FakeApp app;
            app.on("GET", "/control/status").reply(200, "{}");
            const ControlClient client = clientOf(app.socketPath());
            client.httpResult("GET", "/control/status", std::nullopt);
            // Still answered as an app answers an unknown path, so the tool's handling shows.
            EXPECT_EQ(client.httpResult("POST", "/control/quit", std::nullopt).statusCode, 404);
        },
        "POST /control/quit was asked for, but nothing was scripted for it");

    // A fallback the test sets is a script for every other request.
    FakeApp app;
    app.fallback().reply(503, "{}");
    EXPECT_EQ(clientOf(app.socketPath()).httpResult("GET", "/x", std::nullopt).statusCode, 503);
}

}  // namespace
}  // namespace kestrova::testing

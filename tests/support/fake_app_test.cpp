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

}  // namespace
}  // namespace kestrova::testing

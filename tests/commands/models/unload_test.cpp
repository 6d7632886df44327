#include <gtest/gtest.h>

#include "commands/models/unload.h"
#include "support/models_fixture.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using testing::FakeApp;
using testing::kModels;
using testing::post;
using testing::TestContext;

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

TEST(UnloadCommand, ANamedModelIsResolvedFirst) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/unload").reply(200, R"({"ok":true,"message":"Unloaded"})");
    TestContext t;
    auto result = t.run({"models", "unload", "Turbo"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-large-v3-turbo"})");
}

}  // namespace
}  // namespace kestrova::Models

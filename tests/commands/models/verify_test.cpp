#include <gtest/gtest.h>

#include "commands/models/verify.h"
#include "support/models_fixture.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using ControlAPI::ControlVerifyResult;
using testing::FakeApp;
using testing::kModelsToCheck;
using testing::TestContext;

TEST(VerifyResultLines, OneBlockPerState) {
    struct Row {
        const char* json;
        std::string text;
    } rows[] = {
        {R"({"id":"a","state":"verified","checked_files":12,"failures":[]})",
         "a: verified (12 files)\n"},
        {R"({"id":"a","state":"verified","failures":[]})", "a: verified\n"},
        {R"({"id":"a","state":"damaged","failures":[
            {"path":"w.bin","problem":"digest","detail":"w.bin does not match"},
            {"path":"c","problem":"missing","detail":""}]})",
         "a: damaged\n  w.bin does not match\n  \n"},
        {R"({"id":"a","state":"damaged","failures":[]})",
         "a: damaged\n  its install record is missing or unreadable\n"},
        {R"({"id":"a","state":"unverified","failures":[],"differing_files":["x",""],"missing_files":["y"]})",
         "a: unverified \u2014 its files match no verified build\n  x differs\n   differs\n  y is "
         "missing\n"},
        {R"({"id":"a","state":"unverified","failures":[]})",
         "a: unverified \u2014 its files match no verified build\n"},
        {R"({"id":"a","state":"unchecked","failures":[]})",
         "a: not checked yet \u2014 installed before downloads were verified\n"},
        {R"({"id":"a","state":"Verified","failures":[]})", "a: not downloaded\n"},
    };
    for (const auto& row : rows) {
        auto result = ControlAPI::decode<ControlVerifyResult>(row.json);
        ASSERT_TRUE(result) << row.json;
        EXPECT_EQ(Verify::resultLines(*result), row.text) << row.json;
    }
}

TEST(VerifyCommand, WithoutAModelSendsNoListRequestAndAnEmptyBody) {
    FakeApp app;
    app.on("POST", "/control/models/verify").reply(200, R"({"results":[]})");
    TestContext t;
    auto result = t.run({"models", "verify"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "No downloaded models to check\n");
    EXPECT_EQ(result.err, "Checking files...\n");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/control/models/verify");
    EXPECT_EQ(requests[0].body, "{}");
}

TEST(VerifyCommand, FailsAfterPrintingWhenAnyModelFailed) {
    const std::string reply = R"({"results":[
        {"id":"whisper-small","state":"verified","checked_files":3,"failures":[]},
        {"id":"whisper-medium","state":"unverified","failures":[],"missing_files":["m"]}]})";
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModelsToCheck);
    app.on("POST", "/control/models/verify").reply(200, reply);
    TestContext t;
    auto result = t.run({"models", "verify", "small"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "whisper-small: verified (3 files)\n"
              "whisper-medium: unverified \u2014 its files match no verified build\n"
              "  m is missing\n");
    EXPECT_EQ(result.err, "Checking files...\nerror: 1 of 2 models failed verification\n");
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-small"})");

    auto json = t.run({"models", "verify", "-q", "--json"}, app);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out.rfind("{\n  \"results\" : [\n", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"missing_files\" : [\n"), std::string::npos) << json.out;
    EXPECT_EQ(json.err, "error: 1 of 2 models failed verification\n");
}

}  // namespace
}  // namespace kestrova::Models

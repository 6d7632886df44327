#include <gtest/gtest.h>

#include "protocol/model_info.h"

namespace kestrova::ControlAPI {
namespace {

// Every required key of a model-info reply, and nothing else.
constexpr const char* kRequiredKeys[] = {"sources",  "licenses",        "notices",
                                         "failures", "differing_files", "missing_files"};

std::string infoWithout(const std::string& missing) {
    std::string body = R"({"id":"m","display_name":"M","backend":"mlx","role":"chat")";
    for (const char* key : kRequiredKeys)
        if (key != missing) body += std::string(",\"") + key + "\":[]";
    return body + R"(,"unknown_key":{"x":1}})";
}

TEST(VerifyRecords, OptionalListsAndTheRequiredFailures) {
    auto result = decode<ControlVerifyResult>(
        R"({"id":"a","state":"verified","checked_files":null,"failures":[]})");
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->checkedFiles);
    EXPECT_FALSE(result->differingFiles);
    EXPECT_FALSE(result->missingFiles);
    EXPECT_EQ(encode(*result), R"({"id":"a","state":"verified","failures":[]})");

    EXPECT_FALSE(decode<ControlVerifyResult>(R"({"id":"a","state":"damaged"})"));
    EXPECT_FALSE(decode<ControlVerifyResponse>(R"({})"));

    auto reply = decode<ControlVerifyResponse>(
        R"({"results":[{"id":"a","state":"damaged","failures":[{"path":"p","problem":"digest","detail":"d"}],)"
        R"("differing_files":[],"missing_files":["x"]}]})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->results[0].failures[0].detail, "d");
    EXPECT_EQ(reply->results[0].differingFiles, std::vector<std::string>{});
    EXPECT_EQ(reply->results[0].missingFiles, std::vector<std::string>{"x"});
}

TEST(ModelInfoRecord, EveryListIsRequiredAndUnknownKeysDoNotSurvive) {
    auto info = decode<ControlModelInfo>(infoWithout(""));
    ASSERT_TRUE(info);
    EXPECT_EQ(
        encode(*info),
        R"({"id":"m","display_name":"M","backend":"mlx","role":"chat","sources":[],)"
        R"("licenses":[],"notices":[],"failures":[],"differing_files":[],"missing_files":[]})");
    for (const char* key : kRequiredKeys)
        EXPECT_FALSE(decode<ControlModelInfo>(infoWithout(key))) << key;
}

TEST(ModelInfoRecord, UpdateOffer) {
    auto withOffer = [](const std::string& offer) {
        std::string body = infoWithout("");
        body.pop_back();
        return decode<ControlModelInfo>(body + R"(,"update":)" + offer + "}");
    };
    auto noNote =
        withOffer(R"({"build":"b2","published":"2026-12-01","download_bytes":4294967296})");
    ASSERT_TRUE(noNote);
    ASSERT_TRUE(noNote->update);
    EXPECT_FALSE(noNote->update->note);
    EXPECT_EQ(noNote->update->downloadBytes, 4294967296) << "above 2^31 without loss";
    EXPECT_FALSE(withOffer(R"({"build":"b2","published":"2026-12-01"})"));
    EXPECT_FALSE(withOffer(R"({"build":"b2","published":"2026-12-01","download_bytes":1.5})"));
}

}  // namespace
}  // namespace kestrova::ControlAPI

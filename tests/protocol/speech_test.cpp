#include <gtest/gtest.h>

#include "protocol/speech.h"

namespace kestrova::ControlAPI {
namespace {

TEST(SpeechRecords, DictateReplyNeedsItsStatusMessageUnderEitherSpelling) {
    auto reply = decode<ControlDictateResponse>(
        R"({"recording": true, "processing": false, "status_message": "Recording"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (ControlDictateResponse{true, false, "Recording"}));

    auto camel = decode<ControlDictateResponse>(
        R"({"recording": false, "processing": true, "statusMessage": "Transcribing"})");
    ASSERT_TRUE(camel);
    EXPECT_EQ(camel->statusMessage, "Transcribing");

    EXPECT_FALSE(decode<ControlDictateResponse>(R"({"recording": true, "processing": false})"));
    EXPECT_FALSE(decode<ControlDictateResponse>(
        R"({"recording": 1, "processing": false, "status_message": "x"})"));
}

TEST(SpeechRecords, RequestsLeaveAbsentFieldsOut) {
    EXPECT_EQ(encode(ControlListenRequest{std::nullopt, 120.0, false}),
              R"({"timeout_seconds":120.0,"skip_cleanup":false})");
    EXPECT_EQ(encode(ControlListenRequest{1.5, 30.0, true}),
              R"({"silence_seconds":1.5,"timeout_seconds":30.0,"skip_cleanup":true})");
    EXPECT_EQ(encode(ControlCleanRequest{"hello", std::nullopt, std::nullopt}),
              R"({"text":"hello"})");
    EXPECT_EQ(encode(ControlCleanRequest{"hi", "formal", "apple-intelligence"}),
              R"({"text":"hi","preset":"formal","model":"apple-intelligence"})");
    EXPECT_EQ(encode(ControlDictateRequest{"toggle", false}),
              R"({"action":"toggle","skip_cleanup":false})");
}

TEST(SpeechRecords, CleanReplyWithoutModelAndWithPartialTiming) {
    for (const char* body : {
             R"({"text": "Hi.", "preset": "Clean up", "backend": "mlx", "model": null,
                 "timing": {"total_seconds": 0.5, "load_seconds": 0}})",
             R"({"text": "Hi.", "preset": "Clean up", "backend": "mlx",
                 "timing": {"total_seconds": 0.5, "load_seconds": 0}, "extra": [1]})"}) {
        auto reply = decode<ControlCleanResponse>(body);
        ASSERT_TRUE(reply) << body;
        EXPECT_FALSE(reply->model);
        ASSERT_TRUE(reply->timing);
        EXPECT_EQ(*reply->timing, (ControlCleanTiming{0.5, 0, {}, {}, {}, {}, {}, {}, {}, {}}));
    }
    // An Int field takes no fraction; a missing required key fails the whole reply.
    EXPECT_FALSE(decode<ControlCleanResponse>(
        R"({"text": "Hi.", "preset": "p", "backend": "mlx",
            "timing": {"total_seconds": 1, "load_seconds": 0, "prompt_tokens": 1.5}})"));
    EXPECT_FALSE(decode<ControlCleanResponse>(R"({"text": "Hi.", "backend": "mlx"})"));
}

TEST(SpeechRecords, PresetsAndListenReplies) {
    auto empty =
        decode<ControlPresetsResponse>(R"({"presets": [], "enabled": false, "backend": ""})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->presets.empty());
    EXPECT_FALSE(decode<ControlPresetsResponse>(R"({"presets": [], "enabled": false})"));

    auto presets = decode<ControlPresetsResponse>(
        R"({"presets": [{"id": "formal", "name": "Formal", "built_in": true, "selected": false}],
            "enabled": true, "backend": "mlx"})");
    ASSERT_TRUE(presets);
    EXPECT_EQ(presets->presets.at(0), (ControlPreset{"formal", "Formal", true, false}));

    auto listen = decode<ControlListenResponse>(R"({"text": "hello", "duration_seconds": 2})");
    ASSERT_TRUE(listen);
    EXPECT_EQ(listen->durationSeconds, 2.0);
    EXPECT_FALSE(decode<ControlListenResponse>(R"({"text": "hello"})"));
}

}  // namespace
}  // namespace kestrova::ControlAPI

/*
 * Checks the JSON and form text of the speech records without a socket or an app. The reply tests
 * feed literal JSON to `decode` and look at which bodies give a record and which give an empty
 * result. The request tests compare the output of `encode` with a whole string, so key order and
 * number format count as well as values. The remaining tests pin the text of temperatures and enum
 * values.
 */
#include <gtest/gtest.h>

#include "protocol/speech.h"

namespace kestrova::ControlAPI {
namespace {

TEST(SpeechRecords, DictateReplyNeedsItsStatusMessageUnderEitherSpelling) {
    auto reply = decode<ControlDictateResponse>(
        R"({"recording": true, "processing": false, "status_message": "Recording"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (ControlDictateResponse{true, false, "Recording"}));

    // The camel case key stands alone here, so it has to satisfy the required field by itself.
    auto camel = decode<ControlDictateResponse>(
        R"({"recording": false, "processing": true, "statusMessage": "Transcribing"})");
    ASSERT_TRUE(camel);
    EXPECT_EQ(camel->statusMessage, "Transcribing");

    EXPECT_FALSE(decode<ControlDictateResponse>(R"({"recording": true, "processing": false})"));
    // The message is present this time, so the number 1 in place of a boolean is what makes the
    // decode fail.
    EXPECT_FALSE(decode<ControlDictateResponse>(
        R"({"recording": 1, "processing": false, "status_message": "x"})"));
}

// Absent means `std::nullopt` only: a false `skip_cleanup` is still written.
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
    // A null `model` and a missing one must both decode to an empty optional, and the unknown
    // `extra` key must not fail the reply.
    for (const char* body : {
             R"({"text": "Hi.", "preset": "Clean up", "backend": "mlx", "model": null,
                 "timing": {"total_seconds": 0.5, "load_seconds": 0}})",
             R"({"text": "Hi.", "preset": "Clean up", "backend": "mlx",
                 "timing": {"total_seconds": 0.5, "load_seconds": 0}, "extra": [1]})"}) {
        auto reply = decode<ControlCleanResponse>(body);
        ASSERT_TRUE(reply) << body;
        EXPECT_FALSE(reply->model);
        ASSERT_TRUE(reply->timing);
        // The eight empty values are timing fields the body lacks; they must stay empty and not
        // become zero, which is a value of its own.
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
    EXPECT_EQ(presets->presets.front(), (ControlPreset{"formal", "Formal", true, false}));

    auto listen = decode<ControlListenResponse>(R"({"text": "hello", "duration_seconds": 2})");
    ASSERT_TRUE(listen);
    // The JSON holds the integer 2, which a floating-point field takes as 2.0.
    EXPECT_EQ(listen->durationSeconds, 2.0);
    EXPECT_FALSE(decode<ControlListenResponse>(R"({"text": "hello"})"));
}

// 1 gains ".0" because its shortest digits have neither a point nor an exponent, while 1e21
// already has an exponent and gets nothing more. The last row needs all 17 digits, since fewer
// would read back as a different double.
TEST(TemperatureText, ShortestTextWithAFractionOrExponent) {
    struct Row {
        double value;
        const char* text;
    } rows[] = {{0, "0.0"},      {1, "1.0"},      {-2, "-2.0"},
                {0.1, "0.1"},    {0.25, "0.25"},  {100, "100.0"},
                {1e21, "1e+21"}, {1e-7, "1e-07"}, {0.30000000000000004, "0.30000000000000004"}};
    for (const auto& row : rows) EXPECT_EQ(temperatureText(row.value), row.text) << row.text;
}

TEST(TranscriptFormat, RawValuesInHelpOrder) {
    std::string words;
    // One joined string checks order, spelling and count together, so a new format has to be added
    // to the expected text too.
    for (TranscriptFormat f : kTranscriptFormats) words += std::string(rawValue(f)) + " ";
    EXPECT_EQ(words, "text json srt vtt verbose_json ");
    EXPECT_EQ(transcriptFormat("verbose_json"), TranscriptFormat::verboseJSON);
    EXPECT_FALSE(transcriptFormat("verbose-json"));
}

// The form's fields go in the order of the record, under their wire names, and an absent
// one not at all.
TEST(TranscriptionForm, FieldsInOrderWithoutTheAbsent) {
    EXPECT_EQ(formFields(ControlTranscriptionForm{}), (FormFields{{"response_format", "text"}}));
    // The temperature 1 must go out as "1.0", the same text `temperatureText` gives.
    EXPECT_EQ(formFields(ControlTranscriptionForm{TranscriptFormat::verboseJSON, "whisper-large",
                                                  "en", "Kestrova", 1}),
              (FormFields{{"response_format", "verbose_json"},
                          {"model", "whisper-large"},
                          {"language", "en"},
                          {"prompt", "Kestrova"},
                          {"temperature", "1.0"}}));
}

TEST(DictateAction, RawValuesInHelpOrder) {
    std::string words;
    for (DictateAction a : kDictateActions) words += std::string(rawValue(a)) + " ";
    EXPECT_EQ(words, "start stop toggle cancel ");
}

}  // namespace
}  // namespace kestrova::ControlAPI

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/models.h"

namespace kestrova::ControlAPI {
namespace {

constexpr const char* kMinimalModel =
    R"({"backend":"mlx","role":"stt","id":"a","display_name":"A","downloaded":false,)"
    R"("loaded":false,"selected":false})";

TEST(ModelRecords, AFullModelDecodesAndTheUpdateFlagHasThreeStates) {
    auto full = decode<ControlModel>(R"({
      "backend": "whisperkit", "role": "stt", "id": "whisper-large-v3-turbo",
      "display_name": "Whisper Large v3 Turbo", "size": "1.6 GB", "languages": "99 languages",
      "downloaded": true, "loaded": false, "selected": true, "build": "2026.09.1",
      "install_state": "unverified", "update_available": false, "license": "MIT",
      "credit": "OpenAI", "provenance": "catalog", "download_bytes": 4600000000,
      "installed_bytes": 1700000000, "source": "catalog", "is_new": true,
      "withdrawn_reason": "", "update_note": "n", "future_key": [1]
    })");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->displayName, "Whisper Large v3 Turbo");
    EXPECT_EQ(full->installState, "unverified");
    EXPECT_EQ(full->updateAvailable, false) << "false is present, not absent";
    EXPECT_EQ(full->downloadBytes, 4600000000);
    EXPECT_EQ(full->withdrawnReason, "") << "an empty reason is still present";
    EXPECT_TRUE(full->selected);

    auto absent = decode<ControlModel>(
        R"({"backend":"mlx","role":"stt","id":"a","display_name":"A","downloaded":false,)"
        R"("loaded":false,"selected":false,"update_available":null})");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->updateAvailable.has_value()) << "null is absent, not false";
    EXPECT_EQ(encode(*absent), kMinimalModel) << "absent optionals are left out";
}

// Each model of the list comes back as it was read, present, absent and empty values
// alike, and a later key or a bad model counts as it does for any list.
TEST(ModelRecords, TheListGivesBackEachModelAsRead) {
    const std::string full = R"({
      "backend": "whisperkit", "role": "stt", "id": "whisper-large-v3-turbo",
      "display_name": "", "size": "1.6 GB", "languages": "99 languages",
      "downloaded": true, "loaded": false, "selected": true, "build": "2026.09.1",
      "install_state": "unverified", "update_available": false, "license": "MIT",
      "credit": "OpenAI", "provenance": "catalog", "download_bytes": 9223372036854775807,
      "installed_bytes": -1, "source": "catalog", "is_new": true,
      "withdrawn_reason": "", "update_note": "n\u0000\u00e9", "future_key": [1]
    })";
    const std::string bare = kMinimalModel;
    auto list = decode<ControlModelsResponse>(R"({"models":[)" + full + "," + bare + "," + full +
                                              R"(],"downloading":[]})");
    ASSERT_TRUE(list);
    const std::vector<ControlModel> expected = {
        *decode<ControlModel>(full), *decode<ControlModel>(bare), *decode<ControlModel>(full)};
    EXPECT_EQ(expected[0].updateNote, std::string("n\0\xC3\xA9", 4));
    EXPECT_EQ(list->models.size(), 3u);
    EXPECT_EQ(std::vector<ControlModel>(list->models.begin(), list->models.end()), expected);

    const std::string one = R"({"models":[)" + bare + R"(],"downloading":[]})";
    auto replaced = decode<ControlModelsResponse>(R"({"models":[)" + full + "," + full +
                                                  R"(],"downloading":[],"models":[)" + bare + "]}");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(*replaced, *decode<ControlModelsResponse>(one)) << "the later key replaces";
    EXPECT_FALSE(decode<ControlModelsResponse>(R"({"models":[)" + bare +
                                               R"(,{"id":"b"}],"downloading":[]})"))
        << "a bad model after a good one";
    EXPECT_FALSE(
        decode<ControlModelsResponse>(R"({"models":[)" + bare + R"(,null],"downloading":[]})"));
}

TEST(ModelRecords, RequiredKeysAndTypesAreEnforced) {
    const char* broken[] = {
        R"({"models":[]})",       // no downloading
        R"({"downloading":[]})",  // no models
        R"({"models":[{"backend":"mlx","role":"stt","id":"a","display_name":"A","downloaded":"yes","loaded":false,"selected":false}],"downloading":[]})",
        R"({"models":[],"downloading":[{"model_id":"a","status":"1%"}]})",  // no fraction
        R"({"models":[],"downloading":[{"model_id":"a","fraction":"0.5","status":""}]})",
        R"({"models":[],"downloading":[{"model_id":"a","fraction":0.5,"status":"","bytes_done":9223372036854775808}]})",
    };
    for (const char* body : broken) EXPECT_FALSE(decode<ControlModelsResponse>(body)) << body;

    auto progress = decode<ControlModelsResponse>(
        R"({"models":[],"downloading":[{"model_id":"a","fraction":0.25,"status":"25%",)"
        R"("phase":"downloading","bytes_done":1,"bytes_total":4,"bytes_per_second":1.5}]})");
    ASSERT_TRUE(progress);
    ASSERT_EQ(progress->downloading.size(), 1u);
    EXPECT_EQ(progress->downloading.front().bytesPerSecond, 1.5);
}

TEST(ModelRecords, RequestAndActionReply) {
    EXPECT_EQ(encode(ControlModelRequest{}), "{}");
    EXPECT_EQ(encode(ControlModelRequest{"qwen3-4b"}), R"({"id":"qwen3-4b"})");

    auto plain = decode<ControlModelActionResponse>(R"({"ok":false,"message":"m","other":1})");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->sttModel);
    auto withModel = decode<ControlModelActionResponse>(
        R"({"ok":true,"message":"Loaded","stt_model":{"phase":"ready","footprint_bytes":5}})");
    ASSERT_TRUE(withModel);
    EXPECT_EQ(withModel->sttModel->footprintBytes, 5u);
    EXPECT_FALSE(decode<ControlModelActionResponse>(R"({"ok":true})"));
}

// Each install state reads back from its raw value, exactly; any other word names none.
TEST(ModelRecords, InstallStatesReadBackFromTheirRawValuesOnly) {
    struct Row {
        const char* raw;
        std::optional<InstallState> state;
    } rows[] = {
        {"verified", InstallState::verified},
        {"damaged", InstallState::damaged},
        {"unverified", InstallState::unverified},
        {"unchecked", InstallState::unchecked},
        {"Verified", std::nullopt},
        {"not_downloaded", std::nullopt},
        {"installing", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(installState(row.raw), row.state) << row.raw;
        if (row.state) {
            EXPECT_EQ(rawValue(*row.state), row.raw);
        }
    }
    EXPECT_EQ(rawValue(ModelSource::catalog), "catalog");
    EXPECT_EQ(rawValue(ModelSource::installed), "installed");
}

}  // namespace
}  // namespace kestrova::ControlAPI

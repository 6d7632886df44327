#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/model_info.h"
#include "protocol/models.h"

namespace kestrova::ControlAPI {
namespace {

// Results with lists inside lists, absent and present optionals, and strings whose
// lengths take one, two and three bytes to write.
std::vector<ControlVerifyResult> results() {
    ControlVerifyResult bare{"a", "verified", std::nullopt, {}, std::nullopt, std::nullopt};
    ControlVerifyResult full{"b" + std::string(200, 'x'),
                             "damaged",
                             -7,
                             {{"p", "digest", std::string(20000, 'd')}, {"", "", ""}},
                             PackedList<std::string>{},
                             PackedList<std::string>{"m1", std::string(130, 'm'), ""}};
    ControlVerifyResult empty{"", "", 0, {}, PackedList<std::string>{""}, std::nullopt};
    return {bare, full, empty, full, bare};
}

TEST(PackedList, GivesBackWhatWentInWhetherReadOrSteppedOver) {
    const std::vector<ControlVerifyResult> expected = results();
    const PackedList<ControlVerifyResult> list(expected);
    EXPECT_EQ(list.size(), expected.size());
    EXPECT_EQ(std::vector<ControlVerifyResult>(list.begin(), list.end()), expected);

    // Stepping over elements unread lands where reading them would.
    for (std::size_t first = 0; first < expected.size(); ++first) {
        auto at = list.begin();
        for (std::size_t i = 0; i < first; ++i) ++at;
        EXPECT_EQ(*at, expected[first]) << first;
    }
    auto at = list.begin();
    for (std::size_t i = 0; i < expected.size(); ++i) at++;
    EXPECT_TRUE(at == list.end());

    EXPECT_TRUE(PackedList<ControlVerifyResult>().empty());
    EXPECT_EQ(list, PackedList<ControlVerifyResult>(results()));
    PackedList<ControlVerifyResult> shorter(expected);
    shorter.clear();
    shorter.push_back(expected[0]);
    EXPECT_NE(list, shorter);
}

// Numbers, bools and absent values of the other records come back as they went in, lists
// compare as vectors of their elements would, and a copy changes apart from its original.
TEST(PackedList, KeepsEveryKindOfValueAndCopiesApart) {
    ControlDownloadProgress progress{"m", -0.0, "s", std::nullopt, INT64_MIN, INT64_MAX, 1e300};
    ControlModel model;
    model.id = "m";
    model.downloaded = true;
    model.updateAvailable = false;
    model.isNew = true;
    model.installedBytes = -1;
    const std::vector<ControlModel> models = {model, ControlModel{}, model};
    const PackedList<ControlModel> packed(models);
    EXPECT_EQ(std::vector<ControlModel>(packed.begin(), packed.end()), models);
    const PackedList<ControlDownloadProgress> negative{progress};
    EXPECT_EQ(negative.front(), progress);
    progress.fraction = 0.0;
    EXPECT_EQ(negative, PackedList<ControlDownloadProgress>{progress}) << "-0 equals 0";

    PackedList<ControlVerifyResult> original(results());
    PackedList<ControlVerifyResult> copy = original;
    copy.push_back(results().front());
    EXPECT_EQ(original.size(), results().size());
    EXPECT_EQ(original, PackedList<ControlVerifyResult>(results()));
    EXPECT_EQ(copy.size(), results().size() + 1);
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(original.size(), results().size());
}

}  // namespace
}  // namespace kestrova::ControlAPI

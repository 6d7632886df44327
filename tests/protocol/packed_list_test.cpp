#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/model_info.h"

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

}  // namespace
}  // namespace kestrova::ControlAPI

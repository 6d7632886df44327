#include "text/number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace kestrova::text {
namespace {

constexpr double kUntouched = 42;

struct Parsed {
    std::errc ec;
    std::size_t used;
    double value;
};

Parsed parse(const char* text) {
    double value = kUntouched;
    auto [end, ec] = parseDouble(text, text + std::strlen(text), value);
    return {ec, static_cast<std::size_t>(end - text), value};
}

TEST(ParseDouble, ReadsTheLongestNumberAndReportsWhatDoesNotFit) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::errc ok{}, range = std::errc::result_out_of_range,
                          invalid = std::errc::invalid_argument;
    struct Row {
        const char* text;
        std::errc ec;
        std::size_t used;
        double value;
    } rows[] = {
        {"1.5", ok, 3, 1.5},
        {"-2e3", ok, 4, -2000},
        {".5", ok, 2, 0.5},
        {"1,5", ok, 1, 1},  // a comma is no decimal point
        {"1e5x", ok, 3, 1e5},
        {"5e", ok, 1, 5},  // an exponent without digits is not part of the number
        {"0x1p3", ok, 1, 0},
        {"-Infinity", ok, 9, -inf},
        {"inf", ok, 3, inf},
        {"1.7976931348623157e308", ok, 22, std::numeric_limits<double>::max()},
        {"3e-324", ok, 6, std::numeric_limits<double>::denorm_min()},
        {"0e99999", ok, 7, 0},  // zero is exact at any scale
        {"0.000e-999", ok, 10, 0},
        // Finite numbers past a double's range, either way, are out of range and leave
        // the value as it was.
        {"1e999", range, 5, kUntouched},
        {"-1.7976931348623159e308", range, 23, kUntouched},
        {"2e-324", range, 6, kUntouched},
        {"-1e-400", range, 7, kUntouched},
        {"", invalid, 0, kUntouched},
        {"+1", invalid, 0, kUntouched},
        {" 1", invalid, 0, kUntouched},
        {"-", invalid, 0, kUntouched},
        {"e5", invalid, 0, kUntouched},
    };
    for (const auto& row : rows) {
        Parsed got = parse(row.text);
        EXPECT_EQ(got.ec, row.ec) << row.text;
        EXPECT_EQ(got.used, row.used) << row.text;
        EXPECT_EQ(got.value, row.value) << row.text;
    }
    EXPECT_TRUE(std::isnan(parse("nan(1)").value));
    EXPECT_EQ(parse("nan(1)").used, 6u);
}

TEST(ParseDouble, IgnoresTheLocaleOfTheProcess) {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "no de_DE.UTF-8 locale here to try it in";
    Parsed point = parse("1.5");
    Parsed comma = parse("1,5");
    std::setlocale(LC_NUMERIC, before.c_str());
    EXPECT_EQ(point.used, 3u);
    EXPECT_EQ(point.value, 1.5);
    EXPECT_EQ(comma.used, 1u);
    EXPECT_EQ(comma.value, 1);
}

}  // namespace
}  // namespace kestrova::text

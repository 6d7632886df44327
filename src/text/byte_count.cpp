#include "text/byte_count.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace kestrova::text {

namespace {

struct Unit {
    const char* name;
    int fractionDigits;
};

// Formats `bytes` in units of `base`, picking the largest unit the count reaches.
std::string formatByteCount(std::uint64_t bytes, double base) {
    static constexpr std::array<Unit, 7> units{
        {{"bytes", 0}, {"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};
    if (bytes == 0) return "Zero KB";
    if (bytes == 1) return "1 byte";

    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (unit + 1 < units.size() && value >= base) {
        value /= base;
        ++unit;
    }
    // Rounding can carry into the next unit (1023.99 KB reads as 1 MB, not 1024 KB).
    double scale = std::pow(10.0, units[unit].fractionDigits);
    double rounded = std::round(value * scale) / scale;
    if (rounded >= base && unit + 1 < units.size()) {
        ++unit;
        scale = std::pow(10.0, units[unit].fractionDigits);
        rounded = std::round(rounded / base * scale) / scale;
    }

    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", units[unit].fractionDigits, rounded);
    std::string number(buffer);
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit].name;
}

}  // namespace

std::string memoryByteCount(std::uint64_t bytes) {
    return formatByteCount(bytes, 1024.0);
}

std::string fileByteCount(std::int64_t bytes) {
    if (bytes >= 0) return formatByteCount(static_cast<std::uint64_t>(bytes), 1000.0);
    // Computed on the magnitude, so the most negative count does not overflow.
    return "-" + formatByteCount(0 - static_cast<std::uint64_t>(bytes), 1000.0);
}

}  // namespace kestrova::text

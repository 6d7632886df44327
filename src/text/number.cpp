#include "text/number.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cmath>

namespace kestrova::text {

std::from_chars_result parseDouble(const char* first, const char* last, double& value) {
    double parsed = 0;
    fast_float::from_chars_result result = fast_float::from_chars(first, last, parsed);
    if (result.ec != std::errc()) return {result.ptr, result.ec};

    // fast_float as Debian ships it rounds an out-of-range number to infinity or zero and
    // calls that a success; the standard calls it out of range.
    const char* digits = first + (*first == '-' ? 1 : 0);
    const bool spelledInfinity = *digits == 'i' || *digits == 'I';
    const char* mantissaEnd =
        std::find_if(digits, result.ptr, [](char c) { return c == 'e' || c == 'E'; });
    const bool nonZeroDigit =
        std::any_of(digits, mantissaEnd, [](char c) { return c >= '1' && c <= '9'; });
    if ((std::isinf(parsed) && !spelledInfinity) || (parsed == 0 && nonZeroDigit))
        return {result.ptr, std::errc::result_out_of_range};
    value = parsed;
    return {result.ptr, std::errc()};
}

}  // namespace kestrova::text

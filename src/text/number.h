// Decimal numbers in the C locale's notation, whatever locale the process is in.
#pragma once

#include <charconv>

namespace kestrova::text {

// std::from_chars for a double, which not every C++ library has: the longest prefix of
// [first, last) in the general format ("1.5", "-2e3", "inf", "nan"), with the same
// result, including result_out_of_range for a finite number too large or too small for
// a double (the value is then left as it was).
std::from_chars_result parseDouble(const char* first, const char* last, double& value);

}  // namespace kestrova::text

// Lists of words as one line: "a, b, c".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::text {

// The words with `separator` between each two of them; an empty word still gets its
// separators, so nothing shifts.
std::string joined(const std::vector<std::string>& words, std::string_view separator = " ");

}  // namespace kestrova::text

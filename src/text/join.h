// Lists of words as one line, and one line back into its words.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova::text {

// The words with `separator` between each two of them; an empty word still gets its
// separators, so nothing shifts.
std::string joined(const std::vector<std::string>& words, std::string_view separator = " ");

// The pieces of `text` between each two `separator`s, empty ones included: "a,,b" is
// {"a", "", "b"}, "" is {""}.
std::vector<std::string> split(std::string_view text, char separator);

}  // namespace kestrova::text

// Unicode helpers over utf8proc. Text is UTF-8 in std::string throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::text {

bool isValidUTF8(std::string_view bytes);

// User-perceived characters (extended grapheme clusters).
std::size_t graphemeCount(std::string_view text);

// Full Unicode lower-casing (so "Ä" matches "ä" and "İ" lower-cases as the locale-free rule says).
std::string lowercased(std::string_view text);

// Removes white space and newlines (Unicode's White_Space property) at both ends.
std::string trimmed(std::string_view text);

// The text padded with blanks to `width` user-perceived characters; longer text is unchanged.
std::string paddedRight(std::string_view text, std::size_t width);

}  // namespace kestrova::text

// Unicode helpers over utf8proc. Text is UTF-8 in std::string throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::text {

bool isValidUTF8(std::string_view bytes);

// `bytes` (a file name, which may be any bytes) as valid UTF-8 that still says what they
// are: UTF-8 kept as it is, each byte outside it written as the four characters \xHH (two
// lower-case hexadecimal digits), and a backslash as two, so that reading \\ as a backslash
// and \xHH as its byte gives the bytes back.
std::string escapedNonUTF8(std::string_view bytes);

// The cells a terminal gives the text: two for a wide character (CJK, most emoji), none for
// a combining mark or other zero-width character, one for the rest, by utf8proc's widths.
// A cluster that shows as one picture (an emoji sequence joined by ZWJ) takes the width of
// its widest character. Text that is not UTF-8 counts a cell a byte.
std::size_t displayWidth(std::string_view text);

// Full Unicode lower-casing (so "Ä" matches "ä" and "İ" lower-cases as the locale-free rule says).
std::string lowercased(std::string_view text);

// Removes white space and newlines (Unicode's White_Space property) at both ends.
std::string trimmed(std::string_view text);

// The text cut to at most `width` cells, its last character replaced by "…" when it had to
// be cut; text that fits is unchanged. Characters are cut whole (a cluster never splits).
std::string shortenedToWidth(std::string_view text, std::size_t width);

// The text padded with blanks to `width` cells (as displayWidth counts); wider text is
// unchanged.
std::string paddedRight(std::string_view text, std::size_t width);

}  // namespace kestrova::text

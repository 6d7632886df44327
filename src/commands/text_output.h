// How transcripts and cleaned text are printed: one trailing line feed of the text is
// dropped and one is added, so a reply that already ends a line gives no empty line.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

inline std::string asOutputLine(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string line(text);
    line.push_back('\n');
    return line;
}

}  // namespace kestrova

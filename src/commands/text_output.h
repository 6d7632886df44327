// How transcripts and cleaned text are printed: one trailing line feed of the text is
// dropped and one is added, so a reply that already ends a line gives no empty line.
#pragma once

#include <string>
#include <string_view>

#include "platform/context.h"

namespace kestrova {

inline std::string asOutputLine(std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::string line(text);
    line.push_back('\n');
    return line;
}

// Writes asOutputLine(text) to standard output without copying the text. A carriage
// return that ends it goes out beside the line feed, as in one write, so a terminal is
// shown the pair as the line end it is.
inline void printOutputLine(Context& context, std::string_view text) {
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    const bool carriageReturn = !text.empty() && text.back() == '\r';
    if (carriageReturn) text.remove_suffix(1);
    context.io.out(text);
    context.io.out(carriageReturn ? "\r\n" : "\n");
}

}  // namespace kestrova

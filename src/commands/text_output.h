// How transcripts and cleaned text are printed: one trailing line feed of the text is
// dropped and one is added, so a reply that already ends a line gives no empty line.
#pragma once

#include <cstddef>
#include <functional>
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

// A block of text that goes out in pieces: rows are appended to `text`, and with `write` set
// a full piece is handed over at each spill(), so a long block is never held whole.
struct PiecewiseText {
    static constexpr std::size_t kPieceSize = 64 * 1024;

    std::string text;
    std::function<void(std::string_view)> write;  // none: the whole block stays in `text`

    // A block for standard output.
    static PiecewiseText toStandardOutput(Context& context) {
        return {{}, [&context](std::string_view piece) { context.io.out(piece); }};
    }

    void spill() {
        if (write && text.size() >= kPieceSize) {
            write(text);
            text.clear();
        }
    }
    // Appends `piece`; a long one goes out as it is, after what the block holds, so it is not
    // copied into the block first.
    void append(std::string_view piece) {
        if (write && piece.size() >= kPieceSize) {
            write(text);
            text.clear();
            write(piece);
            return;
        }
        text += piece;
    }

    // Hands over what is left (with `write` set).
    void finish() {
        if (!write) return;
        write(text);
        text.clear();
    }

    // A row of `label` (padded as the caller wants it) and `items` with ", " between them,
    // written as the items are read (a list may be long); nothing when that text is empty.
    template <class Items>
    void listRow(std::string_view label, const Items& items) {
        if (items.empty() || (items.size() == 1 && items.front().empty())) return;
        text += label;
        bool first = true;
        for (const std::string& item : items) {
            if (!first) text += ", ";
            text += item;
            first = false;
            spill();
        }
        text += '\n';
        spill();
    }
};

}  // namespace kestrova

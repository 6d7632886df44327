#include "text/terminal_safe.h"

namespace kestrova::text {

namespace {

// The length of the well-formed UTF-8 character at the start of `text`; 0 when there is none.
std::size_t characterLength(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

bool isC0OrDelete(unsigned char c) {
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
}

constexpr int kNoControl = -1;

// The C1 control of a character (U+0080 to U+009F) or of a lone byte (0x80 to 0x9F).
int c1Control(std::string_view text, std::size_t length) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (length == 2 && first == 0xC2) {
        const auto second = static_cast<unsigned char>(text[1]);
        if (second <= 0x9F) return second;
    }
    if (length == 0 && first >= 0x80 && first <= 0x9F) return first;
    return kNoControl;
}

// Calls `visit(bytes, control)` for each character or lone byte in turn, with the control
// it is (kNoControl when none); stops when `visit` returns false.
template <class Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t length = characterLength(text);
        const std::size_t taken = length == 0 ? 1 : length;
        const auto first = static_cast<unsigned char>(text[0]);
        int control = c1Control(text, length);
        // A carriage return that ends a line with the line feed after it moves the cursor
        // nowhere the line feed does not: subtitles and other files written with CR LF
        // line ends keep them.
        const bool lineEnd = first == '\r' && text.size() > 1 && text[1] == '\n';
        if (length == 1 && isC0OrDelete(first) && !lineEnd) control = first;
        if (!visit(text.substr(0, taken), control)) return;
        text.remove_prefix(taken);
    }
}

}  // namespace

bool hasControls(std::string_view text) {
    bool found = false;
    forEachCharacter(text, [&found](std::string_view, int control) {
        found = control != kNoControl;
        return !found;
    });
    return found;
}

std::string visibleControls(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    forEachCharacter(text, [&out](std::string_view bytes, int control) {
        if (control == kNoControl) {
            out.append(bytes);
        } else if (control == 0x7F) {
            out += "^?";
        } else if (control < 0x20) {
            out += '^';
            out += static_cast<char>(control + 0x40);
        } else {
            // A C1 control is ESC followed by the control less 0x40.
            out += "^[";
            out += static_cast<char>(control - 0x40);
        }
        return true;
    });
    return out;
}

}  // namespace kestrova::text

#include "text/terminal_safe.h"

#include <utf8proc.h>

#include <cstdio>
#include <optional>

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

// What a character or a lone byte is to a terminal.
struct Shown {
    enum Kind { Plain, Control, Format } kind = Plain;
    char32_t value = 0;  // the control (C0, DEL or C1), or the format character
};

// The C1 control of a character (U+0080 to U+009F) or of a lone byte (0x80 to 0x9F).
std::optional<char32_t> c1Control(std::string_view text, std::size_t length) {
    const auto first = static_cast<unsigned char>(text[0]);
    if (length == 2 && first == 0xC2) {
        const auto second = static_cast<unsigned char>(text[1]);
        if (second <= 0x9F) return second;
    }
    if (length == 0 && first >= 0x80 && first <= 0x9F) return first;
    return std::nullopt;
}

// The code point of a well-formed character of two to four bytes.
char32_t codePoint(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    char32_t value = lead & (bytes.size() == 2 ? 0x1F : bytes.size() == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < bytes.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    return value;
}

// A character a terminal draws as nothing, or that turns the text after it around or breaks
// it where the terminal does not: a format character (category Cf: the bidirectional
// overrides and isolates, zero-width characters, the byte order mark...), or the line or
// paragraph separator. The two joiners pass: Persian and the Indic scripts spell words with
// them, emoji sequences are built of them, and neither hides text or turns it around.
bool isFormat(char32_t c) {
    if (c == 0x200C || c == 0x200D) return false;
    return c == 0x2028 || c == 0x2029 ||
           utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CF;
}

// Calls `visit(bytes, shown)` for each character or lone byte in turn; stops when `visit`
// returns false.
template <class Visit>
void forEachCharacter(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t length = characterLength(text);
        const std::size_t taken = length == 0 ? 1 : length;
        const auto first = static_cast<unsigned char>(text[0]);
        Shown shown;
        // A carriage return that ends a line with the line feed after it moves the cursor
        // nowhere the line feed does not: subtitles and other files written with CR LF
        // line ends keep them.
        const bool lineEnd = first == '\r' && text.size() > 1 && text[1] == '\n';
        if (const auto control = c1Control(text, length))
            shown = {Shown::Control, *control};
        else if (length == 1 && isC0OrDelete(first) && !lineEnd)
            shown = {Shown::Control, first};
        else if (const char32_t c = length > 1 ? codePoint(text.substr(0, length)) : 0; isFormat(c))
            shown = {Shown::Format, c};
        if (!visit(text.substr(0, taken), shown)) return;
        text.remove_prefix(taken);
    }
}

}  // namespace

bool hasControls(std::string_view text) {
    bool found = false;
    forEachCharacter(text, [&found](std::string_view, Shown shown) {
        found = shown.kind != Shown::Plain;
        return !found;
    });
    return found;
}

std::string visibleControls(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    forEachCharacter(text, [&out](std::string_view bytes, Shown shown) {
        if (shown.kind == Shown::Plain) {
            out.append(bytes);
        } else if (shown.kind == Shown::Format) {
            char name[16];
            std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(shown.value));
            out += name;
        } else if (shown.value == 0x7F) {
            out += "^?";
        } else if (shown.value < 0x20) {
            out += '^';
            out += static_cast<char>(shown.value + 0x40);
        } else {
            // A C1 control is ESC followed by the control less 0x40.
            out += "^[";
            out += static_cast<char>(shown.value - 0x40);
        }
        return true;
    });
    return out;
}

}  // namespace kestrova::text

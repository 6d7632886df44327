#include "text/unicode.h"

#include <utf8proc.h>

#include <algorithm>

namespace kestrova::text {

namespace {

// Calls `visit(codepoint, byteOffset, byteLength)` for each code point of valid UTF-8;
// returns false at the first invalid sequence.
template <class Visit>
bool forEachCodepoint(std::string_view text, Visit&& visit) {
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t offset = 0;
    while (offset < text.size()) {
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t n = utf8proc_iterate(
            bytes + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &cp);
        if (n <= 0 || cp < 0) return false;
        visit(cp, offset, static_cast<std::size_t>(n));
        offset += static_cast<std::size_t>(n);
    }
    return true;
}

bool isWhiteSpace(utf8proc_int32_t cp) {
    // Unicode White_Space: the separators plus the control characters that act as space.
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

void appendCodepoint(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buffer[4];
    utf8proc_ssize_t n = utf8proc_encode_char(cp, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Most text the tool handles is ASCII, which needs no decoding.
bool isASCII(std::string_view text) {
    unsigned char any = 0;
    for (char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
    if (isASCII(bytes)) return true;
    return forEachCodepoint(bytes, [](auto, auto, auto) {});
}

std::string escapedNonUTF8(std::string_view bytes) {
    constexpr char kDigits[] = "0123456789abcdef";
    auto* data = reinterpret_cast<const utf8proc_uint8_t*>(bytes.data());
    std::string escaped;
    escaped.reserve(bytes.size());
    for (std::size_t offset = 0; offset < bytes.size();) {
        const char c = bytes[offset];
        if (c == '\\') {
            escaped += "\\\\";
            ++offset;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(
            data + offset, static_cast<utf8proc_ssize_t>(bytes.size() - offset), &cp);
        if (n > 0 && cp >= 0) {
            escaped.append(bytes.substr(offset, static_cast<std::size_t>(n)));
            offset += static_cast<std::size_t>(n);
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        escaped += "\\x";
        escaped += kDigits[byte >> 4];
        escaped += kDigits[byte & 0xf];
        ++offset;
    }
    return escaped;
}

std::size_t displayWidth(std::string_view text) {
    // In ASCII every printable character takes one cell and a control character none.
    if (isASCII(text))
        return static_cast<std::size_t>(
            std::count_if(text.begin(), text.end(), [](char c) { return c >= 0x20 && c != 0x7F; }));
    std::size_t width = 0, cluster = 0;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    bool valid = forEachCodepoint(text, [&](utf8proc_int32_t cp, std::size_t, std::size_t) {
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            width += cluster;
            cluster = 0;
        }
        cluster = std::max(cluster, static_cast<std::size_t>(std::max(0, utf8proc_charwidth(cp))));
        previous = cp;
    });
    return valid ? width + cluster : text.size();
}

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool valid = forEachCodepoint(text, [&](utf8proc_int32_t cp, std::size_t, std::size_t) {
        // utf8proc's simple mapping misses the one full mapping that lengthens: İ → i̇.
        if (cp == 0x130) {
            appendCodepoint(out, 'i');
            appendCodepoint(out, 0x307);
        } else {
            appendCodepoint(out, utf8proc_tolower(cp));
        }
    });
    return valid ? out : std::string(text);
}

std::string trimmed(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    bool valid =
        forEachCodepoint(text, [&](utf8proc_int32_t cp, std::size_t offset, std::size_t n) {
            if (isWhiteSpace(cp)) return;
            if (begin == text.size()) begin = offset;
            end = offset + n;
        });
    if (!valid) return std::string(text);
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

std::string shortenedToWidth(std::string_view text, std::size_t width) {
    if (displayWidth(text) <= width) return std::string(text);
    if (width == 0) return {};
    constexpr std::string_view kEllipsis = "\u2026";
    const std::size_t room = width - 1;  // the ellipsis takes one cell
    if (!isValidUTF8(text)) return std::string(text.substr(0, room)) + std::string(kEllipsis);
    // Whole clusters, each as wide as its widest character, while they fit.
    std::size_t kept = 0, used = 0, clusterWidth = 0;
    bool full = false;
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    forEachCodepoint(text, [&](utf8proc_int32_t cp, std::size_t offset, std::size_t) {
        if (full) return;
        if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, cp, &state)) {
            if (used + clusterWidth > room) {
                full = true;
                return;
            }
            used += clusterWidth;
            kept = offset;
            clusterWidth = 0;
        }
        const int cells = cp < 0x20 || cp == 0x7F ? 0 : utf8proc_charwidth(cp);
        clusterWidth = std::max(clusterWidth, static_cast<std::size_t>(std::max(0, cells)));
        previous = cp;
    });
    return std::string(text.substr(0, kept)) + std::string(kEllipsis);
}

std::string paddedRight(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t cells = displayWidth(text);
    if (cells < width) out.append(width - cells, ' ');
    return out;
}

}  // namespace kestrova::text

#include "protocol/json_reader.h"

#include <fast_float/fast_float.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace kestrova::json {

std::string Text::take() {
    if (owned_ != nullptr) return std::move(*owned_);
    return std::string(view_);
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Bytes that stand for themselves inside a string: ASCII past the controls, but for the
// quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    return plain;
}();

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// How long the UTF-8 sequence led by `lead` is; 0 for a byte that leads none.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether the `length` bytes at `s` are one well-formed sequence: no overlong form, no
// surrogate, nothing past U+10FFFF.
bool wellFormed(const unsigned char* s, std::size_t length) {
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    switch (s[0]) {
        case 0xE0:
            low = 0xA0;
            break;
        case 0xED:
            high = 0x9F;
            break;
        case 0xF0:
            low = 0x90;
            break;
        case 0xF4:
            high = 0x8F;
            break;
        default:
            break;
    }
    if (s[1] < low || s[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i)
        if (s[i] < 0x80 || s[i] > 0xBF) return false;
    return true;
}

void appendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

class Reader {
public:
    Reader(std::string_view text, Source* source, Handler& handler, std::size_t maxDepth)
        : p_(text.data()),
          end_(text.data() + text.size()),
          source_(source),
          handler_(handler),
          maxDepth_(maxDepth) {}

    bool run() {
        if (peek() == 0xEF) {  // a byte order mark
            ++p_;
            if (get() != 0xBB || get() != 0xBF) return false;
        }
        if (!values()) return false;
        skipBlanks();
        // The library takes a NUL byte after the value for the end of the text, and so
        // ignores whatever follows it; so does this reader, so that both take one text.
        const int after = peek();
        return after < 0 || after == 0;
    }

private:
    enum class Read { Fail, Done, Opened };

    // ---- Input -------------------------------------------------------------------------

    bool refill() {
        while (source_ != nullptr) {
            const std::string_view piece = source_->next();
            if (piece.empty()) {
                source_ = nullptr;
                break;
            }
            p_ = piece.data();
            end_ = piece.data() + piece.size();
            return true;
        }
        return false;
    }
    // The next byte, or -1 at the end of the text.
    int peek() {
        if (p_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(*p_);
    }
    int get() {
        const int c = peek();
        if (c >= 0) ++p_;
        return c;
    }
    void skipBlanks() {
        for (;;) {
            while (p_ < end_ && isBlank(*p_)) ++p_;
            if (p_ < end_ || !refill()) return;
        }
    }

    // ---- Values ------------------------------------------------------------------------

    // Events are held back while a value is stepped over.
    bool quiet() const { return skipLevel_ != kNone || skipValue_; }

    // The whole value: its containers are walked without recursion.
    bool values() {
        for (;;) {
            const Read read = value();
            if (read == Read::Fail) return false;
            if (read == Read::Opened) continue;  // the first member's value is due
            // After a value: the next member or element, or the end of containers.
            for (;;) {
                if (stack_.empty()) return true;
                skipBlanks();
                const int c = get();
                const bool object = stack_.back() == '{';
                if (c == ',') {
                    if (object && !key()) return false;
                    break;
                }
                if (c != (object ? '}' : ']') || !close()) return false;
            }
        }
    }

    Read value() {
        skipBlanks();
        const int c = peek();
        const bool silent = quiet();
        const bool scalar = c != '{' && c != '[';
        if (scalar && skipLevel_ == kNone) skipValue_ = false;
        switch (c) {
            case '{':
            case '[':
                return open(static_cast<char>(c), silent);
            case '"': {
                ++p_;
                if (!readString(!silent)) return Read::Fail;
                return silent || handler_.string(text_) ? Read::Done : Read::Fail;
            }
            case 't':
                return literal("true") && (silent || handler_.boolean(true)) ? Read::Done
                                                                             : Read::Fail;
            case 'f':
                return literal("false") && (silent || handler_.boolean(false)) ? Read::Done
                                                                               : Read::Fail;
            case 'n':
                return literal("null") && (silent || handler_.null()) ? Read::Done : Read::Fail;
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return number(silent);
                return Read::Fail;
        }
    }

    Read open(char bracket, bool silent) {
        ++p_;
        if (stack_.size() >= maxDepth_) return Read::Fail;
        if (silent) {
            if (skipLevel_ == kNone) skipLevel_ = stack_.size();
            skipValue_ = false;
        } else {
            const Next next = bracket == '{' ? handler_.startObject() : handler_.startArray();
            if (next == Next::Stop) return Read::Fail;
            if (next == Next::Skip) skipLevel_ = stack_.size();
        }
        stack_.push_back(bracket);
        skipBlanks();
        if (peek() == (bracket == '{' ? '}' : ']')) {
            ++p_;
            return close() ? Read::Done : Read::Fail;
        }
        if (bracket == '{' && !firstKey()) return Read::Fail;
        return Read::Opened;
    }

    bool close() {
        const char bracket = stack_.back();
        stack_.pop_back();
        if (skipLevel_ != kNone) {
            if (stack_.size() == skipLevel_) skipLevel_ = kNone;
            return true;
        }
        return bracket == '{' ? handler_.endObject() : handler_.endArray();
    }

    bool key() {
        skipBlanks();
        return firstKey();
    }
    // A member's key and its colon; blanks before it are skipped already.
    bool firstKey() {
        if (get() != '"') return false;
        const bool silent = skipLevel_ != kNone;
        if (!readString(!silent)) return false;
        if (!silent) {
            const Next next = handler_.key(text_);
            if (next == Next::Stop) return false;
            skipValue_ = next == Next::Skip;
        }
        skipBlanks();
        return get() == ':';
    }

    bool literal(std::string_view word) {
        for (char c : word)
            if (get() != static_cast<unsigned char>(c)) return false;
        return true;
    }

    // ---- Strings -----------------------------------------------------------------------

    // A string after its opening quote, into text_; only checked when not `keep`.
    bool readString(bool keep) {
        buffer_.clear();
        bool copied = false;  // whether the text is in buffer_ rather than in the piece
        const char* run = p_;
        for (;;) {
            while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
            if (p_ == end_) {
                if (keep) buffer_.append(run, p_);
                copied = true;
                if (!refill()) return false;
                run = p_;
                continue;
            }
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                if (copied) {
                    if (keep) buffer_.append(run, p_);
                    text_.view_ = buffer_;
                    text_.owned_ = &buffer_;
                } else {
                    text_.view_ = std::string_view(run, static_cast<std::size_t>(p_ - run));
                    text_.owned_ = nullptr;
                }
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (keep) buffer_.append(run, p_);
                copied = true;
                ++p_;
                if (!escape(keep)) return false;
                run = p_;
                continue;
            }
            const std::size_t length = sequenceLength(c);
            if (length == 0) return false;
            if (static_cast<std::size_t>(end_ - p_) >= length) {
                if (!wellFormed(reinterpret_cast<const unsigned char*>(p_), length)) return false;
                p_ += length;
                continue;
            }
            // A sequence split between two pieces.
            if (keep) buffer_.append(run, p_);
            copied = true;
            unsigned char bytes[4];
            for (std::size_t i = 0; i < length; ++i) {
                const int b = get();
                if (b < 0) return false;
                bytes[i] = static_cast<unsigned char>(b);
            }
            if (!wellFormed(bytes, length)) return false;
            if (keep) buffer_.append(reinterpret_cast<const char*>(bytes), length);
            run = p_;
        }
    }

    // The four hexadecimal digits of a \u escape; -1 when they are not.
    int codeUnit() {
        int unit = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexValue(get());
            if (digit < 0) return -1;
            unit = unit * 16 + digit;
        }
        return unit;
    }

    // An escape after its backslash.
    bool escape(bool keep) {
        const int c = get();
        char plain = 0;
        switch (c) {
            case '"':
            case '\\':
            case '/':
                plain = static_cast<char>(c);
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                const int first = codeUnit();
                if (first < 0 || (first >= 0xDC00 && first <= 0xDFFF)) return false;
                auto code = static_cast<std::uint32_t>(first);
                if (first >= 0xD800 && first <= 0xDBFF) {
                    // A high surrogate must be followed by the escape of a low one.
                    if (get() != '\\' || get() != 'u') return false;
                    const int second = codeUnit();
                    if (second < 0xDC00 || second > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) +
                           (static_cast<std::uint32_t>(second) - 0xDC00);
                }
                if (keep) appendUTF8(buffer_, code);
                return true;
            }
            default:
                return false;
        }
        if (keep) buffer_.push_back(plain);
        return true;
    }

    // ---- Numbers -----------------------------------------------------------------------

    Read number(bool silent) {
        // Every byte that may belong to a number, the first one past it being one that
        // may not: in JSON a number is always followed by such a byte or by the end.
        const char* start = p_;
        while (p_ < end_ && isNumberByte(*p_)) ++p_;
        std::string_view spelled(start, static_cast<std::size_t>(p_ - start));
        if (p_ == end_ && source_ != nullptr) {
            number_.assign(start, p_);
            while (refill()) {
                start = p_;
                while (p_ < end_ && isNumberByte(*p_)) ++p_;
                number_.append(start, p_);
                if (p_ < end_) break;
            }
            spelled = number_;
        }
        return convert(spelled, silent) ? Read::Done : Read::Fail;
    }

    // The number as the grammar spells it: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool convert(std::string_view text, bool silent) {
        std::size_t i = 0;
        const bool negative = i < text.size() && text[i] == '-';
        if (negative) ++i;
        auto digits = [&] {
            const std::size_t from = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
            return i - from;
        };
        const std::size_t intStart = i;
        const std::size_t intDigits = digits();
        if (intDigits == 0 || (intDigits > 1 && text[intStart] == '0')) return false;
        bool integral = true;
        if (i < text.size() && text[i] == '.') {
            ++i;
            if (digits() == 0) return false;
            integral = false;
        }
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            if (digits() == 0) return false;
            integral = false;
        }
        if (i != text.size()) return false;
        if (integral) {
            // Within 64 bits it stays an integer; past them it is read as a double.
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (std::size_t d = intStart; d < text.size(); ++d) {
                const auto digit = static_cast<std::uint64_t>(text[d] - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    fits = false;
                    break;
                }
                magnitude = magnitude * 10 + digit;
            }
            constexpr auto lowest = std::uint64_t{1} << 63;
            if (fits && !negative) return silent || handler_.unsignedInteger(magnitude);
            if (fits && magnitude <= lowest) {
                const std::int64_t value = magnitude == lowest
                                               ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
                return silent || handler_.integer(value);
            }
        }
        double value = 0;
        const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value);
        if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
            // A number out of the range of a double, as some versions report it: the C
            // library reads it as the JSON library does, to infinity or to zero.
            const std::string terminated(text);
            value = std::strtod(terminated.c_str(), nullptr);
        }
        if (!std::isfinite(value)) return false;
        return silent || handler_.floating(value);
    }

    const char* p_;
    const char* end_;
    Source* source_;
    Handler& handler_;
    const std::size_t maxDepth_;
    std::vector<char> stack_;        // the open containers, '{' or '['
    std::size_t skipLevel_ = kNone;  // the depth of the container being stepped over
    bool skipValue_ = false;         // the next value is to be stepped over
    std::string buffer_;             // a string that could not be handed over in place
    std::string number_;             // a number split between pieces
    Text text_;
};

bool read(std::string_view text, Handler& handler, std::size_t maxDepth) {
    return Reader(text, nullptr, handler, maxDepth).run();
}

bool read(Source& source, Handler& handler, std::size_t maxDepth) {
    return Reader({}, &source, handler, maxDepth).run();
}

}  // namespace kestrova::json

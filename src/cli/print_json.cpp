// The pretty JSON form is part of the interface: sorted keys, two-blank indent,
// " : " between key and value, and every "/" escaped.
//
// A reply body is read once into a compact tape (each value a tag byte and its text, each
// container the length of what it holds, so it can be stepped over), and the tape is
// printed with each object's keys sorted as it is reached. The tape is about the size of
// the body, where a document of it is many times that.
#include "cli/print_json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "text/unicode.h"

namespace kestrova {

namespace {

using ControlAPI::Json;

// Standard output gets the text in pieces of about this size.
constexpr std::size_t kPieceSize = 64 * 1024;

// Tags of the tape.
enum Tag : char {
    kNull = 'n',
    kTrue = 't',
    kFalse = 'f',
    kNumber = '#',  // then the length and the number's printed text
    kString = 's',  // then the length and the bytes
    kKey = 'k',
    kObject = '{',  // then four bytes: the length of the members that follow
    kArray = '[',
};
constexpr std::size_t kContainerHeader = 5;

void appendLength(std::string& tape, std::size_t length) {
    while (length >= 0x80) {
        tape.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    tape.push_back(static_cast<char>(length));
}

std::size_t readLength(std::string_view tape, std::size_t& pos) {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(tape[pos++]);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return length;
    }
}

// Reads the body into the tape; refuses what is not JSON, what nests deeper than
// ControlAPI::maxJSONDepth, and a body that is not an object or an array.
class TapeBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit TapeBuilder(std::string& tape) : tape_(tape) {}

    bool null() override { return tag(kNull); }
    bool boolean(bool value) override { return tag(value ? kTrue : kFalse); }
    bool number_integer(number_integer_t value) override { return number(value); }
    bool number_unsigned(number_unsigned_t value) override { return number(value); }
    bool number_float(number_float_t value, const string_t&) override { return number(value); }
    bool string(string_t& value) override { return text(kString, value); }
    bool binary(binary_t&) override { return false; }
    bool key(string_t& name) override { return text(kKey, name); }
    bool start_object(std::size_t) override { return open(kObject); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(kArray); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
        return false;
    }

private:
    // Only an object or an array is printed pretty.
    bool scalarAllowed() const { return !open_.empty(); }
    bool tag(Tag t) {
        if (!scalarAllowed()) return false;
        tape_.push_back(t);
        return true;
    }
    template <class Number>
    bool number(Number value) {
        if (!scalarAllowed()) return false;
        char buffer[64];
        // For a double: the shortest text that reads back as the same value.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        tape_.push_back(kNumber);
        appendLength(tape_, static_cast<std::size_t>(result.ptr - buffer));
        tape_.append(buffer, result.ptr);
        return true;
    }
    bool text(Tag t, const std::string& value) {
        if (!scalarAllowed()) return false;
        tape_.push_back(t);
        appendLength(tape_, value.size());
        tape_.append(value);
        return true;
    }
    bool open(Tag t) {
        if (open_.size() >= ControlAPI::maxJSONDepth) return false;
        open_.push_back(tape_.size());
        tape_.push_back(t);
        tape_.append(4, '\0');
        return true;
    }
    bool close() {
        const std::size_t start = open_.back();
        open_.pop_back();
        const std::size_t length = tape_.size() - start - kContainerHeader;
        // The reply limit keeps a body far below 4 GiB; a longer one is not printed pretty.
        if (length > 0xFFFFFFFFu) return false;
        for (int i = 0; i < 4; ++i)
            tape_[start + 1 + static_cast<std::size_t>(i)] =
                static_cast<char>((length >> (8 * i)) & 0xFF);
        return true;
    }

    std::string& tape_;
    std::vector<std::size_t> open_;
};

class TapePrinter {
public:
    TapePrinter(std::string_view tape, PrettyWriter& writer) : tape_(tape), writer_(writer) {}

    // Prints the value at `pos`; returns where the next one starts.
    std::size_t print(std::size_t pos) {
        const char t = tape_[pos++];
        switch (t) {
            case kNull:
                writer_.literal("null");
                return pos;
            case kTrue:
                writer_.literal("true");
                return pos;
            case kFalse:
                writer_.literal("false");
                return pos;
            case kNumber:
            case kString: {
                const std::size_t length = readLength(tape_, pos);
                const std::string_view text = tape_.substr(pos, length);
                if (t == kNumber)
                    writer_.literal(text);
                else
                    writer_.string(text);
                return pos + length;
            }
            case kArray: {
                const std::size_t end = contentEnd(pos);
                pos += kContainerHeader - 1;
                writer_.openArray();
                while (pos < end) pos = print(pos);
                writer_.closeArray();
                return end;
            }
            default:
                return printObject(pos);
        }
    }

private:
    std::size_t contentEnd(std::size_t pos) const {
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<std::size_t>(
                          static_cast<unsigned char>(tape_[pos + static_cast<std::size_t>(i)]))
                      << (8 * i);
        return pos + kContainerHeader - 1 + length;
    }

    std::string_view keyAt(std::size_t pos) const {
        ++pos;  // the tag
        const std::size_t length = readLength(tape_, pos);
        return tape_.substr(pos, length);
    }

    std::size_t skip(std::size_t pos) const {
        const char t = tape_[pos++];
        switch (t) {
            case kNumber:
            case kString:
            case kKey: {
                const std::size_t length = readLength(tape_, pos);
                return pos + length;
            }
            case kObject:
            case kArray:
                return contentEnd(pos);
            default:
                return pos;
        }
    }

    // `pos` is just past the tag. The members' places are kept on one stack shared by
    // every level, so an object costs four bytes a member while it is printed.
    std::size_t printObject(std::size_t pos) {
        const std::size_t end = contentEnd(pos);
        pos += kContainerHeader - 1;
        const std::size_t first = members_.size();
        while (pos < end) {
            members_.push_back(static_cast<std::uint32_t>(pos));
            pos = skip(skip(pos));  // the key, then its value
        }
        auto begin = members_.begin() + static_cast<std::ptrdiff_t>(first);
        // By key, and among equal keys by place, so the last of a repeated key is kept.
        auto before = [this](std::uint32_t a, std::uint32_t b) {
            const int order = keyAt(a).compare(keyAt(b));
            return order < 0 || (order == 0 && a < b);
        };
        if (!std::is_sorted(begin, members_.end(), before))
            std::sort(begin, members_.end(), before);

        writer_.openObject();
        for (std::size_t i = first; i < members_.size(); ++i) {
            const std::uint32_t member = members_[i];
            if (i + 1 < members_.size() && keyAt(members_[i + 1]) == keyAt(member)) continue;
            writer_.key(keyAt(member));
            print(skip(member));
        }
        writer_.closeObject();
        members_.resize(first);
        return end;
    }

    std::string_view tape_;
    PrettyWriter& writer_;
    std::vector<std::uint32_t> members_;
};

bool buildTape(std::string_view data, std::string& tape) {
    // Room for a tape larger than the body (numbers and empty containers grow a little),
    // so it is not copied while it grows; pages never written cost no memory.
    tape.reserve(data.size() * 2 + 64);
    TapeBuilder builder(tape);
    return Json::sax_parse(data.begin(), data.end(), &builder) && !tape.empty();
}

void printTape(std::string_view tape, PrettyWriter& writer) {
    TapePrinter(tape, writer).print(0);
}

}  // namespace

void PrettyWriter::open(char bracket, bool array) {
    beforeValue();
    out_.push_back(bracket);
    levels_.push_back({array, 0});
}

void PrettyWriter::close(char bracket) {
    const std::size_t count = levels_.back().count;
    levels_.pop_back();
    if (count > 0) {
        out_.push_back('\n');
        out_.append(levels_.size() * 2, ' ');
    }
    out_.push_back(bracket);
    spill();
}

void PrettyWriter::newItem() {
    Level& level = levels_.back();
    if (level.count++ > 0) out_.push_back(',');
    out_.push_back('\n');
    out_.append(levels_.size() * 2, ' ');
}

void PrettyWriter::beforeValue() {
    if (!levels_.empty() && levels_.back().array) newItem();
}

void PrettyWriter::key(std::string_view name) {
    newItem();
    escaped(name);
    out_.append(" : ");
}

void PrettyWriter::string(std::string_view value) {
    beforeValue();
    if (text::isValidUTF8(value)) {
        escaped(value);
    } else {
        // The encoder puts U+FFFD for what is not UTF-8; print what it would have sent.
        const std::string sent =
            Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
        escaped(Json::parse(sent).get_ref<const std::string&>());
    }
    spill();
}

void PrettyWriter::literal(std::string_view text) {
    beforeValue();
    out_.append(text);
    spill();
}

void PrettyWriter::number(std::int64_t value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    literal(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void PrettyWriter::number(std::uint64_t value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    literal(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void PrettyWriter::number(double value) {
    if (!std::isfinite(value)) return literal("null");
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    literal(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
}

void PrettyWriter::escaped(std::string_view value) {
    out_.push_back('"');
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        switch (c) {
            case '"':
                out_ += "\\\"";
                break;
            case '\\':
                out_ += "\\\\";
                break;
            case '/':
                out_ += "\\/";
                break;
            case '\b':
                out_ += "\\b";
                break;
            case '\f':
                out_ += "\\f";
                break;
            case '\n':
                out_ += "\\n";
                break;
            case '\r':
                out_ += "\\r";
                break;
            case '\t':
                out_ += "\\t";
                break;
            default:
                // Control characters, C0 and C1 (U+0080 to U+009F, written C2 80 to C2 9F),
                // go out escaped, so no terminal acts on them.
                if (c < 0x20) {
                    escapedCode(c);
                } else if (c == 0xC2 && i + 1 < value.size() &&
                           static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(value[i + 1]) <= 0x9F) {
                    escapedCode(static_cast<unsigned char>(value[++i]));
                } else {
                    out_.push_back(static_cast<char>(c));
                }
        }
    }
    out_.push_back('"');
}

void PrettyWriter::escapedCode(unsigned code) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", code);
    out_ += buffer;
}

void PrettyWriter::spill() {
    if (context_ != nullptr && out_.size() >= kPieceSize) {
        context_->io.out(out_);
        out_.clear();
    }
}

void PrettyWriter::finish(std::string_view trailer) {
    out_.append(trailer);
    if (context_ != nullptr) {
        context_->io.out(out_);
        out_.clear();
    }
}

namespace detail {

PrettyFields prettyFields(const ControlAPI::detail::RecordInfo& info) {
    PrettyFields fields;
    for (const auto& field : info.fields) fields.keys.push_back(ControlAPI::snakeCase(field.name));
    for (std::size_t i = 0; i < fields.keys.size(); ++i) fields.order.push_back(i);
    std::sort(fields.order.begin(), fields.order.end(),
              [&](std::size_t a, std::size_t b) { return fields.keys[a] < fields.keys[b]; });
    return fields;
}

}  // namespace detail

std::optional<std::string> prettyJSON(std::string_view data) {
    std::string tape;
    if (!buildTape(data, tape)) return std::nullopt;
    std::string out;
    out.reserve(data.size() * 2);
    PrettyWriter writer(out, nullptr);
    printTape(tape, writer);
    return out;
}

void printJSON(Context& context, std::string_view data) {
    std::string tape;
    if (buildTape(data, tape)) {
        std::string out;
        PrettyWriter writer(out, &context);
        printTape(tape, writer);
        writer.finish("\n");
        return;
    }
    std::string raw = text::isValidUTF8(data) ? std::string(data) : std::string();
    raw.push_back('\n');
    context.io.out(raw);
}

}  // namespace kestrova

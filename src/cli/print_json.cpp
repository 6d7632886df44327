// The pretty JSON form is part of the interface: sorted keys, two-blank indent,
// " : " between key and value, and every "/" escaped.
//
// A reply body is read once into a compact tape (each value a tag byte and its text, or
// for a long string that the body holds without escapes, where it lies there; each
// container the length of what it holds, so it can be stepped over), and the tape is
// printed with each object's keys sorted as it is reached. The tape is at most about the
// size of the body, where a document of it is many times that.
#include "cli/print_json.h"

#include <array>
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
    kNumber = '#',        // then the length and the number's printed text
    kString = 's',        // then the length and the bytes
    kStringInBody = 'b',  // then where the bytes start in the body, and their length
    kKey = 'k',
    kObject = '{',  // then four bytes: the length of the members that follow
    kArray = '[',
};
constexpr std::size_t kContainerHeader = 5;

// Bytes a string is printed with as they are: not a control, a quote, a backslash or a
// slash, nor the lead byte 0xC2 of a C1 control.
constexpr std::array<bool, 256> kVerbatim = [] {
    std::array<bool, 256> verbatim{};
    for (int c = 0x20; c < 0x100; ++c)
        verbatim[static_cast<std::size_t>(c)] = c != '"' && c != '\\' && c != '/' && c != 0xC2;
    return verbatim;
}();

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
// ControlAPI::maxJSONDepth, and a body that is not an object or an array. A long string
// that the body holds without escapes is not copied: the tape keeps where it lies there.
class TapeBuilder final : public json::Handler {
public:
    TapeBuilder(std::string& tape, std::string_view data) : tape_(tape), data_(data) {}

    bool null() override { return tag(kNull); }
    bool boolean(bool value) override { return tag(value ? kTrue : kFalse); }
    bool integer(std::int64_t value) override { return number(value); }
    bool unsignedInteger(std::uint64_t value) override { return number(value); }
    bool floating(double value) override { return number(value); }
    bool string(json::Text& value) override {
        const std::string_view text = value.view();
        if (text.size() >= kLongString && text.data() >= data_.data() &&
            text.data() + text.size() <= data_.data() + data_.size()) {
            tape_.push_back(kStringInBody);
            appendLength(tape_, static_cast<std::size_t>(text.data() - data_.data()));
            appendLength(tape_, text.size());
            return true;
        }
        return this->text(kString, text);
    }
    json::Next key(json::Text& name) override {
        text(kKey, name.view());
        return json::Next::Take;
    }
    json::Next startObject() override { return open(kObject); }
    bool endObject() override { return close(); }
    json::Next startArray() override { return open(kArray); }
    bool endArray() override { return close(); }

private:
    static constexpr std::size_t kLongString = 64;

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
    bool text(Tag t, std::string_view value) {
        if (!scalarAllowed()) return false;
        tape_.push_back(t);
        appendLength(tape_, value.size());
        tape_.append(value);
        return true;
    }
    json::Next open(Tag t) {
        open_.push_back(tape_.size());
        tape_.push_back(t);
        tape_.append(4, '\0');
        return json::Next::Take;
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
    std::string_view data_;
    std::vector<std::size_t> open_;
};

class TapePrinter {
public:
    TapePrinter(std::string_view tape, std::string_view data, PrettyWriter& writer)
        : tape_(tape), data_(data), writer_(writer) {}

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
            case kStringInBody: {
                const std::size_t start = readLength(tape_, pos);
                writer_.string(data_.substr(start, readLength(tape_, pos)));
                return pos;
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
            case kStringInBody:
                readLength(tape_, pos);
                readLength(tape_, pos);
                return pos;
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
    std::string_view data_;
    PrettyWriter& writer_;
    std::vector<std::uint32_t> members_;
};

bool buildTape(std::string_view data, std::string& tape) {
    // Room for a tape larger than the body (numbers and empty containers grow a little),
    // so it is not copied while it grows; pages never written cost no memory.
    tape.reserve(data.size() * 2 + 64);
    TapeBuilder builder(tape, data);
    return json::read(data, builder, ControlAPI::maxJSONDepth) && !tape.empty();
}

void printTape(std::string_view tape, std::string_view data, PrettyWriter& writer) {
    TapePrinter(tape, data, writer).print(0);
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
    std::size_t run = 0;  // where the bytes that go out as they are begin
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // Control characters, C0 and C1 (U+0080 to U+009F, written C2 80 to C2 9F), go
        // out escaped, so no terminal acts on them.
        if (kVerbatim[c]) continue;
        const bool c1 = c == 0xC2 && i + 1 < value.size() &&
                        static_cast<unsigned char>(value[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(value[i + 1]) <= 0x9F;
        if (c == 0xC2 && !c1) continue;
        verbatim(value.substr(run, i - run));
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
                escapedCode(c1 ? static_cast<unsigned char>(value[++i]) : c);
        }
        run = i + 1;
    }
    verbatim(value.substr(run));
    out_.push_back('"');
}

// A long run goes to standard output in pieces, each ending where a character does, so a
// terminal sees whole characters in every write.
void PrettyWriter::verbatim(std::string_view bytes) {
    while (context_ != nullptr && bytes.size() > kPieceSize) {
        std::size_t cut = kPieceSize;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        if (cut == 0) break;
        out_.append(bytes.substr(0, cut));
        bytes.remove_prefix(cut);
        spill();
    }
    out_.append(bytes);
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
    printTape(tape, data, writer);
    return out;
}

void printJSON(Context& context, std::string_view data) {
    std::string tape;
    if (buildTape(data, tape)) {
        std::string out;
        PrettyWriter writer(out, &context);
        printTape(tape, data, writer);
        writer.finish("\n");
        return;
    }
    std::string raw = text::isValidUTF8(data) ? std::string(data) : std::string();
    raw.push_back('\n');
    context.io.out(raw);
}

}  // namespace kestrova

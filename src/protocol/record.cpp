#include "protocol/record.h"

#include <cctype>

namespace kestrova::ControlAPI {

namespace {
bool isUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool isLower(char c) {
    return c >= 'a' && c <= 'z';
}
char lower(char c) {
    return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}
}  // namespace

std::string snakeCase(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (i > 0 && isUpper(c)) {
            // A word starts at an upper-case letter after a lower-case letter or digit, and at
            // the last capital of an acronym that a lower-case word follows ("URLPath").
            char before = name[i - 1];
            bool afterWord = isLower(before) || std::isdigit(static_cast<unsigned char>(before));
            bool acronymEnd = isUpper(before) && i + 1 < name.size() && isLower(name[i + 1]);
            if (afterWord || acronymEnd) out.push_back('_');
        }
        out.push_back(lower(c));
    }
    return out;
}

namespace {

// fieldNameFromSnakeCase into `out`, which is cleared first; the reader reuses one buffer.
void convertKey(std::string_view key, std::string& out) {
    out.clear();
    // Leading and trailing underscores are kept; the words between are joined, the first
    // lower-cased and each later one capitalised.
    std::size_t first = key.find_first_not_of('_');
    std::size_t last = key.find_last_not_of('_');
    std::string_view core =
        first == std::string_view::npos ? std::string_view() : key.substr(first, last - first + 1);
    if (core.find('_') == std::string_view::npos) {
        out.assign(key);
        return;
    }
    out.append(key.substr(0, first));
    bool firstWord = true;
    std::size_t pos = 0;
    while (pos <= core.size()) {
        std::size_t end = core.find('_', pos);
        if (end == std::string_view::npos) end = core.size();
        std::string_view word = core.substr(pos, end - pos);
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            out.push_back(!firstWord && i == 0 ? upper(c) : lower(c));
        }
        if (!word.empty()) firstWord = false;
        pos = end + 1;
    }
    out.append(key.substr(last + 1));
}

}  // namespace

std::string fieldNameFromSnakeCase(std::string_view key) {
    std::string out;
    convertKey(key, out);
    return out;
}

namespace detail {

std::optional<std::size_t> RecordInfo::find(std::string_view key, std::string& scratch,
                                            std::size_t hint) const {
    // Keys mostly arrive in the order of the listing and in snake case, so the field after
    // the last is tried first, as it comes.
    if (hint < fields.size() && !fields[hint].key.empty() && fields[hint].key == key) return hint;
    // Then every wire key as it is, which needs no conversion.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!fields[i].key.empty() && fields[i].key == key) return i;
    std::string_view name = key;
    if (key.find('_') != std::string_view::npos) {
        convertKey(key, scratch);
        name = scratch;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return i;
    return std::nullopt;
}

void RecordInfo::add(std::string_view name, const void* record, const void* member,
                     const Ops* ops) {
    Field field;
    field.name = name;
    field.key = snakeCase(name);
    if (fieldNameFromSnakeCase(field.key) != field.name) field.key.clear();
    field.offset = static_cast<std::size_t>(static_cast<const char*>(member) -
                                            static_cast<const char*>(record));
    field.ops = ops;
    fields.push_back(std::move(field));
}

// Fills a record from the reader's events. Where the old way built a document and then
// looked keys up in it, this keeps the outcome the same without the document: a repeated
// key replaces the value of the one before it, and where two spellings of one field meet,
// the key that sorts first wins, as in an object whose keys are kept sorted. A value that
// does not fit its field marks the field failed (a later key may still replace it); the
// record fails at its end when a field failed or a required one never came. A value no
// field takes is stepped over by the reader, unkept.
class RecordReader final : public json::Handler {
public:
    RecordReader(void* record, const RecordInfo& info) : root_{record, nullptr}, info_(info) {}

    bool succeeded() const { return done_ && rootOk_; }

    bool null() override { return value(Token{}) != json::Next::Stop; }
    bool boolean(bool v) override {
        Token t;
        t.kind = Token::Boolean;
        t.boolean = v;
        return value(t) != json::Next::Stop;
    }
    bool integer(std::int64_t v) override {
        Token t;
        t.kind = Token::Integer;
        t.integer = v;
        return value(t) != json::Next::Stop;
    }
    bool unsignedInteger(std::uint64_t v) override {
        Token t;
        t.kind = Token::Unsigned;
        t.unsignedInteger = v;
        return value(t) != json::Next::Stop;
    }
    bool floating(double v) override {
        Token t;
        t.kind = Token::Float;
        t.floating = v;
        return value(t) != json::Next::Stop;
    }
    bool string(json::Text& v) override {
        Token t;
        t.kind = Token::String;
        t.text = &v;
        return value(t) != json::Next::Stop;
    }
    json::Next startObject() override {
        Token t;
        t.kind = Token::ObjectStart;
        return value(t);
    }
    json::Next startArray() override {
        Token t;
        t.kind = Token::ArrayStart;
        return value(t);
    }
    json::Next key(json::Text& text) override {
        Frame& frame = frames_.back();
        const std::string_view name = text.view();
        auto field = frame.info->find(name, scratch_, frame.hint);
        if (!field) return json::Next::Skip;
        const std::uint64_t bit = std::uint64_t{1} << *field;
        std::string& winner = winners_[frame.winnerBase + *field];
        if (frame.seen & bit) {
            if (name > winner) return json::Next::Skip;  // the earlier key sorts first and stays
            const Slot slot = frame.info->slot(frame.target, *field);
            slot.ops->reset(slot.target);
            frame.failed &= ~bit;
        }
        frame.seen |= bit;
        winner = name;
        frame.pending = *field;
        frame.hint = *field + 1;
        return json::Next::Take;
    }
    bool endObject() override { return close(); }
    bool endArray() override { return close(); }

    bool openRecord(void* record, const RecordInfo& info) {
        Frame frame;
        frame.kind = Frame::Record;
        frame.target = record;
        frame.info = &info;
        frame.winnerBase = winnersUsed_;
        winnersUsed_ += info.fields.size();
        if (winners_.size() < winnersUsed_) winners_.resize(winnersUsed_);
        frames_.push_back(frame);
        return true;
    }
    bool openArray(void* vector, Slot (*append)(void*)) {
        Frame frame;
        frame.kind = Frame::Array;
        frame.target = vector;
        frame.append = append;
        frames_.push_back(frame);
        return true;
    }

private:
    static constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

    struct Frame {
        enum Kind { Record, Array } kind = Record;
        void* target = nullptr;
        const RecordInfo* info = nullptr;  // a record's fields
        Slot (*append)(void*) = nullptr;   // an array's next element
        std::uint64_t seen = 0, failed = 0;
        bool arrayFailed = false;
        std::size_t pending = kNoField;  // the field the next value goes to
        std::size_t hint = 0;
        std::size_t winnerBase = 0;          // where this record's winning keys are kept
        std::size_t parentField = kNoField;  // the field of the record around it
    };

    // One value, a scalar or the start of a container; a container that is not taken is
    // stepped over.
    json::Next value(const Token& token) {
        if (frames_.empty()) {
            // The body itself: it must be the record's object.
            if (done_ || token.kind != Token::ObjectStart) return json::Next::Stop;
            openRecord(root_.target, info_);
            return json::Next::Take;
        }
        Frame& frame = frames_.back();
        if (frame.kind == Frame::Array && frame.arrayFailed) return json::Next::Skip;
        const Slot slot = frame.kind == Frame::Record
                              ? frame.info->slot(frame.target, frame.pending)
                              : frame.append(frame.target);
        const std::size_t field = frame.pending;
        const std::size_t before = frames_.size();
        const bool taken = slot.ops->take(slot.target, token, *this);
        if (frames_.size() > before) {
            frames_.back().parentField = field;  // the container reports at its end
            return json::Next::Take;
        }
        if (!taken) fail(frames_.back(), field);
        return json::Next::Skip;
    }

    void fail(Frame& frame, std::size_t field) {
        if (frame.kind == Frame::Record)
            frame.failed |= std::uint64_t{1} << field;
        else
            frame.arrayFailed = true;
    }

    bool close() {
        Frame& frame = frames_.back();
        bool ok = !frame.arrayFailed;
        if (frame.kind == Frame::Record) {
            ok = frame.failed == 0 && (frame.seen & frame.info->required) == frame.info->required;
            winnersUsed_ = frame.winnerBase;
        }
        const std::size_t field = frame.parentField;
        frames_.pop_back();
        if (frames_.empty()) {
            done_ = true;
            rootOk_ = ok;
        } else if (!ok) {
            fail(frames_.back(), field);
        }
        return true;
    }

    Slot root_;
    const RecordInfo& info_;
    std::vector<Frame> frames_;
    std::vector<std::string> winners_;  // the key each field was last taken from
    std::size_t winnersUsed_ = 0;
    std::string scratch_;
    bool done_ = false, rootOk_ = false;
};

bool openRecord(RecordReader& reader, void* record, const RecordInfo& info) {
    return reader.openRecord(record, info);
}

bool openArray(RecordReader& reader, void* vector, Slot (*append)(void*)) {
    return reader.openArray(vector, append);
}

bool readRecord(std::string_view bytes, void* record, const RecordInfo& info) {
    RecordReader reader(record, info);
    return json::read(bytes, reader, maxJSONDepth) && reader.succeeded();
}

bool readRecord(json::Source& source, void* record, const RecordInfo& info) {
    RecordReader reader(record, info);
    return json::read(source, reader, maxJSONDepth) && reader.succeeded();
}

}  // namespace detail

}  // namespace kestrova::ControlAPI

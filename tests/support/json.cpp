#include "support/json.h"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json_reader.h"

namespace kestrova::testing {

namespace {

// Builds the document like the library's own reader, but gives up as soon as the nesting
// passes ControlAPI::maxJSONDepth, before a deep body has cost any memory.
class DepthLimitedBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit DepthLimitedBuilder(Json& root) : root_(root) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(std::move(value)); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool key(string_t& name) override {
        key_ = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
        return false;
    }

private:
    // Puts a value into the innermost open container (a repeated key keeps the last value).
    Json& place(Json value) {
        if (open_.empty()) return root_ = std::move(value);
        Json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return parent.back();
        }
        return parent[key_] = std::move(value);
    }
    bool add(Json value) {
        place(std::move(value));
        return true;
    }
    bool open(Json container) {
        if (open_.size() >= ControlAPI::maxJSONDepth) return false;
        open_.push_back(&place(std::move(container)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    // Nothing is added to a container while a child of it is open, so these stay valid.
    std::vector<Json*> open_;
    std::string key_;
};

// One event a line; a double as the shortest text that reads back as it.
class EventLog {
public:
    std::string events;
    bool add(char kind, std::string_view text = {}) {
        events.push_back(kind);
        events.append(text);
        events.push_back('\n');
        return true;
    }
    template <class Number>
    bool number(char kind, Number value) {
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return add(kind, std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
    }
};

class LibraryEvents final : public nlohmann::json_sax<Json>, public EventLog {
public:
    bool null() override { return add('n'); }
    bool boolean(bool value) override { return add(value ? 't' : 'f'); }
    bool number_integer(number_integer_t value) override { return number('i', value); }
    bool number_unsigned(number_unsigned_t value) override { return number('u', value); }
    bool number_float(number_float_t value, const string_t&) override { return number('d', value); }
    bool string(string_t& value) override { return add('s', value); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return add('{'); }
    bool key(string_t& name) override { return add('k', name); }
    bool end_object() override { return add('}'); }
    bool start_array(std::size_t) override { return add('['); }
    bool end_array() override { return add(']'); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
        return false;
    }
};

class ReaderEvents final : public json::Handler, public EventLog {
public:
    bool null() override { return add('n'); }
    bool boolean(bool value) override { return add(value ? 't' : 'f'); }
    bool integer(std::int64_t value) override { return number('i', value); }
    bool unsignedInteger(std::uint64_t value) override { return number('u', value); }
    bool floating(double value) override { return number('d', value); }
    bool string(json::Text& value) override { return add('s', value.view()); }
    json::Next key(json::Text& name) override {
        add('k', name.view());
        return json::Next::Take;
    }
    json::Next startObject() override {
        add('{');
        return json::Next::Take;
    }
    json::Next startArray() override {
        add('[');
        return json::Next::Take;
    }
    bool endObject() override { return add('}'); }
    bool endArray() override { return add(']'); }
};

// The text in pieces of a fixed size, each copied out, so none outlives its turn unseen.
class Pieces final : public json::Source {
public:
    Pieces(std::string_view text, std::size_t size) : text_(text), size_(size) {}
    std::string_view next() override {
        piece_.assign(text_.substr(0, size_));
        text_.remove_prefix(piece_.size());
        return piece_;
    }

private:
    std::string_view text_;
    std::size_t size_;
    std::string piece_;
};

}  // namespace

std::optional<std::string> libraryEvents(std::string_view bytes) {
    LibraryEvents log;
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &log)) return std::nullopt;
    return log.events;
}

std::optional<std::string> readerEvents(std::string_view bytes, std::size_t piece) {
    ReaderEvents log;
    constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
    if (piece == 0) {
        if (!json::read(bytes, log, kNoLimit)) return std::nullopt;
    } else {
        Pieces pieces(bytes, piece);
        if (!json::read(pieces, log, kNoLimit)) return std::nullopt;
    }
    return log.events;
}

std::optional<Json> parseJSON(std::string_view bytes) {
    Json json;
    DepthLimitedBuilder builder(json);
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::nullopt;
    return json;
}

}  // namespace kestrova::testing

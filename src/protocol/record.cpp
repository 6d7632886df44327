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

std::string fieldNameFromSnakeCase(std::string_view key) {
    // Leading and trailing underscores are kept; the words between are joined, the first
    // lower-cased and each later one capitalised.
    std::size_t first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    std::size_t last = key.find_last_not_of('_');
    std::string_view core = key.substr(first, last - first + 1);
    if (core.find('_') == std::string_view::npos) return std::string(key);

    std::string out(key.substr(0, first));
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
    return out;
}

namespace {

// Builds the document like the library's own reader, but gives up as soon as the nesting
// passes maxJSONDepth, before a deep body has cost any memory.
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
        if (open_.size() >= maxJSONDepth) return false;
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

}  // namespace

std::optional<Json> parseJSON(std::string_view bytes) {
    Json json;
    DepthLimitedBuilder builder(json);
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::nullopt;
    return json;
}

namespace detail {

KeyIndex::KeyIndex(const Json& object) {
    keys_.reserve(object.size());
    for (const auto& [key, value] : object.items())
        keys_.emplace_back(fieldNameFromSnakeCase(key), &value);
}

const Json* KeyIndex::find(std::string_view fieldName) const {
    for (const auto& [key, value] : keys_)
        if (key == fieldName) return value;
    return nullptr;
}

}  // namespace detail

}  // namespace kestrova::ControlAPI

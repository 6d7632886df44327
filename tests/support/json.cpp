#include "support/json.h"

#include <string>
#include <utility>
#include <vector>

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

}  // namespace

std::optional<Json> parseJSON(std::string_view bytes) {
    Json json;
    DepthLimitedBuilder builder(json);
    if (!Json::sax_parse(bytes.begin(), bytes.end(), &builder)) return std::nullopt;
    return json;
}

}  // namespace kestrova::testing

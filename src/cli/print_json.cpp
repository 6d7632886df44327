// The pretty JSON form is part of the interface: sorted keys, two-blank indent,
// " : " between key and value, and every "/" escaped.
#include <charconv>
#include <cstdio>

#include "cli/print_json.h"
#include "protocol/record.h"
#include "text/unicode.h"

namespace kestrova {

namespace {

using ControlAPI::Json;

// The printer recurses once per level; parseJSON refuses anything deeper than this, and
// a deeper document is printed as it came rather than risk the stack.
constexpr int kMaxDepth = static_cast<int>(ControlAPI::maxJSONDepth);

// U+0080 to U+009F (C2 80 to C2 9F in UTF-8) at `at`, which a terminal may take for
// controls, goes out as \u0080 to \u009f: the same JSON value. True when it was one.
bool appendC1Escape(std::string& out, std::string_view value, std::size_t at) {
    if (at + 1 >= value.size() || static_cast<unsigned char>(value[at]) != 0xC2) return false;
    const auto second = static_cast<unsigned char>(value[at + 1]);
    if (second > 0x9F) return false;
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "\\u%04x", second);
    out += buffer;
    return true;
}

void appendString(std::string& out, const std::string& value) {
    out.push_back('"');
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (appendC1Escape(out, value, at)) {
            ++at;
            continue;
        }
        const auto c = static_cast<unsigned char>(value[at]);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buffer[8];
                    std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                    out += buffer;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
}

void appendNumber(std::string& out, const Json& value) {
    char buffer[64];
    std::to_chars_result result{};
    if (value.is_number_unsigned())
        result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::uint64_t>());
    else if (value.is_number_integer())
        result = std::to_chars(buffer, buffer + sizeof buffer, value.get<std::int64_t>());
    else
        // The shortest text that reads back as the same double.
        result = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
    out.append(buffer, result.ptr);
}

bool appendValue(std::string& out, const Json& value, int depth) {
    if (depth > kMaxDepth) return false;
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    const std::string inner = indent + "  ";
    switch (value.type()) {
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return true;
            }
            out += "{\n";
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {  // std::map: sorted keys
                if (!first) out += ",\n";
                first = false;
                out += inner;
                appendString(out, it.key());
                out += " : ";
                if (!appendValue(out, it.value(), depth + 1)) return false;
            }
            out += "\n" + indent + "}";
            return true;
        }
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return true;
            }
            out += "[\n";
            bool first = true;
            for (const auto& element : value) {
                if (!first) out += ",\n";
                first = false;
                out += inner;
                if (!appendValue(out, element, depth + 1)) return false;
            }
            out += "\n" + indent + "]";
            return true;
        }
        case Json::value_t::string:
            appendString(out, value.get_ref<const std::string&>());
            return true;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return true;
        case Json::value_t::null:
            out += "null";
            return true;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            appendNumber(out, value);
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::string> prettyJSON(std::string_view data) {
    auto json = ControlAPI::parseJSON(data);
    if (!json || !(json->is_object() || json->is_array())) return std::nullopt;
    std::string out;
    out.reserve(data.size() * 2);
    if (!appendValue(out, *json, 0)) return std::nullopt;
    return out;
}

void printJSON(Context& context, std::string_view data) {
    if (auto pretty = prettyJSON(data)) {
        pretty->push_back('\n');
        context.io.out(*pretty);
        return;
    }
    std::string raw = text::isValidUTF8(data) ? std::string(data) : std::string();
    raw.push_back('\n');
    context.io.out(raw);
}

}  // namespace kestrova

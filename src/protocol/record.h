// The record mechanism. Each wire record is a plain struct plus one listing of its fields:
//
//     template <class F> void describe(F& f, ControlServerRequest& r) {
//         f("enabled", r.enabled);
//         f("port", r.port);
//         f("localhostOnly", r.localhostOnly);
//     }
//
// That listing drives both directions. On the wire each key is the field name in snake
// case; incoming keys are converted back before matching, so "localhost_only" and
// "localhostOnly" both reach the field. Decoding is strict about JSON types and integer
// ranges, treats null as absent, and ignores keys no field names. Encoding leaves absent
// optionals out. Nothing else in the code spells a wire key.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrova::ControlAPI {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// "selectedModelId" -> "selected_model_id".
std::string snakeCase(std::string_view fieldName);
// "selected_model_id" -> "selectedModelId"; a key without underscores is left as it is.
std::string fieldNameFromSnakeCase(std::string_view key);

// Arrays and objects nested deeper than this are refused. No reply comes close, and
// reading a deeper one would only spend memory on a body that cannot be a reply.
inline constexpr std::size_t maxJSONDepth = 512;

// Parses JSON text; nullopt when it is not JSON (including invalid UTF-8 in strings) or
// nests deeper than maxJSONDepth.
std::optional<Json> parseJSON(std::string_view bytes);

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct FieldProbe {
    template <class T>
    void operator()(std::string_view, T&) {}
};

// Lets a record find its fields by their converted key without a map per object.
class KeyIndex {
public:
    explicit KeyIndex(const Json& object);
    const Json* find(std::string_view fieldName) const;

private:
    std::vector<std::pair<std::string, const Json*>> keys_;
};

template <std::integral I>
bool decodeInteger(const Json& j, I& out) {
    using Limits = std::numeric_limits<I>;
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(Limits::max())) return false;
        out = static_cast<I>(v);
        return true;
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (v < 0) return false;
            if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(Limits::max()))
                return false;
        } else {
            if (v < static_cast<std::int64_t>(Limits::min()) ||
                v > static_cast<std::int64_t>(Limits::max()))
                return false;
        }
        out = static_cast<I>(v);
        return true;
    }
    if (j.is_number_float()) {
        // A number written with an exponent or ".0" is still an integer when it has no
        // fraction part; anything with a fraction, or outside the range, is not.
        double d = j.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d) return false;
        // 2^(digits) is exactly representable and is the first value past the range.
        const double limit = std::ldexp(1.0, Limits::digits);
        if (d >= limit || d < static_cast<double>(Limits::min())) return false;
        out = static_cast<I>(d);
        return true;
    }
    return false;
}

}  // namespace detail

template <class T>
concept Described = std::is_class_v<T> && requires(detail::FieldProbe& probe, T& record) {
    describe(probe, record);
};

// ---- Decoding ------------------------------------------------------------------------

inline bool decodeValue(const Json& j, bool& out) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
}
inline bool decodeValue(const Json& j, std::string& out) {
    if (!j.is_string()) return false;
    out = j.get_ref<const std::string&>();
    return true;
}
inline bool decodeValue(const Json& j, std::int32_t& out) {
    return detail::decodeInteger(j, out);
}
inline bool decodeValue(const Json& j, std::int64_t& out) {
    return detail::decodeInteger(j, out);
}
inline bool decodeValue(const Json& j, std::uint64_t& out) {
    return detail::decodeInteger(j, out);
}
inline bool decodeValue(const Json& j, double& out) {
    if (!j.is_number()) return false;
    out = j.get<double>();
    return true;
}

template <Described T>
bool decodeValue(const Json& j, T& out);

template <class T>
bool decodeValue(const Json& j, std::vector<T>& out) {
    if (!j.is_array()) return false;
    out.clear();
    out.reserve(j.size());
    for (const auto& element : j) {
        T value{};
        if (!decodeValue(element, value)) return false;
        out.push_back(std::move(value));
    }
    return true;
}

template <Described T>
bool decodeValue(const Json& j, T& out) {
    if (!j.is_object()) return false;
    detail::KeyIndex index(j);
    bool ok = true;
    auto field = [&](std::string_view name, auto& member) {
        if (!ok) return;
        using Member = std::remove_cvref_t<decltype(member)>;
        const Json* value = index.find(name);
        const bool absent = value == nullptr || value->is_null();
        if constexpr (detail::IsOptional<Member>::value) {
            member.reset();
            if (absent) return;
            typename Member::value_type inner{};
            if (!decodeValue(*value, inner)) {
                ok = false;
                return;
            }
            member = std::move(inner);
        } else {
            ok = !absent && decodeValue(*value, member);
        }
    };
    describe(field, out);
    return ok;
}

// Decodes a record from JSON text; nullopt on any failure.
template <Described T>
std::optional<T> decode(std::string_view bytes) {
    auto json = parseJSON(bytes);
    if (!json) return std::nullopt;
    T record{};
    if (!decodeValue(*json, record)) return std::nullopt;
    return record;
}

// ---- Encoding ------------------------------------------------------------------------

template <class T>
requires(std::is_arithmetic_v<T> || std::same_as<T, std::string>) void encodeValue(OrderedJson& j,
                                                                                   const T& value) {
    j = value;
}

template <Described T>
void encodeValue(OrderedJson& j, const T& record);

template <class T>
void encodeValue(OrderedJson& j, const std::vector<T>& values) {
    j = OrderedJson::array();
    for (const auto& value : values) encodeValue(j.emplace_back(), value);
}

template <Described T>
void encodeValue(OrderedJson& j, const T& record) {
    j = OrderedJson::object();
    auto field = [&](std::string_view name, const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        if constexpr (detail::IsOptional<Member>::value) {
            if (member) encodeValue(j[snakeCase(name)], *member);
        } else {
            encodeValue(j[snakeCase(name)], member);
        }
    };
    // describe() lists fields through non-const references; the visitor only reads them.
    describe(field, const_cast<T&>(record));
}

// Compact JSON text of a record, keys in declaration order.
template <Described T>
std::string encode(const T& record) {
    OrderedJson j;
    encodeValue(j, record);
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace kestrova::ControlAPI

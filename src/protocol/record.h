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
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "protocol/json_reader.h"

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

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

struct FieldProbe {
    template <class T>
    void operator()(std::string_view, T&) {}
};

}  // namespace detail

template <class T>
concept Described = std::is_class_v<T> && requires(detail::FieldProbe& probe, T& record) {
    describe(probe, record);
};

// ---- Decoding ------------------------------------------------------------------------
//
// The reader's events go straight into the record: no document of the body is built.
// Each type has a small table of functions (Ops) that take one JSON value into a value
// of that type, and each record type a table of its fields (RecordInfo); the reader in
// record.cpp keeps a stack of the objects and arrays it is inside.

namespace detail {

class RecordReader;

// One JSON value as the reader saw it; a container shows only its start.
struct Token {
    enum Kind { Null, Boolean, Integer, Unsigned, Float, String, ObjectStart, ArrayStart };
    Kind kind = Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0;
    json::Text* text = nullptr;
};

struct Ops;
// Where a value goes, and how its type reads one.
struct Slot {
    void* target = nullptr;
    const Ops* ops = nullptr;
};

struct Ops {
    // Takes `token` into the value at `target`: a scalar at once, a container by opening
    // it on the reader. False when the token is no value of the type.
    bool (*take)(void* target, const Token& token, RecordReader& reader);
    // Puts the value back to its default, for a repeated key that replaces it.
    void (*reset)(void* target);
};

// The fields of one record type, in declaration order.
struct RecordInfo {
    struct Field {
        std::string name;
        // The wire key, when converting it back gives the name (a key that matches it
        // needs no conversion); empty otherwise.
        std::string key;
        std::size_t offset = 0;  // of the member within the record
        const Ops* ops = nullptr;
    };
    std::vector<Field> fields;
    std::uint64_t required = 0;  // one bit per field that must be present and not null

    Slot slot(void* record, std::size_t field) const {
        return {static_cast<char*>(record) + fields[field].offset, fields[field].ops};
    }
    // The field a wire key reaches ("localhost_only" and "localhostOnly" alike), or
    // nullopt. `scratch` holds the converted key; `hint` is tried first.
    std::optional<std::size_t> find(std::string_view key, std::string& scratch,
                                    std::size_t hint) const;
    // Adds a field of `record` (the record the offsets are taken from).
    void add(std::string_view name, const void* record, const void* member, const Ops* ops);
};

// How the reader hands a container to a type.
bool openRecord(RecordReader& reader, void* record, const RecordInfo& info);
bool openArray(RecordReader& reader, void* vector, Slot (*append)(void* vector));

template <std::integral I>
bool integerInRange(const Token& token, I& out) {
    using Limits = std::numeric_limits<I>;
    switch (token.kind) {
        case Token::Unsigned:
            if (token.unsignedInteger > static_cast<std::uint64_t>(Limits::max())) return false;
            out = static_cast<I>(token.unsignedInteger);
            return true;
        case Token::Integer: {
            const std::int64_t v = token.integer;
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
        case Token::Float: {
            // A number written with an exponent or ".0" is still an integer when it has no
            // fraction part; anything with a fraction, or outside the range, is not.
            const double d = token.floating;
            if (!std::isfinite(d) || std::trunc(d) != d) return false;
            // 2^(digits) is exactly representable and is the first value past the range.
            const double limit = std::ldexp(1.0, Limits::digits);
            if (d >= limit || d < static_cast<double>(Limits::min())) return false;
            out = static_cast<I>(d);
            return true;
        }
        default:
            return false;
    }
}

template <class T>
struct Reading;

template <class T>
inline constexpr Ops kOps = {
    [](void* target, const Token& token, RecordReader& reader) {
        return Reading<T>::take(*static_cast<T*>(target), token, reader);
    },
    [](void* target) { *static_cast<T*>(target) = T{}; },
};

template <>
struct Reading<bool> {
    static bool take(bool& out, const Token& token, RecordReader&) {
        if (token.kind != Token::Boolean) return false;
        out = token.boolean;
        return true;
    }
};

template <>
struct Reading<std::string> {
    static bool take(std::string& out, const Token& token, RecordReader&) {
        if (token.kind != Token::String) return false;
        out = token.text->take();
        return true;
    }
};

template <std::integral I>
struct Reading<I> {
    static bool take(I& out, const Token& token, RecordReader&) {
        return integerInRange(token, out);
    }
};

template <>
struct Reading<double> {
    static bool take(double& out, const Token& token, RecordReader&) {
        switch (token.kind) {
            case Token::Float:
                out = token.floating;
                return true;
            case Token::Integer:
                out = static_cast<double>(token.integer);
                return true;
            case Token::Unsigned:
                out = static_cast<double>(token.unsignedInteger);
                return true;
            default:
                return false;
        }
    }
};

// Null or absent is an empty optional; anything else must be a value of the inner type.
template <class T>
struct Reading<std::optional<T>> {
    static bool take(std::optional<T>& out, const Token& token, RecordReader& reader) {
        out.reset();
        if (token.kind == Token::Null) return true;
        out.emplace();
        return kOps<T>.take(&*out, token, reader);
    }
};

template <class T>
struct Reading<std::vector<T>> {
    static bool take(std::vector<T>& out, const Token& token, RecordReader& reader) {
        if (token.kind != Token::ArrayStart) return false;
        out.clear();
        return openArray(reader, &out, [](void* vector) {
            auto& values = *static_cast<std::vector<T>*>(vector);
            return Slot{&values.emplace_back(), &kOps<T>};
        });
    }
};

template <Described T>
const RecordInfo& recordInfo();

template <Described T>
struct Reading<T> {
    static bool take(T& out, const Token& token, RecordReader& reader) {
        if (token.kind != Token::ObjectStart) return false;
        return openRecord(reader, &out, recordInfo<T>());
    }
};

template <Described T>
const RecordInfo& recordInfo() {
    static const RecordInfo info = [] {
        RecordInfo made;
        T probe{};
        auto collect = [&](std::string_view name, auto& member) {
            using Member = std::remove_cvref_t<decltype(member)>;
            // The reader keeps one bit per field.
            if (made.fields.size() == 64) throw std::length_error("a record of over 64 fields");
            if constexpr (!IsOptional<Member>::value)
                made.required |= std::uint64_t{1} << made.fields.size();
            made.add(name, &probe, &member, &kOps<Member>);
        };
        describe(collect, probe);
        return made;
    }();
    return info;
}

// Reads `bytes` into the record at `record`; false when the text is not JSON, nests past
// maxJSONDepth, or does not hold a value of the record.
bool readRecord(std::string_view bytes, void* record, const RecordInfo& info);
bool readRecord(json::Source& source, void* record, const RecordInfo& info);

}  // namespace detail

// Decodes a record from JSON text; nullopt on any failure.
template <Described T>
std::optional<T> decode(std::string_view bytes) {
    std::optional<T> record(std::in_place);
    if (!detail::readRecord(bytes, &*record, detail::recordInfo<T>())) return std::nullopt;
    return record;
}

// The same from text that comes in pieces.
template <Described T>
std::optional<T> decode(json::Source& source) {
    std::optional<T> record(std::in_place);
    if (!detail::readRecord(source, &*record, detail::recordInfo<T>())) return std::nullopt;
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

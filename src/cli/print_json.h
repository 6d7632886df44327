// Printing for --json: a reply body as the app sent it, or a decoded record again, both in
// the one pretty form with sorted keys.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "protocol/record.h"

namespace kestrova {

// Prints a reply body as pretty JSON with sorted keys; a body that is not JSON (or too
// deeply nested to print) is printed as it came. Never fails.
void printJSON(Context& context, std::string_view data);
// The pretty form itself: nullopt when `data` is not a JSON object or array.
std::optional<std::string> prettyJSON(std::string_view data);

// Writes the pretty form piece by piece: each member and element on its own line, two
// blanks per level, " : " after a key, every "/" escaped. With a context, the text goes to
// standard output whenever a piece is full, so a long reply is never held whole.
class PrettyWriter {
public:
    PrettyWriter(std::string& out, Context* context) : out_(out), context_(context) {}

    void openObject() { open('{', false); }
    void closeObject() { close('}'); }
    void openArray() { open('[', true); }
    void closeArray() { close(']'); }
    void key(std::string_view name);
    // A string value; text that is not UTF-8 is written as the encoder would repair it.
    void string(std::string_view value);
    // A number, true, false or null, written as it is.
    void literal(std::string_view text);
    void number(std::int64_t value);
    void number(std::uint64_t value);
    // The shortest text that reads back as the same double; null when it is not finite,
    // as the encoder writes it.
    void number(double value);
    // Appends `trailer` and hands what is left to standard output (with a context).
    void finish(std::string_view trailer = {});

private:
    struct Level {
        bool array = false;
        std::size_t count = 0;
    };
    void open(char bracket, bool array);
    void close(char bracket);
    void beforeValue();
    void newItem();
    void escaped(std::string_view value);
    void verbatim(std::string_view bytes);
    void escapedCode(unsigned code);
    void spill();

    std::string& out_;
    Context* context_;
    std::vector<Level> levels_;
};

namespace detail {

template <class T>
void writeValue(PrettyWriter& writer, const T& value);

// A record's wire keys, and the order in which its fields are printed: sorted by key.
struct PrettyFields {
    std::vector<std::string> keys;
    std::vector<std::size_t> order;
};

PrettyFields prettyFields(const ControlAPI::detail::RecordInfo& info);

template <ControlAPI::Described T>
void writeRecord(PrettyWriter& writer, const T& record) {
    static const PrettyFields fields = prettyFields(ControlAPI::detail::recordInfo<T>());
    struct Present {
        const void* value = nullptr;
        void (*write)(PrettyWriter&, const void*) = nullptr;  // null: an absent optional
    };
    std::array<Present, 64> present{};
    std::size_t index = 0;
    auto collect = [&](std::string_view, const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        Present& slot = present[index++];
        if constexpr (ControlAPI::detail::IsOptional<Member>::value) {
            if (!member) return;
            slot.value = &*member;
            slot.write = [](PrettyWriter& w, const void* v) {
                writeValue(w, *static_cast<const typename Member::value_type*>(v));
            };
        } else {
            slot.value = &member;
            slot.write = [](PrettyWriter& w, const void* v) {
                writeValue(w, *static_cast<const Member*>(v));
            };
        }
    };
    // describe() lists fields through non-const references; the visitor only reads them.
    describe(collect, const_cast<T&>(record));
    writer.openObject();
    for (std::size_t field : fields.order) {
        if (!present[field].write) continue;
        writer.key(fields.keys[field]);
        present[field].write(writer, present[field].value);
    }
    writer.closeObject();
}

template <class T>
void writeValue(PrettyWriter& writer, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        writer.literal(value ? "true" : "false");
    } else if constexpr (std::is_same_v<T, std::string>) {
        writer.string(value);
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        writer.number(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        writer.number(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        writer.number(static_cast<double>(value));
    } else if constexpr (ControlAPI::Described<T>) {
        writeRecord(writer, value);
    } else {
        writer.openArray();
        for (const auto& element : value) writeValue(writer, element);
        writer.closeArray();
    }
}

}  // namespace detail

// Prints a decoded record as printJSON prints its encoded form, written straight from the
// record.
template <ControlAPI::Described T>
void printJSON(Context& context, const T& record) {
    std::string out;
    PrettyWriter writer(out, &context);
    detail::writeRecord(writer, record);
    writer.finish("\n");
}

// A list of records, as printJSON prints the encoded array of them.
template <ControlAPI::Described T>
void printJSON(Context& context, const std::vector<T>& records) {
    std::string out;
    PrettyWriter writer(out, &context);
    detail::writeValue(writer, records);
    writer.finish("\n");
}

// The same pretty form as a string.
template <ControlAPI::Described T>
std::string prettyJSON(const T& record) {
    std::string out;
    PrettyWriter writer(out, nullptr);
    detail::writeRecord(writer, record);
    return out;
}

}  // namespace kestrova

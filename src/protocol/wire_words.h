// The words of the wire an enum stands for, each spelled once: an enum's table pairs every
// enumerator with its raw value, the word the app sends.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrova::ControlAPI {

template <class Enum, std::size_t N>
using WireWords = std::array<std::pair<Enum, std::string_view>, N>;

// The raw value of `value`.
template <class Enum, std::size_t N>
constexpr std::string_view rawIn(const WireWords<Enum, N>& words, Enum value) {
    for (const auto& [each, raw] : words)
        if (each == value) return raw;
    return {};
}

// The enumerator whose raw value is exactly `raw`; nothing for any other word.
template <class Enum, std::size_t N>
constexpr std::optional<Enum> valueIn(const WireWords<Enum, N>& words, std::string_view raw) {
    for (const auto& [each, word] : words)
        if (word == raw) return each;
    return std::nullopt;
}

}  // namespace kestrova::ControlAPI

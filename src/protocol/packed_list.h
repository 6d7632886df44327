// A list of records kept packed. Decoded records cost several times their text (a model
// with its optional strings is about 500 bytes however few fields the app sent), so a
// reply near the size limit would take gigabytes as a vector of them. Each element is read
// whole, packed into one byte string (a string as its length and bytes, a number as its own
// bytes, an optional as a presence byte, each field in the order its listing gives) and
// read back when it is visited. Reading it takes about what the elements' values take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/record.h"

namespace kestrova::ControlAPI {

template <Described T>
class PackedList;

namespace detail {

template <class T>
struct IsPackedList : std::false_type {};
template <class T>
struct IsPackedList<PackedList<T>> : std::true_type {};

inline void packLength(std::string& out, std::size_t length) {
    while (length >= 0x80) {
        out.push_back(static_cast<char>((length & 0x7F) | 0x80));
        length >>= 7;
    }
    out.push_back(static_cast<char>(length));
}

inline std::size_t unpackLength(const char*& at) {
    std::size_t length = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(*at++);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return length;
    }
}

template <class T>
void pack(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        out.push_back(value ? '\1' : '\0');
    } else if constexpr (std::is_arithmetic_v<T>) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out.append(bytes, sizeof(T));
    } else if constexpr (std::is_same_v<T, std::string>) {
        packLength(out, value.size());
        out.append(value);
    } else if constexpr (IsOptional<T>::value) {
        out.push_back(value ? '\1' : '\0');
        if (value) pack(out, *value);
    } else if constexpr (IsPackedList<T>::value) {
        packLength(out, value.size());
        packLength(out, value.bytes().size());
        out.append(value.bytes());
    } else if constexpr (Described<T>) {
        auto field = [&](std::string_view, const auto& member) { pack(out, member); };
        // describe() lists fields through non-const references; packing only reads them.
        describe(field, const_cast<T&>(value));
    } else {
        packLength(out, value.size());
        for (const auto& element : value) pack(out, element);
    }
}

// The inverse of pack(), into `value`, whose strings keep their room for the next element.
template <class T>
void unpack(const char*& at, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        value = *at++ != '\0';
    } else if constexpr (std::is_arithmetic_v<T>) {
        std::memcpy(&value, at, sizeof(T));
        at += sizeof(T);
    } else if constexpr (std::is_same_v<T, std::string>) {
        const std::size_t length = unpackLength(at);
        value.assign(at, length);
        at += length;
    } else if constexpr (IsOptional<T>::value) {
        if (*at++ == '\0') {
            value.reset();
        } else {
            if (!value) value.emplace();
            unpack(at, *value);
        }
    } else if constexpr (IsPackedList<T>::value) {
        const std::size_t count = unpackLength(at);
        const std::size_t length = unpackLength(at);
        value.assignPacked(std::string(at, length), count);
        at += length;
    } else if constexpr (Described<T>) {
        auto field = [&](std::string_view, auto& member) { unpack(at, member); };
        describe(field, value);
    } else {
        value.resize(unpackLength(at));
        for (auto& element : value) unpack(at, element);
    }
}

}  // namespace detail

template <Described T>
class PackedList {
public:
    using value_type = T;

    // Visits the elements in order; each is read back from its bytes when it is reached.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T;
        using pointer = void;

        const_iterator() = default;
        T operator*() const {
            T element;
            const char* at = at_ + kLengthBytes;
            detail::unpack(at, element);
            return element;
        }
        const_iterator& operator++() {
            at_ += kLengthBytes + lengthAt(at_);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at_ == other.at_; }

    private:
        friend class PackedList;
        explicit const_iterator(const char* at) : at_(at) {}
        const char* at_ = nullptr;
    };
    using iterator = const_iterator;

    PackedList() = default;
    PackedList(std::initializer_list<T> elements) {
        for (const T& element : elements) push_back(element);
    }

    void push_back(const T& element) {
        // The element's length goes first, so a visit can step over it unread.
        const std::size_t start = bytes_.size();
        bytes_.append(kLengthBytes, '\0');
        detail::pack(bytes_, element);
        const auto length = static_cast<std::uint32_t>(bytes_.size() - start - kLengthBytes);
        std::memcpy(bytes_.data() + start, &length, kLengthBytes);
        ++size_;
    }
    void clear() {
        bytes_.clear();
        size_ = 0;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return const_iterator(bytes_.data()); }
    const_iterator end() const { return const_iterator(bytes_.data() + bytes_.size()); }
    T front() const { return *begin(); }

    // The packed elements, as packing a record that holds this list writes them.
    const std::string& bytes() const { return bytes_; }
    void assignPacked(std::string bytes, std::size_t count) {
        bytes_ = std::move(bytes);
        size_ = count;
    }

    bool operator==(const PackedList& other) const {
        return size_ == other.size_ && bytes_ == other.bytes_;
    }

private:
    // An element is far smaller than 4 GiB: no reply comes near that.
    static constexpr std::size_t kLengthBytes = sizeof(std::uint32_t);
    static std::size_t lengthAt(const char* at) {
        std::uint32_t length = 0;
        std::memcpy(&length, at, kLengthBytes);
        return length;
    }

    std::string bytes_;
    std::size_t size_ = 0;
};

// ---- Decoding and encoding -------------------------------------------------------------

namespace detail {

// The element being read; packed once it is whole.
template <class T>
struct PackedReading {
    PackedList<T>* list = nullptr;
    T element;
};

template <class T>
struct Reading<PackedList<T>> {
    static bool take(PackedList<T>& out, const Token& token, RecordReader& reader) {
        if (token.kind != Token::ArrayStart) return false;
        out.clear();
        auto reading = std::make_shared<PackedReading<T>>();
        reading->list = &out;
        return openArray(
            reader, reading,
            [](void* state) {
                auto& r = *static_cast<PackedReading<T>*>(state);
                r.element = T{};
                return Slot{&r.element, &kOps<T>};
            },
            [](void* state) {
                auto& r = *static_cast<PackedReading<T>*>(state);
                r.list->push_back(r.element);
            });
    }
};

}  // namespace detail

template <class T>
void encodeValue(OrderedJson& j, const PackedList<T>& values) {
    j = OrderedJson::array();
    for (const T& value : values) encodeValue(j.emplace_back(), value);
}

}  // namespace kestrova::ControlAPI

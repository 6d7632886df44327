// The lists of a reply, kept packed. Decoded values cost several times their text (a model
// with its optional strings is about 500 bytes however few fields the app sent; a string
// of one letter 32), so a reply near the size limit would take gigabytes as vectors of
// them. Each element is read whole and packed into the list's one byte string (a string as
// its length and bytes, a number as its own bytes, an optional as a presence byte, a
// record as its fields in the order of its listing, a list inside it as a reference to
// that list), and read back when it is visited. A list takes about its text or less: every
// value on the wire comes with quotes, a key or a comma that the packed form leaves out.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "protocol/record.h"

namespace kestrova::ControlAPI {

template <class T>
class PackedList;

namespace detail {

template <class T>
struct IsPackedList : std::false_type {};
template <class T>
struct IsPackedList<PackedList<T>> : std::true_type {};

// Bytes that grow in place. std::realloc moves a large block by remapping its pages where
// the system can, so growing never holds an old and a new copy at once, as a string does
// while it grows: for a list near the reply limit, the difference between once its size
// and twice.
class GrowingBytes {
public:
    GrowingBytes() = default;
    GrowingBytes(const GrowingBytes& other) { append(other.data(), other.size()); }
    GrowingBytes& operator=(const GrowingBytes&) = delete;
    ~GrowingBytes() { std::free(data_); }

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    void append(const char* bytes, std::size_t count) {
        if (count == 0) return;
        if (size_ + count > capacity_) {
            const std::size_t capacity = std::max({size_ + count, 2 * capacity_, std::size_t{256}});
            void* grown = std::realloc(data_, capacity);
            if (grown == nullptr) throw std::bad_alloc();
            data_ = static_cast<char*>(grown);
            capacity_ = capacity;
        }
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
    }
    void push_back(char byte) { append(&byte, 1); }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// What a list holds: its packed elements, and the lists inside them, which are kept whole
// beside the bytes (an element names one by its place here), so a long list inside an
// element is never copied to be packed or visited.
struct PackedStorage {
    GrowingBytes bytes;
    std::size_t count = 0;
    std::vector<std::shared_ptr<const PackedStorage>> lists;
};

inline void packLength(GrowingBytes& out, std::size_t length) {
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

// A record of each type to list the types of its fields with, where a walk over packed
// bytes needs them and no value.
template <Described T>
T& fieldProbe() {
    static T probe{};
    return probe;
}

template <class T>
void pack(PackedStorage& into, const T& value) {
    GrowingBytes& out = into.bytes;
    if constexpr (std::is_same_v<T, bool>) {
        out.push_back(value ? '\1' : '\0');
    } else if constexpr (std::is_arithmetic_v<T>) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        out.append(bytes, sizeof(T));
    } else if constexpr (std::is_same_v<T, std::string>) {
        packLength(out, value.size());
        out.append(value.data(), value.size());
    } else if constexpr (IsOptional<T>::value) {
        out.push_back(value ? '\1' : '\0');
        if (value) pack(into, *value);
    } else if constexpr (IsPackedList<T>::value) {
        // 0 for an empty list, which most are; else the list's place plus one.
        if (value.empty()) {
            packLength(out, 0);
        } else {
            packLength(out, into.lists.size() + 1);
            into.lists.push_back(value.storage());
        }
    } else {
        static_assert(Described<T>, "a list element is a record, a string, a number or bool");
        auto field = [&](std::string_view, const auto& member) { pack(into, member); };
        // describe() lists fields through non-const references; packing only reads them.
        describe(field, const_cast<T&>(value));
    }
}

// The inverse of pack(), into `value`.
template <class T>
void unpack(const PackedStorage& from, const char*& at, T& value) {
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
            unpack(from, at, *value);
        }
    } else if constexpr (IsPackedList<T>::value) {
        const std::size_t place = unpackLength(at);
        value = place == 0 ? T() : T(from.lists[place - 1]);
    } else {
        auto field = [&](std::string_view, auto& member) { unpack(from, at, member); };
        describe(field, value);
    }
}

// Steps over one packed value of type T without reading it back.
template <class T>
void skip(const char*& at) {
    if constexpr (std::is_same_v<T, bool>) {
        ++at;
    } else if constexpr (std::is_arithmetic_v<T>) {
        at += sizeof(T);
    } else if constexpr (std::is_same_v<T, std::string>) {
        const std::size_t length = unpackLength(at);
        at += length;
    } else if constexpr (IsOptional<T>::value) {
        if (*at++ != '\0') skip<typename T::value_type>(at);
    } else if constexpr (IsPackedList<T>::value) {
        unpackLength(at);
    } else {
        auto field = [&](std::string_view, auto& member) {
            skip<std::remove_cvref_t<decltype(member)>>(at);
        };
        describe(field, fieldProbe<T>());
    }
}

}  // namespace detail

// The list itself: its elements packed one after another, visited in order and read back
// as they are reached. Copies share what they hold until one of them changes.
template <class T>
class PackedList {
public:
    using value_type = T;

    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using reference = T;
        using pointer = void;

        const_iterator() = default;
        T operator*() const {
            T element{};
            const char* at = at_;
            detail::unpack(*storage_, at, element);
            next_ = at;
            return element;
        }
        const_iterator& operator++() {
            if (next_ == nullptr) {
                next_ = at_;
                detail::skip<T>(next_);
            }
            at_ = next_;
            next_ = nullptr;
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
        const_iterator(const detail::PackedStorage* storage, const char* at)
            : storage_(storage), at_(at) {}
        const detail::PackedStorage* storage_ = nullptr;
        const char* at_ = nullptr;
        mutable const char* next_ = nullptr;  // where the next element starts, once known
    };
    using iterator = const_iterator;

    PackedList() = default;
    PackedList(std::initializer_list<T> elements) {
        for (const T& element : elements) push_back(element);
    }
    PackedList(const std::vector<T>& elements) {
        for (const T& element : elements) push_back(element);
    }
    // A list of what `storage` holds (none: empty).
    explicit PackedList(std::shared_ptr<const detail::PackedStorage> storage)
        : storage_(std::move(storage)) {}

    void push_back(const T& element) {
        detail::PackedStorage& storage = own();
        detail::pack(storage, element);
        ++storage.count;
    }
    void clear() { storage_.reset(); }

    std::size_t size() const { return storage_ ? storage_->count : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const {
        return storage_ ? const_iterator(storage_.get(), storage_->bytes.data()) : const_iterator();
    }
    const_iterator end() const {
        return storage_ ? const_iterator(storage_.get(),
                                         storage_->bytes.data() + storage_->bytes.size())
                        : const_iterator();
    }
    T front() const { return *begin(); }

    // What the list holds, for a record that holds the list to pack it.
    const std::shared_ptr<const detail::PackedStorage>& storage() const { return storage_; }

    // Equal when every element is, as vectors of them would be.
    bool operator==(const PackedList& other) const {
        if (size() != other.size()) return false;
        auto theirs = other.begin();
        for (auto mine = begin(); mine != end(); ++mine, ++theirs)
            if (!(*mine == *theirs)) return false;
        return true;
    }

private:
    // The storage to change, made this list's own first.
    detail::PackedStorage& own() {
        if (!storage_ || storage_.use_count() > 1) {
            auto copy = storage_ ? std::make_shared<detail::PackedStorage>(*storage_)
                                 : std::make_shared<detail::PackedStorage>();
            detail::PackedStorage& made = *copy;
            storage_ = std::move(copy);
            return made;
        }
        // Every storage is made as a changeable object; the list holds it as const only so
        // that copies may share it.
        return const_cast<detail::PackedStorage&>(*storage_);
    }

    std::shared_ptr<const detail::PackedStorage> storage_;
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

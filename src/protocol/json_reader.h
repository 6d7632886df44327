// Reading JSON text as a series of events, as strictly as the JSON library reads it: one
// value and nothing after it but blanks (a byte order mark may come first), no comments,
// no trailing commas, strings of well-formed UTF-8 with their escapes checked, numbers as
// the grammar has them (an integer that fits 64 bits stays one; any other number must be
// a finite double). Nesting deeper than a bound fails.
//
// The text comes whole or in pieces, as a reply comes off the socket. A string without
// escapes that lies whole in one piece is handed over where it lies; others are copied
// run by run, never byte by byte. A value the handler does not want is checked and
// stepped over without being kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::json {

// What a handler wants after a key or the start of a container.
enum class Next {
    Stop,  // the text is of no use: reading fails
    Take,  // go on with events
    Skip,  // step over the key's value, or the rest of the container (no end event then)
};

// A string or key as read. The view lasts until the handler returns.
class Text {
public:
    std::string_view view() const { return view_; }
    // The text as a string of its own; the reader's copy is moved out where it has one.
    std::string take();

private:
    friend class Reader;
    std::string_view view_;
    std::string* owned_ = nullptr;  // the reader's buffer, when the view is of it
};

class Handler {
public:
    virtual ~Handler() = default;
    // False stops reading, and reading fails.
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    virtual bool integer(std::int64_t value) = 0;  // a negative integer
    virtual bool unsignedInteger(std::uint64_t value) = 0;
    virtual bool floating(double value) = 0;
    virtual bool string(Text& value) = 0;
    virtual Next key(Text& name) = 0;
    virtual Next startObject() = 0;
    virtual Next startArray() = 0;
    virtual bool endObject() = 0;
    virtual bool endArray() = 0;
};

// The pieces of a text in order. An empty piece ends it; a piece lasts until the next call.
class Source {
public:
    virtual ~Source() = default;
    virtual std::string_view next() = 0;
};

// True when the text is one JSON value nested at most `maxDepth` deep and the handler
// took every event of it.
bool read(std::string_view text, Handler& handler, std::size_t maxDepth);
bool read(Source& source, Handler& handler, std::size_t maxDepth);

}  // namespace kestrova::json

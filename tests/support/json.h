// Reading JSON text into a document, for tests that compare what was sent or printed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/record.h"

namespace kestrova::testing {

using Json = ControlAPI::Json;

// Parses JSON text as the library does; nullopt when it is not JSON (including invalid
// UTF-8 in strings) or nests deeper than the tool's ControlAPI::maxJSONDepth.
std::optional<Json> parseJSON(std::string_view bytes);

// The events of a JSON text, one per line ("{", "k" and a key, "s" and a string, "u" and
// an unsigned number...), as the library reads it, or nullopt when it refuses the text.
std::optional<std::string> libraryEvents(std::string_view bytes);
// The same as the tool's reader gives them, the text handed over in pieces of `piece`
// bytes (0: whole), nested without a limit.
std::optional<std::string> readerEvents(std::string_view bytes, std::size_t piece = 0);

}  // namespace kestrova::testing

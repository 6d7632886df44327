// Reading JSON text into a document, for tests that compare what was sent or printed.
#pragma once

#include <optional>
#include <string_view>

#include "protocol/record.h"

namespace kestrova::testing {

using Json = ControlAPI::Json;

// Parses JSON text as the library does; nullopt when it is not JSON (including invalid
// UTF-8 in strings) or nests deeper than the tool's ControlAPI::maxJSONDepth.
std::optional<Json> parseJSON(std::string_view bytes);

}  // namespace kestrova::testing

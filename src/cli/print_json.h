// Printing a reply body for --json: the pretty form with sorted keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/context.h"

namespace kestrova {

// Prints a reply body as pretty JSON with sorted keys; a body that is not JSON (or too
// deeply nested to print) is printed as it came. Never fails.
void printJSON(Context& context, std::string_view data);
// The pretty form itself: nullopt when `data` is not a JSON object or array.
std::optional<std::string> prettyJSON(std::string_view data);

}  // namespace kestrova

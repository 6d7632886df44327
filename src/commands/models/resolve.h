// Turning what a user typed into exactly one model of the app's list.
#pragma once

#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "protocol/models.h"

namespace kestrova::Models {

// The first model whose id is exactly `query`; otherwise the only model whose id or
// display name contains it, ignoring case. Fails with a CLIError (exit 1) naming the
// query as typed when none or several match.
const ControlAPI::ControlModel& resolve(std::string_view query,
                                        const std::vector<ControlAPI::ControlModel>& models);

// The help of a model argument that goes through `resolve`.
inline constexpr const char* kModelQueryHelp = "Model id, or enough of one to be unambiguous.";

// The first model whose id is exactly `id`, for the commands that never guess (download,
// update, remove); the same "Unknown model" failure when there is none.
const ControlAPI::ControlModel& findExact(std::string_view id,
                                          const std::vector<ControlAPI::ControlModel>& models);

// "Unknown model '<query>'. Run `kestrova models` for the list." (exit 1)
CLIError unknownModel(std::string_view query);

}  // namespace kestrova::Models

// Turning what a user typed into exactly one model of the app's list.
#pragma once

#include <string_view>
#include <vector>

#include "protocol/models.h"

namespace kestrova::Models {

// The first model whose id is exactly `query`; otherwise the only model whose id or
// display name contains it, ignoring case. Fails with a CLIError (exit 1) naming the
// query as typed when none or several match.
const ControlAPI::ControlModel& resolve(std::string_view query,
                                        const std::vector<ControlAPI::ControlModel>& models);

}  // namespace kestrova::Models

// `kestrova models verify`: checks the files of installed models against their verified
// builds. Nothing is repaired or deleted.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/model_info.h"

namespace kestrova::Models {

struct Verify {
    std::optional<std::string> model;
    GlobalOptions options;

    // The lines for one checked model, each ending in a line feed.
    static std::string resultLines(const ControlAPI::ControlVerifyResult& result);
};

void run(const Verify& command, Context& context);
void addVerifyCommand(cli::Command& models);

}  // namespace kestrova::Models

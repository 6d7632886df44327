// `kestrova models use`: the app's selection, what it dictates with.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/models.h"

namespace kestrova::Models {

struct Use {
    std::string model;
    GlobalOptions options;
};

// What a selection of `model` leaves to repair, as the list showed it before: a damaged
// model, one not downloaded, or one whose files match no verified build, with the command
// that mends it ("warning: <id> is damaged; run: kestrova models download <id>"); nothing
// for a model ready to use.
std::optional<std::string> repairWarning(const ControlAPI::ControlModel& model);

void run(const Use& command, Context& context);
void addUseCommand(cli::Command& models);

}  // namespace kestrova::Models

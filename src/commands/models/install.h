// `kestrova models download` and `update`: start an install in the app, then follow it by
// polling the model list, with a one-line progress bar on a terminal.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/models.h"

namespace kestrova::Models {

struct Download {
    std::string model;
    bool detach = false;
    GlobalOptions options;
};

struct Update {
    std::string model;
    bool detach = false;
    GlobalOptions options;
};

// Polls the model list every half second until `done` holds for the model and no install
// of it is in progress, then prints "<verb> <id>". Fails with "<verb> of <id> stopped
// before it finished — ..." when a seen install disappears without completing, and with
// "<verb> of <id> never started" when nothing shows for 20 seconds.
void waitForInstall(const std::string& id, std::string_view verb, const GlobalOptions& options,
                    const std::function<bool(const ControlAPI::ControlModel&)>& done,
                    Context& context);

// "████████████░░░░░░░░░░░░  50%  412 MB of 824 MB": 24 cells, the truncated percentage,
// then the app's status unless it only repeats the percentage.
std::string progressLine(const ControlAPI::ControlDownloadProgress& progress);

void run(const Download& command, Context& context);
void run(const Update& command, Context& context);
void addInstallCommands(cli::Command& models);

}  // namespace kestrova::Models

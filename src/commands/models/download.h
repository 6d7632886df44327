// `kestrova models download` and `update`: start an install in the app, then follow it by
// polling the model list, with a one-line progress bar on a terminal. The two differ only
// in the row of data below.
#pragma once

#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/endpoints.h"
#include "protocol/models.h"

namespace kestrova::Models {

struct InstallKind {
    const char* name;  // the subcommand
    const char* abstract;
    const char* discussion;
    const char* modelHelp;
    cli::ValueCompletion offered;  // the ids a shell offers for the model
    const char* detachHelp;
    ControlAPI::Endpoint<ControlAPI::ControlModelRequest, ControlAPI::ControlOKResponse> endpoint;
    const char* doneVerb;     // "Downloaded <id>"
    const char* startedVerb;  // "Downloading <id> in the background"
    const char* noun;         // "The download goes on in the app"
    // The line to print instead of installing when there is nothing to do; throws when
    // the install cannot be asked for. Not asked while the app is installing the model.
    std::optional<std::string> (*nothingToDo)(const ControlAPI::ControlModel& model);
    // Whether the model list shows the install done.
    bool (*done)(const ControlAPI::ControlModel& model);
};

extern const InstallKind kDownload;
extern const InstallKind kUpdate;

struct Install {
    std::string model;
    bool detach = false;
    GlobalOptions options;
    const InstallKind* kind = &kDownload;
};

void run(const Install& command, Context& context);
// Registers download, then update.
void addInstallCommands(cli::Command& models);

}  // namespace kestrova::Models

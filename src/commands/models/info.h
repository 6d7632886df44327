// `kestrova models info`: everything the app knows about one model.
#pragma once

#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/model_info.h"

namespace kestrova::Models {

struct Info {
    std::string model;
    GlobalOptions options;

    // The text of the State row.
    static std::string stateLine(const ControlAPI::ControlModelInfo& info);
    // The whole block: the name line, then one labelled row per present, non-empty value.
    static std::string render(const ControlAPI::ControlModelInfo& info);
};

void run(const Info& command, Context& context);
void addInfoCommand(cli::Command& models);

}  // namespace kestrova::Models

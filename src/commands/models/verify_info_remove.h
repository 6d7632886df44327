// `kestrova models verify`, `info` and `remove`: checking the files of installed models
// against their verified builds, everything the app knows about one model, and deleting one.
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
    static std::string describe(const ControlAPI::ControlVerifyResult& result);
};

struct Info {
    std::string model;
    GlobalOptions options;

    // The text of the State row.
    static std::string stateLine(const ControlAPI::ControlModelInfo& info);
    // The whole block: the name line, then one labelled row per present, non-empty value.
    static std::string render(const ControlAPI::ControlModelInfo& info);
};

struct Remove {
    std::string model;
    bool yes = false;
    GlobalOptions options;
};

void run(const Verify& command, Context& context);
void run(const Info& command, Context& context);
void run(const Remove& command, Context& context);
void addVerifyInfoRemoveCommands(cli::Command& models);

}  // namespace kestrova::Models

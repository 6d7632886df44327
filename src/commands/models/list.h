// `kestrova models list`: every model the app knows, as two aligned tables with one line
// of state words per model, then one line per install in progress.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/models.h"

namespace kestrova::Models {

struct List {
    bool downloaded = false;
    GlobalOptions options;

    // The width of a column: its longest cell or header, in terminal cells (text::displayWidth),
    // plus 2.
    static std::size_t column(std::string_view header, const std::vector<std::string_view>& cells);
    // A titled table of `models`; nothing at all when there are none.
    static void printSection(Context& context, std::string_view title,
                             const std::vector<const ControlAPI::ControlModel*>& models);
};

// The install words followed by the catalog words.
std::vector<std::string> installWords(const ControlAPI::ControlModel& model);
std::vector<std::string> catalogWords(const ControlAPI::ControlModel& model);
// Every word of the STATE column, in order.
std::vector<std::string> stateWords(const ControlAPI::ControlModel& model);

// "downloading <id> — <percentage>% <status>"
std::string downloadingLine(const ControlAPI::ControlDownloadProgress& progress);

void run(const List& command, Context& context);
void addListCommand(cli::Command& models);

}  // namespace kestrova::Models

// `kestrova models list`: every model the app knows, as two aligned tables with one line
// of state words per model, then one line per install in progress.
#pragma once

#include <cstddef>
#include <cstdint>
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

    // The width of a column: its longest cell or header, in user-perceived characters, plus 2.
    static std::size_t column(std::string_view header, const std::vector<std::string>& cells);
    // A titled table of `models`; nothing at all when there are none.
    static void printSection(Context& context, std::string_view title,
                             const std::vector<ControlAPI::ControlModel>& models);
};

// GET /control/models with the ordinary time-out, as every command that needs the list.
ControlAPI::ControlModelsResponse fetchModels(const GlobalOptions& options, const Context& context);

// The install words followed by the catalog words.
std::vector<std::string> installWords(const ControlAPI::ControlModel& model);
std::vector<std::string> catalogWords(const ControlAPI::ControlModel& model);
// Every word of the STATE column, in order.
std::vector<std::string> stateWords(const ControlAPI::ControlModel& model);

// A progress fraction as a whole percentage, truncated toward zero. A fraction that is
// not a number, or whose hundredfold leaves the signed 64-bit range, reads as 0 or 100
// (the nearer end).
std::int64_t progressPercentage(double fraction);

// "downloading <id> — <percentage>% <status>"
std::string downloadingLine(const ControlAPI::ControlDownloadProgress& progress);

void run(const List& command, Context& context);
void addListCommand(cli::Command& models);

}  // namespace kestrova::Models

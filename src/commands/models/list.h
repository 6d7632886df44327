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
#include "commands/text_output.h"
#include "protocol/models.h"

namespace kestrova::Models {

struct List {
    bool downloaded = false;
    GlobalOptions options;
};

// A titled table of models (MODEL, BACKEND, SIZE, STATE), laid out as the models are added:
// each row's cells go into one text and each column widens to its longest cell or header
// in terminal cells (text::displayWidth), plus 2. A long list costs about its cells.
class Section {
public:
    void add(const ControlAPI::ControlModel& model);
    bool empty() const { return rows_.empty(); }
    // The title, the header and the rows; nothing at all when there are none.
    void print(PiecewiseText& out, std::string_view title) const;

private:
    static constexpr std::size_t kColumns = 3;  // STATE, the last, is not padded
    struct Row {
        std::size_t start = 0;  // of the row's cells in text_
        std::uint32_t lengths[kColumns + 1] = {};
        std::uint32_t cells[kColumns] = {};
    };
    std::string text_;
    std::vector<Row> rows_;
    std::size_t widths_[kColumns] = {};  // the widest cell of each column so far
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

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
};

// A titled table of models of one list (MODEL, BACKEND, SIZE, STATE): each column is as
// wide as its longest cell or header in terminal cells (text::displayWidth), plus 2. A row
// keeps its model, which must outlive the table, and the widths of its cells, measured once.
class Section {
public:
    void add(const ControlAPI::ControlModel& model);
    bool empty() const { return rows_.empty(); }
    // The title, the header and the rows on standard output; nothing at all when there are
    // none.
    void print(Context& context, std::string_view title) const;

private:
    static constexpr std::size_t kColumns = 3;  // STATE, the last, is not padded
    struct Row {
        const ControlAPI::ControlModel* model;
        std::uint32_t cells[kColumns] = {};
    };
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

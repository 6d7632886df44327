#include "commands/models/list.h"

#include <algorithm>
#include <array>

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "commands/models/models.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;
using ControlAPI::InstallState;
using ControlAPI::ModelSource;

std::vector<std::string> catalogWords(const ControlModel& model) {
    std::vector<std::string> words;
    if (model.source == rawValue(ModelSource::catalog))
        words.emplace_back(model.isNew == true ? "new from catalog" : "from catalog");
    else if (model.source == rawValue(ModelSource::installed))
        words.emplace_back("no longer listed");
    if (model.withdrawnReason) words.emplace_back("withdrawn");
    return words;
}

std::vector<std::string> installWords(const ControlModel& model) {
    std::vector<std::string> words;
    if (model.installState == rawValue(InstallState::unverified))
        words.emplace_back(model.downloaded ? "unverified (allowed)" : "unverified (not allowed)");
    else if (model.installState == rawValue(InstallState::damaged))
        words.emplace_back("damaged");
    if (model.updateAvailable == true) words.emplace_back("update available");
    for (auto& word : catalogWords(model)) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> stateWords(const ControlModel& model) {
    std::vector<std::string> words;
    // The system's own engines are always there; "downloaded" would say nothing.
    if (model.downloaded && model.backend != "apple" && model.backend != "cactus")
        words.emplace_back("downloaded");
    if (model.loaded) words.emplace_back("loaded");
    if (model.selected) words.emplace_back("selected");
    for (auto& word : installWords(model)) words.push_back(std::move(word));
    return words;
}

std::string downloadingLine(const ControlAPI::ControlDownloadProgress& progress) {
    return "downloading " + progress.modelId + " \u2014 " +
           std::to_string(progressPercentage(progress.fraction)) + "% " + progress.status;
}

namespace {

constexpr std::string_view kHeaders[] = {"MODEL", "BACKEND", "SIZE", "STATE"};

// The cells of the padded columns.
std::array<std::string_view, 3> cellsOf(const ControlModel& model) {
    return {model.id, model.backend,
            model.size ? std::string_view(*model.size) : std::string_view()};
}

// `text` and the blanks that fill its column from `cells` to `width`.
void appendPadded(std::string& out, std::string_view text, std::size_t cells, std::size_t width) {
    out.append(text);
    if (cells < width) out.append(width - cells, ' ');
}

// A long table goes out a piece of whole lines at a time.
constexpr std::size_t kPieceSize = 64 * 1024;

}  // namespace

void Section::add(const ControlModel& model) {
    Row row;
    row.model = &model;
    const auto cells = cellsOf(model);
    for (std::size_t c = 0; c < kColumns; ++c) {
        row.cells[c] = static_cast<std::uint32_t>(text::displayWidth(cells[c]));
        widths_[c] = std::max<std::size_t>(widths_[c], row.cells[c]);
    }
    rows_.push_back(row);
}

void Section::print(Context& context, std::string_view title) const {
    if (rows_.empty()) return;
    std::size_t widths[kColumns];
    for (std::size_t c = 0; c < kColumns; ++c)
        widths[c] = std::max(widths_[c], text::displayWidth(kHeaders[c])) + 2;

    std::string out(title);
    out += "\n  ";
    for (std::size_t c = 0; c < kColumns; ++c)
        appendPadded(out, kHeaders[c], text::displayWidth(kHeaders[c]), widths[c]);
    out += kHeaders[kColumns];
    out += "\n";
    for (const Row& row : rows_) {
        const auto cells = cellsOf(*row.model);
        out += "  ";
        for (std::size_t c = 0; c < kColumns; ++c)
            appendPadded(out, cells[c], row.cells[c], widths[c]);
        const std::vector<std::string> words = stateWords(*row.model);
        if (words.empty()) out += "-";
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (w > 0) out += ", ";
            out += words[w];
        }
        out += "\n";
        if (out.size() >= kPieceSize) {
            context.io.out(out);
            out.clear();
        }
    }
    context.io.out(out);
}

void run(const List& command, Context& context) {
    const auto reply = fetchModels(command.options.client(context));
    if (command.options.json) {
        printJSON(context, reply);
        return;
    }
    Section speech, ai;
    for (const ControlModel& model : reply.models) {
        if (command.downloaded && !model.downloaded) continue;
        if (model.role == ControlAPI::speechModelRole) speech.add(model);
        if (model.role == ControlAPI::aiModelRole) ai.add(model);
    }
    speech.print(context, "Speech models");
    if (!ai.empty()) {
        context.io.out("\n");
        ai.print(context, "AI models");
    }
    for (const auto& progress : reply.downloading)
        context.io.out("\n" + downloadingLine(progress) + "\n");
}

void addListCommand(cli::Command& models) {
    cli::addLeaf<List>(models, {"list", "Show every model, downloaded or not."}, run,
                       [](cli::Command& command, List& options) {
                           command.flag("--downloaded", options.downloaded,
                                        "Only list models that are downloaded.");
                       });
}

}  // namespace kestrova::Models

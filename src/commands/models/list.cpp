#include "commands/models/list.h"

#include <algorithm>

#include "cli/leaf.h"
#include "cli/print_json.h"
#include "commands/models/models.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;

std::vector<std::string> catalogWords(const ControlModel& model) {
    std::vector<std::string> words;
    if (model.source == "catalog")
        words.emplace_back(model.isNew == true ? "new from catalog" : "from catalog");
    else if (model.source == "installed")
        words.emplace_back("no longer listed");
    if (model.withdrawnReason) words.emplace_back("withdrawn");
    return words;
}

std::vector<std::string> installWords(const ControlModel& model) {
    std::vector<std::string> words;
    if (model.installState == "unverified")
        words.emplace_back(model.downloaded ? "unverified (allowed)" : "unverified (not allowed)");
    else if (model.installState == "damaged")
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

std::size_t List::column(std::string_view header, const std::vector<std::string_view>& cells) {
    std::size_t width = text::displayWidth(header);
    for (const auto& cell : cells) width = std::max(width, text::displayWidth(cell));
    return width + 2;
}

namespace {

constexpr std::size_t kPieceSize = 64 * 1024;

// `text` and the blanks that fill its column to `width`.
void appendPadded(std::string& out, std::string_view text, std::size_t width) {
    out.append(text);
    const std::size_t cells = text::displayWidth(text);
    if (cells < width) out.append(width - cells, ' ');
}

}  // namespace

void List::printSection(Context& context, std::string_view title,
                        const std::vector<const ControlModel*>& models) {
    if (models.empty()) return;
    std::vector<std::string_view> ids, backends, sizes;
    for (const ControlModel* model : models) {
        ids.push_back(model->id);
        backends.push_back(model->backend);
        sizes.push_back(model->size ? std::string_view(*model->size) : std::string_view());
    }
    const std::size_t idWidth = column("MODEL", ids);
    const std::size_t backendWidth = column("BACKEND", backends);
    const std::size_t sizeWidth = column("SIZE", sizes);

    std::string out(title);
    out += "\n  ";
    appendPadded(out, "MODEL", idWidth);
    appendPadded(out, "BACKEND", backendWidth);
    appendPadded(out, "SIZE", sizeWidth);
    out += "STATE\n";
    for (std::size_t i = 0; i < models.size(); ++i) {
        out += "  ";
        appendPadded(out, ids[i], idWidth);
        appendPadded(out, backends[i], backendWidth);
        appendPadded(out, sizes[i], sizeWidth);
        const std::vector<std::string> words = stateWords(*models[i]);
        if (words.empty()) out += "-";
        for (std::size_t w = 0; w < words.size(); ++w) {
            if (w > 0) out += ", ";
            out += words[w];
        }
        out += "\n";
        // A long list goes out a piece of whole lines at a time.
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
    std::vector<const ControlModel*> speech, ai;
    for (const auto& model : reply.models) {
        if (command.downloaded && !model.downloaded) continue;
        if (model.role == ControlAPI::speechModelRole) speech.push_back(&model);
        if (model.role == ControlAPI::aiModelRole) ai.push_back(&model);
    }
    List::printSection(context, "Speech models", speech);
    if (!ai.empty()) {
        context.io.out("\n");
        List::printSection(context, "AI models", ai);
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

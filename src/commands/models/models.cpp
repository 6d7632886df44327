#include "commands/models/models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/print_json.h"
#include "commands/models/download.h"
#include "commands/models/info.h"
#include "commands/models/list.h"
#include "commands/models/load.h"
#include "commands/models/remove.h"
#include "commands/models/unload.h"
#include "commands/models/use.h"
#include "commands/models/verify.h"
#include "text/terminal_safe.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;

namespace {

constexpr int kCells = 24;
constexpr std::int64_t kPollMicros = 500'000;
// The app lists an install as soon as it accepts it, so one that has not shown by now is
// taken as never started; twenty seconds leave a busy app room without leaving a script
// waiting on an install that will not come.
constexpr double kStartDeadlineSeconds = 20;

// "42%" and the like: the app's status says nothing the percentage does not.
bool isBarePercentage(std::string_view status) {
    if (status.size() < 2 || status.back() != '%') return false;
    status.remove_suffix(1);
    return std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int filledCells(double fraction) {
    if (!(fraction > 0)) return 0;  // negative or not a number: nothing done yet
    if (fraction >= 1) return kCells;
    return static_cast<int>(std::round(fraction * kCells));  // halves away from zero
}

void fillModelsGroup(cli::Command& models) {
    models.setDiscussion(
        "`load` and `unload` are about memory residency \u2014 which model is warm and answering "
        "right now. `use` is about the app's selection, what it dictates with. They are "
        "deliberately separate: loading a big model to serve API traffic should not change "
        "what the hotkey does.\n"
        "\n"
        "Downloaded models are pinned to a verified build. `verify` checks the files of what "
        "you have, `update` installs a newer pinned build when the list says one is available "
        "(nothing is ever updated on its own), and `info` shows the build, sources, license "
        "and credit.");
    models.defaultSubcommand("list");
    addListCommand(models);
    addUseCommand(models);
    addLoadCommand(models);
    addUnloadCommand(models);
    addInstallCommands(models);
    addVerifyCommand(models);
    addInfoCommand(models);
    addRemoveCommand(models);
}

}  // namespace

void addModelsCommands(cli::Command& root) {
    root.subcommand("models", "List, select, load, download, verify, update, and remove models.",
                    fillModelsGroup);
}

ControlAPI::ControlModelsResponse fetchModels(const ControlClient& client) {
    return client.record(ControlAPI::Endpoints::models);
}

CLIError unknownModel(std::string_view query) {
    return CLIError("Unknown model '" + std::string(query) +
                    "'. Run `kestrova models` for the list.");
}

const ControlAPI::ControlModel& findExact(std::string_view id,
                                          const std::vector<ControlAPI::ControlModel>& models) {
    for (const auto& model : models)
        if (model.id == id) return model;
    throw unknownModel(id);
}

const ControlAPI::ControlModel& resolve(std::string_view query,
                                        const std::vector<ControlAPI::ControlModel>& models) {
    for (const auto& model : models)
        if (model.id == query) return model;

    std::vector<const ControlAPI::ControlModel*> matches;
    if (!query.empty()) {
        const std::string needle = text::lowercased(query);
        for (const auto& model : models) {
            if (text::lowercased(model.id).find(needle) != std::string::npos ||
                text::lowercased(model.displayName).find(needle) != std::string::npos)
                matches.push_back(&model);
        }
    }
    if (matches.size() == 1) return *matches.front();
    if (matches.empty()) throw unknownModel(query);
    std::string message = "'" + std::string(query) + "' matches several models:";
    for (const auto* model : matches) message += "\n  " + model->id;
    throw CLIError(message);
}

ControlAPI::ControlModelActionResponse resolveAndPost(const ControlClient& client,
                                                      const GlobalOptions& options,
                                                      Context& context, const std::string& query,
                                                      const char* noteVerb,
                                                      const ModelAction& action) {
    const auto reply = fetchModels(client);
    const std::string id = resolve(query, reply.models).id;
    options.note(context, std::string(noteVerb) + " " + id + "...");
    return client.record(action, ControlAPI::ControlModelRequest{id});
}

void printActionReply(const GlobalOptions& options, Context& context,
                      const ControlAPI::ControlModelActionResponse& reply) {
    if (options.json)
        printJSON(context, reply);
    else
        context.io.out(reply.message + "\n");
}

std::int64_t progressPercentage(double fraction) {
    if (std::isnan(fraction)) return 0;
    const double percent = fraction * 100;
    // 2^63 is the first value past the signed 64-bit range at either end.
    constexpr double limit = 9223372036854775808.0;
    if (percent >= limit) return 100;
    if (percent <= -limit) return 0;
    return static_cast<std::int64_t>(percent);
}

std::string progressLine(const ControlAPI::ControlDownloadProgress& progress) {
    const int filled = filledCells(progress.fraction);
    std::string bar;
    for (int i = 0; i < kCells; ++i) bar += i < filled ? "\u2588" : "\u2591";
    // Below zero the percentage would contradict the empty bar.
    const std::int64_t percent = progress.fraction < 0 ? 0 : progressPercentage(progress.fraction);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%3lld%%", static_cast<long long>(percent));
    return bar + " " + digits + "  " + (isBarePercentage(progress.status) ? "" : progress.status);
}

void waitForInstall(const ControlClient& client, const std::string& id, std::string_view verb,
                    const GlobalOptions& options,
                    const std::function<bool(const ControlModel&)>& done, Context& context) {
    const double deadline = context.clock.now() + kStartDeadlineSeconds;
    const bool draw = !options.quiet && context.io.isTerminal(StandardStream::Error);
    bool seenBefore = false;
    // The widest line drawn so far: each redraw and the final blanking must cover it.
    std::size_t longest = 0;
    // A failure leaves the last bar standing; end its line so the error gets one of its own.
    auto endDrawnLine = [&] {
        if (longest > 0) context.io.err("\n");
    };
    for (;;) {
        ControlAPI::ControlModelsResponse reply;
        try {
            reply = fetchModels(client);
        } catch (...) {
            endDrawnLine();
            throw;
        }
        const auto model = std::find_if(reply.models.begin(), reply.models.end(),
                                        [&](const ControlModel& m) { return m.id == id; });
        const auto progress = std::find_if(
            reply.downloading.begin(), reply.downloading.end(),
            [&](const ControlAPI::ControlDownloadProgress& p) { return p.modelId == id; });
        const bool installing = progress != reply.downloading.end();
        // Completion first: an install that finished between two polls is never drawn.
        if (model != reply.models.end() && done(*model) && !installing) {
            if (longest > 0) context.io.eraseLine(longest);
            context.io.out(std::string(verb) + " " + id + "\n");
            return;
        }
        if (installing) {
            if (draw) {
                std::string line = progressLine(*progress);
                // One line, redrawn in place: the app's line feeds and tabs would break it
                // or move the cursor past what the padding covers.
                std::replace_if(
                    line.begin(), line.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
                // As wide as the terminal shows it, with the app's controls made visible.
                const std::size_t width = text::displayWidth(text::visibleControls(line));
                longest = std::max(longest, width);
                context.io.redraw(line + std::string(longest - width, ' '));
            }
            seenBefore = true;
        } else if (seenBefore) {
            endDrawnLine();
            throw CLIError(std::string(verb) + " of " + id +
                           " stopped before it finished \u2014 check the app for the error");
        } else if (context.clock.now() > deadline) {
            throw CLIError(std::string(verb) + " of " + id + " never started");
        }
        context.clock.sleepMicros(kPollMicros);
    }
}

}  // namespace kestrova::Models

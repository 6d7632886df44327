/*
 * Starts a download or an update in the app and, unless detached, follows it until it ends. Both
 * commands look the model up by exact id, return early when there is nothing to do, post the
 * request, then hand over to one shared polling loop with their own test for completion. That loop
 * learns everything from the model list: an entry among the running downloads means progress, and
 * its disappearance means success or failure depending on the test. The progress bar goes to
 * standard error and the result to standard output, so redirected output holds no bar.
 */
#include "commands/models/install.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "commands/models/list.h"
#include "commands/models/resolve.h"
#include "protocol/control_api.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;
using ControlAPI::ControlModelRequest;

namespace {

constexpr int kCells = 24;
constexpr std::int64_t kPollMicros = 500'000;
constexpr double kStartDeadlineSeconds = 20;

// "42%" and the like: the app's status says nothing the percentage does not.
bool isBarePercentage(std::string_view status) {
    // A lone "%" is too short to count, and "42.5%" fails on its point, so both are kept as status
    // text.
    if (status.size() < 2 || status.back() != '%') return false;
    status.remove_suffix(1);
    return std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Rounding can fill the bar before the end: 0.995 * 24 is 23.88, which gives 24 cells, while the
// truncated percentage beside it still reads 99%.
int filledCells(double fraction) {
    if (!(fraction > 0)) return 0;  // negative or not a number: nothing done yet
    if (fraction >= 1) return kCells;
    return static_cast<int>(std::round(fraction * kCells));  // halves away from zero
}

// The reply is dropped, because the outcome of the install is read from the model list afterwards.
void startInstall(const GlobalOptions& options, Context& context, const char* path,
                  const std::string& id) {
    options.client(context, kRequestTimeoutSeconds)
        .call<ControlAPI::ControlOKResponse>(path, ControlModelRequest{id});
}

}  // namespace

std::string progressLine(const ControlAPI::ControlDownloadProgress& progress) {
    const int filled = filledCells(progress.fraction);
    std::string bar;
    for (int i = 0; i < kCells; ++i) bar += i < filled ? "\u2588" : "\u2591";
    // Below zero the percentage would contradict the empty bar.
    const std::int64_t percent = progress.fraction < 0 ? 0 : progressPercentage(progress.fraction);
    char digits[32];
    // The width of three keeps the status text in the same column from "  0%" to "100%". A 64-bit
    // number takes at most 20 characters, so the buffer also holds any out-of-range percentage.
    std::snprintf(digits, sizeof digits, "%3lld%%", static_cast<long long>(percent));
    return bar + " " + digits + "  " + (isBarePercentage(progress.status) ? "" : progress.status);
}

void waitForInstall(const std::string& id, std::string_view verb, const GlobalOptions& options,
                    const std::function<bool(const ControlModel&)>& done, Context& context) {
    // The deadline covers only the wait for the install to appear. Once it has been seen, it may
    // run for any length of time.
    const double deadline = context.clock.now() + kStartDeadlineSeconds;
    // When this is false `drawnWidth` stays 0, which also turns off the line ending and the
    // blanking below, so no carriage returns reach a log file.
    const bool draw = !options.quiet && context.io.isTerminal(StandardStream::Error);
    bool seenBefore = false;
    std::size_t drawnWidth = 0;
    // A failure leaves the last bar standing; end its line so the error gets one of its own.
    auto endDrawnLine = [&] {
        if (drawnWidth > 0) context.io.err("\n");
    };
    for (;;) {
        ControlAPI::ControlModelsResponse reply;
        try {
            reply = fetchModels(options, context);
        } catch (const CLIError&) {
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
            if (drawnWidth > 0) context.io.err("\r" + std::string(drawnWidth, ' ') + "\r");
            context.io.out(std::string(verb) + " " + id + "\n");
            return;
        }
        if (installing) {
            if (draw) {
                const std::string line = progressLine(*progress);
                context.io.err("\r" + line);
                // Measured in terminal cells, not bytes: each bar character takes three bytes in
                // UTF-8 but one cell on the screen.
                drawnWidth = text::displayWidth(line);
            }
            // Set whether or not a bar is drawn, since it decides how a later absence is read: as
            // a stopped install if true, as one still to start if false.
            seenBefore = true;
        } else if (seenBefore) {
            endDrawnLine();
            throw CLIError(std::string(verb) + " of " + id +
                           " stopped before it finished \u2014 check the app for the error");
        } else if (context.clock.now() > deadline) {
            // Nothing has been drawn on this path, because drawing requires a seen install, so
            // there is no line to end first.
            throw CLIError(std::string(verb) + " of " + id + " never started");
        }
        context.clock.sleepMicros(kPollMicros);
    }
}

void run(const Download& command, Context& context) {
    const auto& options = command.options;
    // An unknown id throws here with a suggestion, before anything is asked of the app.
    const ControlModel model = findExact(command.model, fetchModels(options, context).models);
    if (model.downloaded) {
        context.io.out(model.id + " is already downloaded\n");
        return;
    }
    startInstall(options, context, "/control/models/download", model.id);
    if (command.detach) {
        context.io.out("Downloading " + model.id + " in the background\n");
        return;
    }
    waitForInstall(
        model.id, "Downloaded", options, [](const ControlModel& m) { return m.downloaded; },
        context);
}

void run(const Update& command, Context& context) {
    const auto& options = command.options;
    const ControlModel model = findExact(command.model, fetchModels(options, context).models);
    // The field has three states. Only an explicit false stops here, and the install state then
    // tells a model that is current from one that was never downloaded; true and absent both go on
    // to the app.
    if (model.updateAvailable == false) {
        if (!model.installState)
            throw CLIError(model.id + " is not downloaded. Run: kestrova models download " +
                           model.id);
        context.io.out(model.id + " is already on the newest build\n");
        return;
    }
    // With no word on updates either way, the app decides.
    startInstall(options, context, "/control/models/update", model.id);
    if (command.detach) {
        context.io.out("Updating " + model.id + " in the background\n");
        return;
    }
    // Absent counts as done as well as false; only an explicit true keeps the loop waiting.
    waitForInstall(
        model.id, "Updated", options,
        [](const ControlModel& m) { return m.updateAvailable != true; }, context);
}

void addInstallCommands(cli::Command& models) {
    {
        auto& command = models.subcommand("download", "Download a model.");
        auto& options = command.make<Download>();
        command.argument("model", &options.model,
                         "Model id (exact \u2014 downloads are not fuzzy-matched).");
        command.flag("--detach", options.detach, "Start the download and return immediately.");
        addGlobalOptions(command, options.options);
        // The action runs after this function has returned. The capture refers to the object that
        // `make` returned, not to the local name, so that object must live as long as the command.
        command.action([&options](Context& context) { run(options, context); });
    }
    {
        auto& command = models.subcommand(
            "update", "Install the newer pinned build of a downloaded model.",
            "`models` marks a model \"update available\" when this version of Kestrova pins a "
            "newer build, or the verified build for files that don't match any known one. The "
            "files you have keep working until the new build is installed, and only the files "
            "that differ are fetched.");
        auto& options = command.make<Update>();
        command.argument("model", &options.model,
                         "Model id (exact \u2014 updates are not fuzzy-matched).");
        command.flag("--detach", options.detach, "Start the update and return immediately.");
        addGlobalOptions(command, options.options);
        command.action([&options](Context& context) { run(options, context); });
    }
}

}  // namespace kestrova::Models

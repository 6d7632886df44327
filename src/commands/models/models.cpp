#include "commands/models/models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/print_json.h"
#include "cli/suggestion.h"
#include "commands/models/download.h"
#include "commands/models/info.h"
#include "commands/models/list.h"
#include "commands/models/load.h"
#include "commands/models/remove.h"
#include "commands/models/unload.h"
#include "commands/models/use.h"
#include "commands/models/verify.h"
#include "text/byte_count.h"
#include "text/terminal_safe.h"
#include "text/unicode.h"

namespace kestrova::Models {

using ControlAPI::ControlModel;

namespace {

// The bar's cells: as many as the line has room for, between these two.
constexpr int kCells = 24;
constexpr int kFewestCells = 10;
constexpr std::int64_t kPollMicros = 500'000;
// The app lists an install as soon as it accepts it, so one that has not shown by now is
// taken as never started; twenty seconds leave a busy app room without leaving a script
// waiting on an install that will not come.
constexpr double kStartDeadlineSeconds = 20;
// Through a pipe or into a log, a line on the install's progress at most this often.
constexpr double kLogPeriodSeconds = 10;

// "42%" and the like: the app's status says nothing the percentage does not.
bool isBarePercentage(std::string_view status) {
    if (status.size() < 2 || status.back() != '%') return false;
    status.remove_suffix(1);
    return std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int filledCells(double fraction, int cells) {
    if (!(fraction > 0)) return 0;  // negative or not a number: nothing done yet
    if (fraction >= 1) return cells;
    return static_cast<int>(std::round(fraction * cells));  // halves away from zero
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

CLIError unknownModel(std::string_view query, const std::vector<ControlModel>& models) {
    std::string message =
        "Unknown model '" + std::string(query) + "'. Run `kestrova models` for the list.";
    std::vector<std::string> ids;
    ids.reserve(models.size());
    for (const auto& model : models) ids.push_back(model.id);
    if (auto near = cli::nearestName(query, ids)) message += " Did you mean '" + *near + "'?";
    return CLIError(message);
}

const ControlAPI::ControlModel& findExact(std::string_view id,
                                          const std::vector<ControlAPI::ControlModel>& models) {
    for (const auto& model : models)
        if (model.id == id) return model;
    throw unknownModel(id, models);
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
    if (matches.empty()) throw unknownModel(query, models);
    std::vector<std::string> ids;
    for (const auto* model : matches) ids.push_back(model->id);
    throw CLIError("'" + std::string(query) + "' matches several models:", std::nullopt,
                   std::move(ids));
}

PostedAction resolveAndPost(const ControlClient& client, const GlobalOptions& options,
                            Context& context, const std::string& query, const char* noteVerb,
                            const ModelAction& action) {
    ControlModel model = resolve(query, fetchModels(client).models);
    options.note(context, std::string(noteVerb) + " " + model.id + "...");
    auto reply = client.record(action, ControlAPI::ControlModelRequest{model.id});
    return {std::move(model), std::move(reply)};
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

std::string timeLeft(double seconds) {
    const auto whole = static_cast<std::int64_t>(std::ceil(std::max(seconds, 0.0)));
    if (whole < 60) return std::to_string(whole) + " s";
    const std::int64_t minutes = (whole + 59) / 60;
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

namespace {

constexpr std::size_t kFullLineColumns = 40;

// What a terminal shows of Ctrl-C where the cursor is: "^C", after the line.
constexpr std::size_t kEchoedInterrupt = 2;

// The columns the line may take: the last is left free, since a line that reaches it wraps
// at once on some terminals, and so are the two the terminal echoes Ctrl-C in.
std::size_t lineRoom(std::size_t columns) {
    return columns > 1 + kEchoedInterrupt ? columns - 1 - kEchoedInterrupt : 0;
}

// The app's text as the line shows it: its controls made visible, line feeds and tabs as
// blanks (they would break the line, or move the cursor past what the redraw covers).
std::string shownOnTheLine(std::string_view text) {
    std::string line(text);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    return text::visibleControls(line);
}

// "1.2 GB of 2.8 GB", "45 MB/s", "36 s left": what the app's byte counts and rate say.
std::vector<std::string> transferDetails(const ControlAPI::ControlDownloadProgress& progress) {
    std::vector<std::string> details;
    if (!progress.bytesDone || !progress.bytesTotal || !progress.bytesPerSecond) return details;
    details.push_back(text::fileByteCount(*progress.bytesDone) + " of " +
                      text::fileByteCount(*progress.bytesTotal));
    const double rate = *progress.bytesPerSecond;
    if (!(rate > 0) || !std::isfinite(rate)) return details;
    details.push_back(text::fileByteCount(static_cast<std::int64_t>(std::min(rate, 9.0e18))) +
                      "/s");
    const double left = static_cast<double>(*progress.bytesTotal - *progress.bytesDone) / rate;
    details.push_back(timeLeft(left) + " left");
    return details;
}

}  // namespace

std::string progressLine(const ControlAPI::ControlDownloadProgress& progress, std::size_t columns) {
    // Below zero the percentage would contradict the empty bar.
    const std::int64_t percent = progress.fraction < 0 ? 0 : progressPercentage(progress.fraction);
    char digits[32];
    std::snprintf(digits, sizeof digits, "%3lld%%", static_cast<long long>(percent));
    if (columns < kFullLineColumns) return digits;

    const std::string status =
        isBarePercentage(progress.status) ? "" : shownOnTheLine(progress.status);
    const std::vector<std::string> details = transferDetails(progress);
    // What follows the bar when all of it is shown: the status, then the details.
    std::size_t wanted = text::displayWidth(status);
    for (const auto& detail : details) wanted += (wanted == 0 ? 0 : 2) + detail.size();

    // The bar gives up cells, down to its fewest, before anything after it is cut.
    // (An out-of-range fraction may have a wider percentage than the usual four cells.)
    const std::size_t around = 1 + std::string_view(digits).size() + 2;
    const std::size_t room = lineRoom(columns);
    const std::size_t spare = room > around + wanted ? room - around - wanted : 0;
    const int cells = static_cast<int>(std::clamp<std::size_t>(spare, kFewestCells, kCells));

    const int filled = filledCells(progress.fraction, cells);
    std::string line;
    for (int i = 0; i < cells; ++i) line += i < filled ? "\u2588" : "\u2591";
    line += std::string(" ") + digits + "  ";

    const std::size_t head = static_cast<std::size_t>(cells) + around;
    const std::size_t tailRoom = room > head ? room - head : 0;
    std::string tail = text::shortenedToWidth(status, tailRoom);
    std::size_t used = text::displayWidth(tail);
    const char* separator = tail.empty() ? "" : "  ";
    for (const auto& detail : details) {
        const std::size_t width = std::string_view(separator).size() + detail.size();
        if (used + width > tailRoom) break;
        tail += separator + detail;
        used += width;
        separator = ", ";
    }
    return line + tail;
}

std::string progressLogLine(std::string_view verb, std::string_view id,
                            const ControlAPI::ControlDownloadProgress& progress) {
    const std::int64_t percent = progress.fraction < 0 ? 0 : progressPercentage(progress.fraction);
    std::string line =
        std::string(verb) + " " + std::string(id) + ": " + std::to_string(percent) + "%";
    if (progress.bytesDone && progress.bytesTotal)
        line += ", " + text::fileByteCount(*progress.bytesDone) + " of " +
                text::fileByteCount(*progress.bytesTotal);
    return line;
}

const ControlAPI::ControlDownloadProgress* installOf(const ControlAPI::ControlModelsResponse& reply,
                                                     std::string_view id) {
    for (const auto& progress : reply.downloading)
        if (progress.modelId == id) return &progress;
    return nullptr;
}

namespace {

// Whatever way the wait ends, an interrupt after it leaves nothing of it behind.
struct InterruptNoteGuard {
    Streams& io;
    ~InterruptNoteGuard() { io.clearInterruptNote(); }
};

}  // namespace

ControlModel waitForInstall(const ControlClient& client, const std::string& id,
                            const InstallWait& wait, const GlobalOptions& options,
                            Context& context) {
    const double deadline = context.clock.now() + kStartDeadlineSeconds;
    const bool draw = !options.quiet && context.io.isTerminal(StandardStream::Error);
    const bool log = !options.quiet && !draw;
    // The last progress line logged and when; the last progress seen (none: the install has
    // not shown yet), for the line at the end.
    std::string logged;
    double loggedAt = 0;
    std::optional<ControlAPI::ControlDownloadProgress> lastSeen;
    auto logLine = [&](const std::string& line) {
        if (!log || line == logged) return;
        context.io.err(line + "\n");
        logged = line;
        loggedAt = context.clock.now();
    };
    const std::string_view note = options.quiet ? std::string_view() : wait.interruptNote;
    InterruptNoteGuard guard{context.io};
    context.io.leaveOnInterrupt(0, note);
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
        const ControlAPI::ControlDownloadProgress* progress = installOf(reply, id);
        // Completion first: an install that finished between two polls is never drawn.
        if (model != reply.models.end() && wait.done(*model) && !progress) {
            if (longest > 0) context.io.eraseLine(longest);
            // A log of the install ends with it whole.
            if (lastSeen) {
                lastSeen->fraction = 1;
                if (lastSeen->bytesTotal) lastSeen->bytesDone = lastSeen->bytesTotal;
                logLine(progressLogLine(wait.progressVerb, id, *lastSeen));
            }
            return *model;
        }
        if (progress) {
            if (log && (!lastSeen || context.clock.now() - loggedAt >= kLogPeriodSeconds))
                logLine(progressLogLine(wait.progressVerb, id, *progress));
            lastSeen = *progress;
            if (draw) {
                // Asked each time: the terminal may have been resized since.
                const std::size_t columns =
                    context.io.terminalColumns(StandardStream::Error).value_or(80);
                const std::string line = progressLine(*progress, columns);
                const std::size_t width = text::displayWidth(line);
                longest = std::min(std::max(longest, width), std::max(width, lineRoom(columns)));
                // Set before the line is drawn, so an interrupt at any moment blanks all of
                // it; the terminal's "^C" goes after the line, and is blanked with it.
                context.io.leaveOnInterrupt(longest + kEchoedInterrupt, note);
                context.io.redraw(line + std::string(longest - width, ' '));
            }
        } else if (lastSeen) {
            endDrawnLine();
            // The log shows how far it got.
            logLine(progressLogLine(wait.progressVerb, id, *lastSeen));
            throw CLIError(std::string(wait.verb) + " of " + id +
                           " stopped before it finished \u2014 check the app for the error");
        } else if (context.clock.now() > deadline) {
            throw CLIError(std::string(wait.verb) + " of " + id + " never started");
        }
        context.clock.sleepMicros(kPollMicros);
    }
}

}  // namespace kestrova::Models

// The `models` command group, and what its commands share: the model list, turning what
// a user typed into one model, posting a model action, and following an install.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_error.h"
#include "cli/command.h"
#include "cli/global_options.h"
#include "client/control_client.h"
#include "protocol/endpoints.h"
#include "protocol/models.h"

namespace kestrova::Models {

void addModelsCommands(cli::Command& root);

// The app's model list, as every command that needs it fetches it.
ControlAPI::ControlModelsResponse fetchModels(const ControlClient& client);

// The first model whose id is exactly `query`; otherwise the only model whose id or
// display name contains it, ignoring case. Fails with a CLIError (exit 1) naming the
// query as typed when none or several match.
const ControlAPI::ControlModel& resolve(std::string_view query,
                                        const std::vector<ControlAPI::ControlModel>& models);

// The help of a model argument that goes through `resolve`.
inline constexpr const char* kModelQueryHelp = "Model id, or enough of one to be unambiguous.";

// The first model whose id is exactly `id`, for the commands that never guess (download,
// update, remove); the same "Unknown model" failure when there is none.
const ControlAPI::ControlModel& findExact(std::string_view id,
                                          const std::vector<ControlAPI::ControlModel>& models);

// "Unknown model '<query>'. Run `kestrova models` for the list." (exit 1), with "Did you
// mean '<id>'?" after it when one of `models` is a near miss of what was typed.
CLIError unknownModel(std::string_view query, const std::vector<ControlAPI::ControlModel>& models);

using ModelAction =
    ControlAPI::Endpoint<ControlAPI::ControlModelRequest, ControlAPI::ControlModelActionResponse>;

// A model action done: the model it was for, as the list showed it before, and the reply.
struct PostedAction {
    ControlAPI::ControlModel model;
    ControlAPI::ControlModelActionResponse reply;
};

// Resolves `query` against the app's list, notes "<noteVerb> <id>...", and posts the
// action for the resolved id.
PostedAction resolveAndPost(const ControlClient& client, const GlobalOptions& options,
                            Context& context, const std::string& query, const char* noteVerb,
                            const ModelAction& action);

// A model action's reply: encoded again with --json, else its message on a line.
void printActionReply(const GlobalOptions& options, Context& context,
                      const ControlAPI::ControlModelActionResponse& reply);

// A progress fraction as a whole percentage, truncated toward zero. A fraction that is
// not a number, or whose hundredfold leaves the signed 64-bit range, reads as 0 or 100
// (the nearer end).
std::int64_t progressPercentage(double fraction);

// "████████████░░░░░░░░░░░░  50%  Downloading  412 MB of 824 MB, 45 MB/s, 10 s left":
// the bar, the truncated percentage, the app's status unless it only repeats the
// percentage, then the byte counts, the rate and the time left when the app sends them.
// Fitted to a terminal `columns` wide, leaving its last three columns free (a line that
// reaches the last wraps at once on some terminals, and Ctrl-C shows as "^C" after the
// line): the bar has 24 cells, or as few as 10 where the rest would not fit beside it; then
// the status is shortened with "…", and the byte counts, rate and time left follow it only
// while each fits whole. Below 40 columns the line is the percentage alone. The
// app's controls are made visible, and its line feeds and tabs are blanks, so the line is
// shown as it is.
std::string progressLine(const ControlAPI::ControlDownloadProgress& progress, std::size_t columns);

// "Downloading whisper-medium: 45%, 1.2 GB of 2.8 GB": the install's progress as a line of
// its own, for standard error through a pipe or into a log; the byte counts when the app
// sends them.
std::string progressLogLine(std::string_view verb, std::string_view id,
                            const ControlAPI::ControlDownloadProgress& progress);

// "36 s", "12 min", "2 h 5 min": whole seconds left, rounded up.
std::string timeLeft(double seconds);

// The app's install of the model in progress, as its list shows it; null when none.
const ControlAPI::ControlDownloadProgress* installOf(const ControlAPI::ControlModelsResponse& reply,
                                                     std::string_view id);

// How one kind of install is followed.
struct InstallWait {
    std::string_view verb;  // "Downloaded": the success line and the failures start with it
    // "Downloading": the progress lines through a pipe or into a log start with it.
    std::string_view progressVerb;
    // Left on standard error when a Ctrl-C ends the wait.
    std::string interruptNote;
    // Whether the model list shows the install done.
    std::function<bool(const ControlAPI::ControlModel&)> done;
};

// Polls the model list every half second until `done` holds for the model and no install
// of it is in progress, and returns the model as the list then shows it; a progress line
// drawn on the way is blanked first. When standard error is no terminal, the progress goes
// there as lines instead (progressLogLine): at the first sight of the install, then at most
// every 10 seconds, and once more at the end (whole, or as far as it got); none with
// --quiet. Fails with "<verb> of <id> stopped before it finished — ..." when a seen install
// disappears without completing, and with "<verb> of <id> never started" when nothing
// shows for 20 seconds. An interrupt blanks the line and
// leaves the wait's note (unless --quiet); nothing is sent to the app.
ControlAPI::ControlModel waitForInstall(const ControlClient& client, const std::string& id,
                                        const InstallWait& wait, const GlobalOptions& options,
                                        Context& context);

}  // namespace kestrova::Models

// Following an install in the app to its end, for `kestrova models download` and `update`:
// the wait that polls the model list, and the progress it shows on the way, as a bar redrawn
// on a terminal or as lines in a log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/global_options.h"
#include "client/control_client.h"
#include "commands/models/download.h"
#include "platform/context.h"
#include "protocol/models.h"

namespace kestrova::Models {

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

// Polls the model list every half second until `kind.done` holds for the model and no
// install of it is in progress, and returns the model as the list then shows it; a progress
// line drawn on the way is blanked first. When standard error is no terminal, the progress
// goes there as lines instead (progressLogLine, starting with the kind's `startedVerb`): at
// the first sight of the install, then at most every 10 seconds, and once more at the end
// (whole, or as far as it got); none with --quiet. Fails with "<doneVerb> of <id> stopped
// before it finished — ..." when a seen install disappears without completing, and with
// "<doneVerb> of <id> never started" when nothing shows for 20 seconds. An interrupt blanks
// the line and leaves "The <noun> goes on in the app; `kestrova models <name> <id>` follows
// it again." (unless --quiet); nothing is sent to the app.
ControlAPI::ControlModel waitForInstall(const ControlClient& client, const std::string& id,
                                        const InstallKind& kind, const GlobalOptions& options,
                                        Context& context);
}  // namespace kestrova::Models

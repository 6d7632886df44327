#include "commands/listen.h"

#include <cmath>
#include <limits>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/app_away.h"
#include "commands/text_output.h"
#include "text/unicode.h"

namespace kestrova {

std::int32_t listenClientTimeout(double timeoutSeconds) {
    constexpr double margin = ControlAPI::Timeouts::listenReplyMargin;
    constexpr double low = std::numeric_limits<std::int32_t>::min() - margin;
    constexpr double high = std::numeric_limits<std::int32_t>::max() - margin;
    const double whole = std::trunc(timeoutSeconds);
    if (!std::isfinite(whole) || whole < low || whole > high)
        throw UsageError(Wording::of(Named{"--timeout"},
                                     " must be a finite number of seconds from " +
                                         std::to_string(static_cast<std::int64_t>(low)) + " to " +
                                         std::to_string(static_cast<std::int64_t>(high))));
    return static_cast<std::int32_t>(static_cast<std::int64_t>(whole) +
                                     ControlAPI::Timeouts::listenReplyMargin);
}

namespace {

// A turn the app ended because nothing was said before its time-out.
bool nothingSaid(const ClientError& error) {
    return error.kind == ClientError::Kind::Refused && error.httpStatus == 408;
}

// The least time from asking for a turn in which nothing was said to asking for the next:
// an app that ends every turn at once (its microphone gone, say) is not asked again and
// again as fast as it answers.
constexpr double kQuietTurnSpacing = 1;

// Turn after turn, each printed as it ends. The app not answering is a state of the loop:
// it says so once and asks again every few seconds. A turn cut short (the app quit during
// it) is followed by another at once, which finds out whether the app is gone; a second
// one in a row is a failure. A turn in which nothing was said is followed by the next a
// second after it was asked for at the soonest.
void follow(const Listen& command, Context& context) {
    const auto endpoint =
        ControlAPI::Endpoints::listen.withTimeout(listenClientTimeout(command.timeout));
    const ControlAPI::ControlListenRequest request{command.silence, command.timeout, command.raw};
    const ControlClient client = command.options.client(context);
    command.options.note(
        context, "Listening \u2014 each turn is printed when you pause (Ctrl-C to stop)...");
    bool away = false;
    bool cutShort = false;
    for (std::int64_t printed = 0; !command.count || printed < *command.count;) {
        // Between turns is a safe point to end at when a stop is asked for from outside.
        if (const int signal = context.stops.requested()) throw StoppedBySignal(signal);
        const double asked = context.clock.now();
        auto spaceOut = [&] {
            const double left = asked + kQuietTurnSpacing - context.clock.now();
            if (left > 0)
                context.clock.sleepMicros(static_cast<std::int64_t>(std::ceil(left * 1e6)));
        };
        ControlAPI::ControlListenResponse reply;
        try {
            reply = client.record(endpoint, request);
        } catch (const ClientError& error) {
            if (error.kind == ClientError::Kind::NotRunning ||
                error.kind == ClientError::Kind::Quit) {
                if (!away) command.options.note(context, "Waiting for Kestrova to start...");
                away = true;
                cutShort = false;
                context.clock.sleepMicros(static_cast<std::int64_t>(kAppRetryPeriod * 1e6));
                continue;
            }
            const bool cut = error.kind == ClientError::Kind::Transport ||
                             error.kind == ClientError::Kind::Malformed;
            if (nothingSaid(error) || (cut && !cutShort)) {
                cutShort = cut;
                if (!cut) spaceOut();
                continue;
            }
            throw;
        }
        away = false;
        cutShort = false;
        if (text::trimmed(reply.text).empty()) {
            spaceOut();
            continue;
        }
        if (command.options.json)
            context.io.out(ControlAPI::encode(reply) + "\n");
        else
            printOutputLine(context, reply.text);
        context.io.flush();
        ++printed;
    }
}

}  // namespace

void run(const Listen& command, Context& context) {
    if (command.follow) return follow(command, context);
    const std::int32_t clientTimeout = listenClientTimeout(command.timeout);
    command.options.note(context, "Listening \u2014 stop speaking to finish (Ctrl-C to abort)...");
    const auto reply = command.options.client(context).record(
        ControlAPI::Endpoints::listen.withTimeout(clientTimeout),
        ControlAPI::ControlListenRequest{command.silence, command.timeout, command.raw});
    if (command.options.json) {
        printJSON(context, reply);
        return;
    }
    printOutputLine(context, reply.text);
}

void addListenCommand(cli::Command& root) {
    cli::addLeaf<Listen>(
        root,
        {"listen", "Record one turn from the mic and print the transcript.",
         "Recording stops on its own after a pause, so it composes: `some-agent \"$(kestrova "
         "listen)\"`. The transcript goes to stdout and nowhere else \u2014 not the cursor, not "
         "the clipboard.\n\n"
         "With `--follow`, turns come one after another until Ctrl-C (or `--count` turns): the "
         "microphone is re-armed between turns, and each transcript is printed as soon as its "
         "turn ends, as a line, or with `--json` as one JSON object per line. A turn in which "
         "nothing was said is skipped; if the app is not running or quits, the listening waits "
         "for it to start again.",
         "Print the turn as JSON; with --follow, a line of JSON for each turn."},
        run, [](cli::Command& command, Listen& options) {
            command.option(
                "--silence", &options.silence, "seconds",
                "Trailing silence that ends the turn. Defaults to the app's auto-stop setting.");
            command
                .option("--timeout", &options.timeout, "seconds",
                        "Give up after this many seconds.")
                .defaultText = std::to_string(ControlAPI::Timeouts::listening);
            command.flag("--raw", options.raw,
                         "Skip AI post-processing even if the app has it on.");
            command.flag("--follow", options.follow,
                         "Keep listening, turn after turn, until interrupted.");
            command.option("--count", &options.count, "n",
                           "With --follow, stop after this many turns are printed.");
            command.validate([&options] {
                if (options.count && !options.follow)
                    throw UsageError(Wording::of(Named{"--count"}, " needs ", Named{"--follow"}));
                if (options.count && *options.count < 1)
                    throw UsageError(Wording::of(Named{"--count"}, " must be at least 1"));
                listenClientTimeout(options.timeout);
                // JSON has no infinity or NaN: such a value would go out as null.
                if (options.silence && !std::isfinite(*options.silence))
                    throw UsageError(
                        Wording::of(Named{"--silence"}, " must be a finite number of seconds"));
            });
        });
}

}  // namespace kestrova

#include "commands/listen.h"

#include <cmath>
#include <limits>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/text_output.h"

namespace kestrova {

std::int32_t listenClientTimeout(double timeoutSeconds) {
    constexpr double margin = ControlAPI::Timeouts::listenReplyMargin;
    constexpr double low = std::numeric_limits<std::int32_t>::min() - margin;
    constexpr double high = std::numeric_limits<std::int32_t>::max() - margin;
    const double whole = std::trunc(timeoutSeconds);
    if (!std::isfinite(whole) || whole < low || whole > high)
        throw UsageError("--timeout must be a finite number of seconds from " +
                         std::to_string(static_cast<std::int64_t>(low)) + " to " +
                         std::to_string(static_cast<std::int64_t>(high)));
    return static_cast<std::int32_t>(static_cast<std::int64_t>(whole) +
                                     ControlAPI::Timeouts::listenReplyMargin);
}

void run(const Listen& command, Context& context) {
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
         "the clipboard."},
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
            command.validate([&options] {
                listenClientTimeout(options.timeout);
                // JSON has no infinity or NaN: such a value would go out as null.
                if (options.silence && !std::isfinite(*options.silence))
                    throw UsageError("--silence must be a finite number of seconds");
            });
        });
}

}  // namespace kestrova

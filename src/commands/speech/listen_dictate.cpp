/*
 * Records a spoken turn for its transcript, or drives the app's own dictation. Each command is
 * registered with its options object, which the parser fills and the action then passes to
 * runListen or runDictate. Listening can take as long as the user asks, so its client timeout is
 * derived from the option, while dictation uses a fixed 120 seconds. Dictate actions travel as
 * strings, with rawValue supplying the words the parser accepts.
 */
#include "commands/speech/listen_dictate.h"

#include <cmath>
#include <limits>

#include "commands/speech/text_output.h"
#include "protocol/speech.h"

namespace kestrova {

std::string_view rawValue(DictateAction action) {
    switch (action) {
        case DictateAction::start:
            return "start";
        case DictateAction::stop:
            return "stop";
        case DictateAction::toggle:
            return "toggle";
        case DictateAction::cancel:
            return "cancel";
    }
    // Reached only by a value outside the four enumerators; it ensures that every path returns a
    // string.
    return "toggle";
}

std::int32_t listenClientTimeout(double timeoutSeconds) {
    // The limits are shifted down by 60 so that the sum below still fits 32 bits: the highest
    // accepted value is 2147483587, which gives 2147483647.
    constexpr double low = std::numeric_limits<std::int32_t>::min() - 60.0;
    constexpr double high = std::numeric_limits<std::int32_t>::max() - 60.0;
    const double whole = std::trunc(timeoutSeconds);
    // The finite test is needed for NaN, which would pass both range comparisons because they come
    // out false. It also has to precede the integer cast, which is undefined for such values.
    if (!std::isfinite(whole) || whole < low || whole > high)
        throw UsageError("--timeout must be a finite number of seconds from " +
                         std::to_string(static_cast<std::int64_t>(low)) + " to " +
                         std::to_string(static_cast<std::int64_t>(high)));
    // The fraction is dropped before the minute is added: 120 gives 180, and 2.9 gives 62. The sum
    // is formed in 64 bits and narrowed afterwards.
    return static_cast<std::int32_t>(static_cast<std::int64_t>(whole) + 60);
}

void runListen(const Listen& command, Context& context) {
    // Computed before the note, so a timeout out of range throws before the user is told that
    // listening has begun. The app gets the original value with its fraction; only the client's
    // wait uses the rounded one.
    const std::int32_t clientTimeout = listenClientTimeout(command.timeout);
    command.options.note(context, "Listening \u2014 stop speaking to finish (Ctrl-C to abort)...");
    auto reply = command.options.client(context, clientTimeout)
                     .call<ControlAPI::ControlListenResponse>(
                         "/control/listen", ControlAPI::ControlListenRequest{
                                                command.silence, command.timeout, command.raw});
    if (command.options.json) {
        printJSON(context, ControlAPI::encode(reply));
        return;
    }
    context.io.out(asOutputLine(reply.text));
}

void runDictate(const Dictate& command, Context& context) {
    auto reply =
        command.options.client(context, 120)
            .call<ControlAPI::ControlDictateResponse>(
                "/control/dictate", ControlAPI::ControlDictateRequest{command.action, command.raw});
    if (command.options.json) {
        printJSON(context, ControlAPI::encode(reply));
        return;
    }
    context.io.out(reply.statusMessage + "\n");
}

namespace {

void addListenCommand(cli::Command& root) {
    auto& command = root.subcommand(
        "listen", "Record one turn from the mic and print the transcript.",
        "Recording stops on its own after a pause, so it composes: `some-agent \"$(kestrova "
        "listen)\"`. The transcript goes to stdout and nowhere else \u2014 not the cursor, not the "
        "clipboard.");
    auto& options = command.make<Listen>();
    command.option("--silence", &options.silence, "seconds",
                   "Trailing silence that ends the turn. Defaults to the app's auto-stop setting.");
    command.option("--timeout", &options.timeout, "seconds", "Give up after this many seconds.")
        .defaultText = "120";
    command.flag("--raw", options.raw, "Skip AI post-processing even if the app has it on.");
    addGlobalOptions(command, options.options);
    command.validate([&options] {
        // Called only for its exception; the result is dropped here and worked out again in
        // runListen. This reports a bad timeout as a usage error during validation.
        listenClientTimeout(options.timeout);
        // JSON has no infinity or NaN: such a value would go out as null.
        if (options.silence && !std::isfinite(*options.silence))
            throw UsageError("--silence must be a finite number of seconds");
    });
    command.action([&options](Context& context) { runListen(options, context); });
}

void addDictateCommand(cli::Command& root) {
    auto& command = root.subcommand(
        "dictate", "Drive the app's normal dictation from the terminal.",
        "Same behaviour as pressing the hotkey: the transcript lands wherever the app is "
        "configured to put it \u2014 cursor, clipboard, or file. For a transcript on stdout "
        "instead, use `listen`.");
    auto& options = command.make<Dictate>();
    auto& action = command.argument("action", &options.action, "start, stop, toggle, or cancel.");
    // The accepted words come from the same table and function as the enum, so a new action has to
    // be added to both kDictateActions and rawValue to be accepted under its own name.
    for (DictateAction a : kDictateActions) action.choices.emplace_back(rawValue(a));
    command.flag("--raw", options.raw, "Skip AI post-processing for this dictation.");
    addGlobalOptions(command, options.options);
    command.action([&options](Context& context) { runDictate(options, context); });
}

}  // namespace

void addListenDictateCommands(cli::Command& root) {
    addListenCommand(root);
    addDictateCommand(root);
}

}  // namespace kestrova

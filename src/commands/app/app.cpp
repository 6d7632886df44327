/*
 * Brings the app up or down for the `app` command group and reports the state it ends in.
 * Launching and quitting follow one path: probe the socket, return early if the app is already as
 * wanted, otherwise act once and probe again between pauses until it is, or throw when the probes
 * run out. The resulting AppState is returned to the command handlers, which print it under
 * --json; without --json the progress lines are the output instead.
 */
#include "commands/app/app.h"

#include <filesystem>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "client/control_client.h"
#include "commands/status.h"
#include "protocol/control_api.h"
#include "protocol/endpoints.h"

namespace kestrova::AppCommand {

namespace {

constexpr std::int64_t kPollMicros = 500'000;
// The limits count pauses only, so time spent inside the probes comes on top.
constexpr int kLaunchProbes = 60;  // 30 seconds of pauses
constexpr int kQuitProbes = 20;    // 10 seconds of pauses

}  // namespace

std::optional<std::string> enclosingAppBundle(const Platform& platform, const FileSystem& files) {
    std::optional<std::string> executable = platform.executablePath();
    if (!executable) return std::nullopt;
    // When the links cannot be resolved, the path is checked as it was reported.
    std::filesystem::path path = files.resolveSymlinks(*executable).value_or(*executable);
    std::filesystem::path macOS = path.parent_path();
    std::filesystem::path contents = macOS.parent_path();
    std::filesystem::path bundle = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    // The layout alone would also match another app that carries this executable, so the bundle's
    // identifier has to agree too.
    std::optional<BundleInfo> info = platform.bundleInfo(bundle.string());
    if (!info || info->identifier != ControlAPI::appBundleID) return std::nullopt;
    return bundle.string();
}

bool isRunning(const ControlClient& client) {
    try {
        // The reply is dropped: getting past this call without an exception is the answer.
        client.httpResult(ControlAPI::Endpoints::status);
        return true;
    } catch (const ClientError& error) {
        // Another user's process on the socket is neither this user's app nor its absence:
        // starting one would not get the socket, and it is not to be asked to quit.
        if (error.kind == ClientError::Kind::WrongPeer) throw;
        return false;
    }
}

namespace {

AppState runningState(const ControlAPI::ControlStatusResponse& status) {
    return {true, status.appVersion, status.pid};
}

}  // namespace

AppState launchAndWait(const GlobalOptions& options, Context& context) {
    const ControlClient client = options.client(context);
    auto say = [&](const std::string& line) {
        if (!options.json) context.io.out(line + "\n");
    };
    if (isRunning(client)) {
        say("Kestrova is already running");
        // Only --json says more than that it runs.
        if (!options.json) return {true, std::nullopt, std::nullopt};
        // isRunning keeps nothing of its reply, so version and pid take a second request.
        return runningState(fetchStatus(client).record);
    }
    // Finding no bundle is not an error: the empty optional goes to the launcher along with the
    // identifier.
    std::optional<std::string> bundle = enclosingAppBundle(context.platform, context.files);
    if (context.platform.launchApp(bundle, ControlAPI::appBundleID) != 0)
        throw CLIError("Could not launch Kestrova \u2014 is the app installed?");

    bool up = false;
    // Probes before it pauses, so an app that answers at once costs no wait. If none answers, 60
    // probes and 60 pauses of 0.5 s pass before the throw below.
    for (int probe = 0; probe < kLaunchProbes && !up; ++probe) {
        up = isRunning(client);
        if (!up) context.clock.sleepMicros(kPollMicros);
    }
    if (!up) throw CLIError("App launched but the control socket never came up");

    const auto status = fetchStatus(client).record;
    say("Kestrova " + status.appVersion + " started \u2014 " + status.statusMessage);
    return runningState(status);
}

AppState quitAndWait(const GlobalOptions& options, Context& context) {
    const ControlClient client = options.client(context);
    auto say = [&](const std::string& line) {
        if (!options.json) context.io.out(line + "\n");
    };
    if (!isRunning(client)) {
        say("Kestrova is not running");
        // A default AppState means not running, with no version or pid.
        return {};
    }
    // Sent once; the loop below only watches for the socket to fall silent.
    client.body(ControlAPI::Endpoints::quit);

    for (int probe = 0; probe < kQuitProbes; ++probe) {
        if (!isRunning(client)) {
            say("Kestrova stopped");
            return {};
        }
        context.clock.sleepMicros(kPollMicros);
    }
    // The 10s in the text is 20 probes times 0.5 s, and has to change with those constants.
    throw CLIError("App did not exit within 10s");
}

namespace {

void printState(const GlobalOptions& options, Context& context, const AppState& state) {
    if (options.json) printJSON(context, state);
}

}  // namespace

void run(const Start& command, Context& context) {
    printState(command.options, context, launchAndWait(command.options, context));
}

void run(const Stop& command, Context& context) {
    printState(command.options, context, quitAndWait(command.options, context));
}

void run(const Restart& command, Context& context) {
    // The state returned here is dropped, as only the final one is printed. If quitting throws,
    // the launch is not reached; if nothing was running, this returns at once and restart acts as
    // start.
    quitAndWait(command.options, context);
    printState(command.options, context, launchAndWait(command.options, context));
}

void addAppCommands(cli::Command& root) {
    root.subcommand("app", "Launch or quit the Kestrova app.", [](cli::Command& group) {
        // `run` names a set of overloads; the command type given to addLeaf selects the matching
        // one.
        cli::addLeaf<Start>(group, {"start", "Launch the app in the background."}, run);
        cli::addLeaf<Stop>(group, {"stop", "Quit the app."}, run);
        cli::addLeaf<Restart>(group, {"restart", "Quit and relaunch the app."}, run);
    });
}

}  // namespace kestrova::AppCommand

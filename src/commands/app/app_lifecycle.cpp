/*
 * Launches, quits and restarts the app, and registers the subcommands that do so. The socket path
 * is worked out from the options once per operation, and each request then goes through a
 * ControlClient built for it. Both operations probe first and return early when there is nothing
 * to do; otherwise they act once and poll until the socket's answer changes or the probes run out,
 * which throws. Progress is written straight to the context's output and nothing is returned.
 */
#include "commands/app/app_lifecycle.h"

#include <filesystem>

#include "commands/app/status.h"
#include "protocol/control_api.h"

namespace kestrova::AppCommand {

namespace {

constexpr std::int64_t kPollMicros = 500'000;
constexpr int kLaunchProbes = 60;  // 30 seconds of pauses
// Together with the pause length this gives the 10s named in quitAndWait's error, so they change
// together.
constexpr int kQuitProbes = 20;    // 10 seconds of pauses

}  // namespace

std::optional<std::string> enclosingAppBundle(const Platform& platform) {
    std::optional<std::string> executable = platform.executablePath();
    if (!executable) return std::nullopt;
    std::filesystem::path path = platform.resolveSymlinks(*executable).value_or(*executable);
    // Walks up three levels: /Applications/X.app/Contents/MacOS/tool gives MacOS, then Contents,
    // then X.app.
    std::filesystem::path macOS = path.parent_path();
    std::filesystem::path contents = macOS.parent_path();
    std::filesystem::path bundle = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app")
        return std::nullopt;
    std::optional<BundleInfo> info = platform.bundleInfo(bundle.string());
    if (!info || info->identifier != ControlAPI::appBundleID) return std::nullopt;
    return bundle.string();
}

bool isRunning(const std::string& socketPath) {
    try {
        // The status code is not looked at, so a reply of 500 still counts as running.
        ControlClient(socketPath, kRequestTimeoutSeconds)
            .request("GET", "/control/status", std::nullopt);
        return true;
    } catch (const CLIError&) {
        // Any CLIError counts as not running, whatever its cause; other exception types pass
        // through.
        return false;
    }
}

void launchAndWait(const GlobalOptions& options, Context& context) {
    const std::string socketPath = options.socketPathInEffect(context);
    if (isRunning(socketPath)) {
        context.io.out("Kestrova is already running\n");
        return;
    }
    std::optional<std::string> bundle = enclosingAppBundle(context.platform);
    // Zero means only that the launch was accepted; whether the app is up is settled by the
    // polling below.
    if (context.platform.launchApp(bundle, ControlAPI::appBundleID) != 0)
        throw CLIError("Could not launch Kestrova \u2014 is the app installed?");

    bool up = false;
    for (int probe = 0; probe < kLaunchProbes && !up; ++probe) {
        up = isRunning(socketPath);
        // Skipped once the app has answered, so success adds no last pause.
        if (!up) context.clock.sleepMicros(kPollMicros);
    }
    if (!up) throw CLIError("App launched but the control socket never came up");

    FetchedStatus fetched = fetchStatus(ControlClient(socketPath, kRequestTimeoutSeconds));
    context.io.out("Kestrova " + fetched.status.appVersion + " started \u2014 " +
                   fetched.status.statusMessage + "\n");
}

void quitAndWait(const GlobalOptions& options, Context& context) {
    const std::string socketPath = options.socketPathInEffect(context);
    if (!isRunning(socketPath)) {
        context.io.out("Kestrova is not running\n");
        return;
    }
    HTTPResult reply = ControlClient(socketPath, kRequestTimeoutSeconds)
                           .request("POST", "/control/quit", std::nullopt);
    // Throwing here keeps a refused quit from being polled for the full 10 seconds.
    if (reply.statusCode != 200) throw reply.asError();

    // The first probe follows the quit request directly, so an app that is gone by then is
    // reported without a pause.
    for (int probe = 0; probe < kQuitProbes; ++probe) {
        if (!isRunning(socketPath)) {
            context.io.out("Kestrova stopped\n");
            return;
        }
        context.clock.sleepMicros(kPollMicros);
    }
    throw CLIError("App did not exit within 10s");
}

void addAppCommands(cli::Command& root) {
    auto& group = root.subcommand("app", "Launch or quit the Kestrova app.");

    auto& start = group.subcommand("start", "Launch the app in the background.");
    auto& startOptions = start.make<Start>();
    addGlobalOptions(start, startOptions.options);
    // The action captures the options by reference and can run after this function has returned,
    // so it must refer to the object from `make`, not to a local copy.
    start.action(
        [&startOptions](Context& context) { launchAndWait(startOptions.options, context); });

    auto& stop = group.subcommand("stop", "Quit the app.");
    auto& stopOptions = stop.make<Stop>();
    addGlobalOptions(stop, stopOptions.options);
    stop.action([&stopOptions](Context& context) { quitAndWait(stopOptions.options, context); });

    auto& restart = group.subcommand("restart", "Quit and relaunch the app.");
    auto& restartOptions = restart.make<Restart>();
    addGlobalOptions(restart, restartOptions.options);
    restart.action([&restartOptions](Context& context) {
        // Waits until the old app has stopped answering; otherwise the launch would find it still
        // running and return without starting anything. An exception here skips the launch.
        quitAndWait(restartOptions.options, context);
        launchAndWait(restartOptions.options, context);
    });
}

}  // namespace kestrova::AppCommand

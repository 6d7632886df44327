// `kestrova app start|stop|restart`: the app is running exactly when its control socket
// answers. Starting goes through the platform's launcher, stopping through the control
// protocol; both then poll the socket until it answers or falls silent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"

namespace kestrova::AppCommand {

struct Start {
    GlobalOptions options;
};
struct Stop {
    GlobalOptions options;
};
struct Restart {
    GlobalOptions options;
};

// The Kestrova.app directory that holds this executable (links resolved), when the layout
// is .app/Contents/MacOS exactly and the bundle's identifier is the app's.
std::optional<std::string> enclosingAppBundle(const Platform& platform, const FileSystem& files);

// Any HTTP reply on the status endpoint, whatever its status, means the app is running.
// A socket served by another user fails with the client's refusal to talk to it.
bool isRunning(const ControlClient& client);

// The app's state after start, stop or restart, as --json prints it.
struct AppState {
    bool running = false;
    std::optional<std::string> version;
    std::optional<std::int32_t> pid;
    bool operator==(const AppState&) const = default;
};
template <class F>
void describe(F& f, AppState& r) {
    f("running", r.running);
    f("version", r.version);
    f("pid", r.pid);
}

// Each prints its lines unless --json, and returns the state it leaves the app in.
AppState launchAndWait(const GlobalOptions& options, Context& context);
AppState quitAndWait(const GlobalOptions& options, Context& context);

void run(const Start& command, Context& context);
void run(const Stop& command, Context& context);
void run(const Restart& command, Context& context);

void addAppCommands(cli::Command& root);

}  // namespace kestrova::AppCommand

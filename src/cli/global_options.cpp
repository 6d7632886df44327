#include "cli/global_options.h"

#include "protocol/control_api.h"

namespace kestrova {

void GlobalOptions::note(Context& context, std::string_view message) const {
    if (quiet) return;
    std::string line(message);
    line.push_back('\n');
    context.io.err(line);
}

std::string GlobalOptions::socketPathInEffect(const Context& context) const {
    if (socketPath) return *socketPath;
    // Lets a whole script, or a shell, talk to another app (the simulated one) unchanged.
    if (auto fromEnvironment = context.platform.environmentVariable(kSocketVariable);
        fromEnvironment && !fromEnvironment->empty())
        return *fromEnvironment;
    return ControlAPI::defaultSocketPath(context.platform.applicationSupportDirectory());
}

ControlClient GlobalOptions::client(const Context& context) const {
    return ControlClient(socketPathInEffect(context), context.clock, context.platform.userID(),
                         ControlAPI::Timeouts::ordinary, context.abandon);
}

void addGlobalOptions(cli::Command& command, GlobalOptions& options) {
    command.flag("--json", options.json, "Print the raw JSON response.");
    command.flag("-q,--quiet", options.quiet, "Suppress progress notes on stderr.");
    auto& socket = command.option(kSocketOption, &options.socketPath, "path",
                                  "Path to the app's control socket.");
    socket.defaultText = "$" + std::string(kSocketVariable) + " when set, else the app's own";
    socket.completion = cli::ValueCompletion::File;
}

}  // namespace kestrova

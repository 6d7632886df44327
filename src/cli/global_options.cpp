#include "cli/global_options.h"

#include "protocol/control_api.h"

namespace kestrova {

void GlobalOptions::note(Context& context, std::string_view message) const {
    if (quiet) return;
    std::string line(message);
    line.push_back('\n');
    context.io.err(line);
}

SocketSource GlobalOptions::socketSource(const Context& context) const {
    if (socketPath) return SocketSource::Option;
    // Lets a whole script, or a shell, talk to another app (the simulated one) unchanged.
    const auto fromEnvironment = context.platform.environmentVariable(kSocketVariable);
    return fromEnvironment && !fromEnvironment->empty() ? SocketSource::Environment
                                                        : SocketSource::Default;
}

std::string GlobalOptions::socketPathInEffect(const Context& context) const {
    switch (socketSource(context)) {
        case SocketSource::Option:
            return *socketPath;
        case SocketSource::Environment:
            return *context.platform.environmentVariable(kSocketVariable);
        case SocketSource::Default:
            break;
    }
    return ControlAPI::defaultSocketPath(context.platform.applicationSupportDirectory());
}

ControlClient GlobalOptions::client(const Context& context) const {
    return ControlClient(socketPathInEffect(context), context.clock, context.platform.userID(),
                         ControlAPI::Timeouts::ordinary, abandon);
}

void addGlobalOptions(cli::Command& command, GlobalOptions& options, std::string_view jsonHelp) {
    command.setSharedOptions(options);
    command.flag("--json", options.json, std::string(jsonHelp));
    command.flag("-q,--quiet", options.quiet, "Suppress progress notes on stderr.");
    auto& socket = command.option(kSocketOption, &options.socketPath, "path",
                                  "Path to the app's control socket.");
    socket.defaultText = "$" + std::string(kSocketVariable) + " when set, else the app's own";
    socket.completion = cli::ValueCompletion::File;
}

}  // namespace kestrova

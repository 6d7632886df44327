#include <cstdlib>

#include "cli/run.h"
#include "commands/commands.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"
#include "platform/system_context.h"

int main(int argc, char** argv) {
    kestrova::reportOutOfMemoryOnTerminate();
    // Everything below lives until the process ends, so it is left to the system then:
    // taking the tree and the rest apart one piece at a time would only cost time. run()
    // has sent all output by the time it returns.
    auto* streams = new kestrova::SystemStreams;
    auto* clock = new kestrova::SystemClock;
    auto* platform = new kestrova::SystemPlatform;
    auto* files = new kestrova::SystemFileSystem;
    auto* stops = new kestrova::SystemStopRequests;
    auto* context = new kestrova::Context{*streams, *clock, *platform, *files, *stops};
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (auto status = kestrova::runWithoutTree(args, *context)) std::_Exit(*status);
    auto* root = kestrova::makeRootCommand(args).release();
    const int status = kestrova::run(*root, args, *context);
    // A watch that a stop signal ended ends by that signal, now that its output is out.
    if (const int signal = context->stops.requested()) kestrova::platform::endBySignal(signal);
    std::_Exit(status);
}

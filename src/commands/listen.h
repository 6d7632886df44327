// `kestrova listen`: records one spoken turn through the app and prints its transcript.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/command.h"
#include "cli/global_options.h"
#include "protocol/endpoints.h"

namespace kestrova {

struct Listen {
    std::optional<double> silence;
    double timeout = ControlAPI::Timeouts::listening;
    bool raw = false;
    bool follow = false;                // turn after turn, until stopped
    std::optional<std::int64_t> count;  // with follow: end after this many turns printed
    GlobalOptions options;
};

// The client waits a minute longer than the app is asked to: the whole seconds of
// `timeoutSeconds` plus the reply margin. Throws UsageError when that is not a finite
// 32-bit count.
std::int32_t listenClientTimeout(double timeoutSeconds);

void run(const Listen& command, Context& context);
void addListenCommand(cli::Command& root);

}  // namespace kestrova

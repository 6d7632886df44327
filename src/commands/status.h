// `kestrova status`: the app's overall state as a short block of aligned lines.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command.h"
#include "cli/global_options.h"
#include "client/control_client.h"
#include "protocol/status.h"

namespace kestrova {

struct Status {
    GlobalOptions options;
};

// The status endpoint's reply, with its body when `keepBody`; "Could not decode status
// response" when it does not decode.
Reply<ControlAPI::ControlStatusResponse> fetchStatus(const ControlClient& client,
                                                     bool keepBody = false);

// "42s", "1m", "25h 1m".
std::string formatUptime(std::int64_t seconds);

// "running on localhost:10787", "enabled but not running", "stopped".
std::string serverStateLine(const ControlAPI::ControlStatusResponse::ServerState& server);

// The block printed by `kestrova status`, each line ending in a line feed, written piece
// by piece, so the app's texts go out without being copied.
void printStatusBlock(Context& context, const ControlAPI::ControlStatusResponse& status);

void run(const Status& command, Context& context);
void addStatusCommand(cli::Command& root);

}  // namespace kestrova

// `kestrova mcp`: a Model Context Protocol server on standard input and output, in both of
// the protocol's eras (eras.h). Lines come in and go out through the framing (framing.h);
// each request goes to its method's handler by one table, and a handler answers a result
// or an error as a value. Tool calls run on a fixed number of workers, the rest waiting
// their turn in order; `ping`, cancellations and lists are answered at once by the loop.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "cli/command.h"
#include "commands/mcp/eras.h"
#include "commands/mcp/framing.h"
#include "platform/context.h"

namespace kestrova::Mcp {

// How many tool calls run at once; a call past them waits for one to end. Each running
// call holds at most one reply of the app (256 MiB at the most, a transcript), so this
// bounds the server's memory and threads.
inline constexpr std::size_t kCallsAtOnce = 8;

// The options of `kestrova mcp`, and the settings of its server.
struct Serve {
    std::optional<std::string> socketPath;
    // Between progress notifications while a call lasts, so a host that resets its time-out
    // on progress keeps waiting for a long turn.
    std::chrono::milliseconds progressPeriod = std::chrono::seconds(3);
    std::size_t callsAtOnce = kCallsAtOnce;
};

// Serves until standard input ends; then lets the calls in flight finish and writes their
// results (a listen turn is stopped, since nobody is left to answer it), and returns.
// Throws OutputError when standard output refused what was written.
void run(const Serve& settings, Context& context);
void addMcpCommand(cli::Command& root);

}  // namespace kestrova::Mcp

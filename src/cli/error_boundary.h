// Where a failure becomes what the user sees: one "error: " line on standard error and
// an exit status.
#pragma once

#include <functional>

#include "cli/cli_error.h"
#include "platform/context.h"

namespace kestrova {

// Runs a command's work; a CLIError or ClientError becomes "error: " + message on
// standard error and its exit status, running out of memory "error: Out of memory", and
// a standard output that refuses what is written "error: Could not write the output: "
// and the system's reason (exit status 1 for both), a run a stop signal ended 128 + the
// signal's number, as a shell shows it. Returns the exit status (0 when the work returned).
int runReportingErrors(Context& context, const std::function<void()>& work);

// The last of a run: sends what is still buffered for standard output. Returns `status`,
// or 1 when standard output refused the output of a run that had succeeded.
int finishOutput(Context& context, int status);

// How the two failures that can strike anywhere are reported; each returns exit status 1.
// A closed pipe is reported by nothing but the status: its reader wanted no more.
int reportedOutputError(Context& context, const OutputError& error);
int reportedOutOfMemory(Context& context);

}  // namespace kestrova

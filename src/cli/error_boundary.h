// Where a failure becomes what the user sees: one "error: " line on standard error and
// an exit status.
#pragma once

#include <functional>

#include "cli/cli_error.h"
#include "client/client_error.h"
#include "platform/context.h"

namespace kestrova {

// A failure of the client as the command line reports it: the app not running is exit
// status 2 with the hint to start it, a 403 refusal is 3, anything else 1.
CLIError reported(const ClientError& error);

// Runs a command's work; a CLIError or ClientError becomes "error: " + message on
// standard error and its exit status. Returns the exit status (0 when the work returned).
int runReportingErrors(Context& context, const std::function<void()>& work);

}  // namespace kestrova

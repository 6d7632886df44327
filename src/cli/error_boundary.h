// Where a failure becomes what the user sees: one "error: " line on standard error and
// an exit status. A front end of its own (a tool call) takes the failure as a value and
// words it its own way.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_error.h"
#include "platform/context.h"

namespace kestrova {

// How a run's work failed, before anything of it is printed.
struct Failure {
    enum class Kind {
        Error,        // a CLIError, or a ClientError as cliErrorFor words it
        Usage,        // a UsageError the work found: words wrong only by what they name
        Output,       // standard output refused what was written; `error` says why
        Input,        // standard input could not be read; `error` says why
        OutOfMemory,  // nothing else is known: there may be no memory for more
        Stopped,      // a stop asked for ended the run at a safe point
    };
    Kind kind = Kind::Error;
    std::int32_t status = 1;  // the exit status
    Wording wording;          // the message, without its repair and details
    std::optional<Repair> repair;
    std::vector<std::string> details;  // lines that go with the message
    int error = 0;                     // the system's error number, for Output and Input
    int signal = 0;                    // the signal the stop stands for, for Stopped
};

// Runs a command's work. Returns nullopt when it returned, else how it failed; prints
// nothing either way.
std::optional<Failure> runCatchingFailure(const std::function<void()>& work);

// Says a failure as the command line does: "error: " + the message on standard error
// (after what the command printed before failing), nothing for a run a stop ended or a
// closed pipe; returns its exit status. A Usage failure is the caller's to show, with the
// command's usage; here it is said as any other.
int reportFailure(Context& context, const Failure& failure);

// Runs a command's work; a CLIError or ClientError becomes "error: " + message on
// standard error and its exit status, running out of memory "error: Out of memory", and
// a standard output that refuses what is written "error: Could not write the output: "
// and the system's reason (exit status 1 for both), a run a stop signal ended 128 + the
// signal's number, as a shell shows it. Returns the exit status (0 when the work returned).
// A UsageError goes on to the caller, which shows it with the command's usage.
int runReportingErrors(Context& context, const std::function<void()>& work);

// The last of a run: sends what is still buffered for standard output. Returns `status`,
// or 1 when standard output refused the output of a run that had succeeded.
int finishOutput(Context& context, int status);

// How the two failures that can strike anywhere are reported; each returns exit status 1.
// A closed pipe is reported by nothing but the status: its reader wanted no more.
int reportedOutputError(Context& context, const OutputError& error);
int reportedOutOfMemory(Context& context);

}  // namespace kestrova

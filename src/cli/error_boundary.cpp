#include "cli/error_boundary.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace kestrova {

namespace {

// Written without building a string, since there may be no memory for one.
constexpr std::string_view kOutOfMemory = "error: Out of memory\n";

int report(Context& context, const CLIError& error) {
    // Whatever the command printed before failing still goes out first, if it can.
    try {
        context.io.flush();
    } catch (const OutputError&) {
        // The failure being reported says more than the lost output.
    }
    context.io.err("error: " + error.message + "\n");
    return error.exitCode;
}

// Taking what came before a failed read for the whole input would lose the rest unseen.
int reportedInputError(Context& context, const InputError& error) {
    context.io.err(std::string("error: Could not read standard input: ") +
                   std::strerror(error.error) + "\n");
    return ExitCode::failure;
}

}  // namespace

int reportedOutputError(Context& context, const OutputError& error) {
    // A reader that went away (a closed pipe, when SIGPIPE is ignored) wanted no more.
    if (error.error == EPIPE) return ExitCode::failure;
    context.io.err(std::string("error: Could not write the output: ") + std::strerror(error.error) +
                   "\n");
    return ExitCode::failure;
}

int reportedOutOfMemory(Context& context) {
    context.io.err(kOutOfMemory);
    return ExitCode::failure;
}

int runReportingErrors(Context& context, const std::function<void()>& work) {
    try {
        work();
        return ExitCode::success;
    } catch (const CLIError& error) {
        return report(context, error);
    } catch (const ClientError& error) {
        return report(context, cliErrorFor(error));
    } catch (const OutputError& error) {
        return reportedOutputError(context, error);
    } catch (const InputError& error) {
        return reportedInputError(context, error);
    } catch (const std::bad_alloc&) {
        return reportedOutOfMemory(context);
    } catch (const StoppedBySignal& stopped) {
        // Said already; the status is the one a shell shows for a process the signal ended.
        return 128 + stopped.signal;
    }
}

int finishOutput(Context& context, int status) {
    try {
        context.io.flush();
    } catch (const OutputError& error) {
        const int failed = reportedOutputError(context, error);
        return status == ExitCode::success ? failed : status;
    }
    return status;
}

}  // namespace kestrova

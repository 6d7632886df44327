#include "cli/error_boundary.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace kestrova {

namespace {

// Written without building a string, since there may be no memory for one.
constexpr std::string_view kOutOfMemory = "error: Out of memory\n";

Failure failureOf(CLIError error) {
    Failure failure;
    failure.status = error.exitCode;
    failure.wording = std::move(error.wording);
    failure.repair = std::move(error.repair);
    failure.details = std::move(error.details);
    return failure;
}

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
int reportedInputError(Context& context, int error) {
    context.io.err(std::string("error: Could not read standard input: ") + std::strerror(error) +
                   "\n");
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

std::optional<Failure> runCatchingFailure(const std::function<void()>& work) {
    Failure failure;
    try {
        work();
        return std::nullopt;
    } catch (const CLIError& error) {
        return failureOf(error);
    } catch (const ClientError& error) {
        return failureOf(cliErrorFor(error));
    } catch (const UsageError& error) {
        failure.kind = Failure::Kind::Usage;
        failure.status = ExitCode::usage;
        failure.wording = error.wording;
    } catch (const OutputError& error) {
        failure.kind = Failure::Kind::Output;
        failure.error = error.error;
    } catch (const InputError& error) {
        failure.kind = Failure::Kind::Input;
        failure.error = error.error;
    } catch (const std::bad_alloc&) {
        failure.kind = Failure::Kind::OutOfMemory;
    } catch (const StoppedBySignal& stopped) {
        // The status is the one a shell shows for a process the signal ended.
        failure.kind = Failure::Kind::Stopped;
        failure.signal = stopped.signal;
        failure.status = 128 + stopped.signal;
    }
    return failure;
}

int reportFailure(Context& context, const Failure& failure) {
    switch (failure.kind) {
        case Failure::Kind::Error:
        case Failure::Kind::Usage:
            return report(context, CLIError(failure.wording, failure.repair, failure.details,
                                            failure.status));
        case Failure::Kind::Output:
            return reportedOutputError(context, OutputError(failure.error));
        case Failure::Kind::Input:
            return reportedInputError(context, failure.error);
        case Failure::Kind::OutOfMemory:
            return reportedOutOfMemory(context);
        case Failure::Kind::Stopped:
            break;  // said already
    }
    return failure.status;
}

int runReportingErrors(Context& context, const std::function<void()>& work) {
    const std::optional<Failure> failure = runCatchingFailure(work);
    if (!failure) return ExitCode::success;
    if (failure->kind == Failure::Kind::Usage) throw UsageError(failure->wording);
    return reportFailure(context, *failure);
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

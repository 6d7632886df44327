#include "cli/error_boundary.h"

namespace kestrova {

CLIError reported(const ClientError& error) {
    switch (error.kind) {
        case ClientError::Kind::NotRunning:
            return CLIError("Kestrova is not running (" + error.message +
                                "). Start it with: kestrova app start",
                            ExitCode::notRunning);
        case ClientError::Kind::Refused:
            return CLIError(error.message,
                            error.httpStatus == 403 ? ExitCode::forbidden : ExitCode::failure);
        case ClientError::Kind::Transport:
        case ClientError::Kind::Malformed:
        case ClientError::Kind::Undecodable:
        case ClientError::Kind::File:
            break;
    }
    return CLIError(error.message);
}

int runReportingErrors(Context& context, const std::function<void()>& work) {
    auto report = [&context](const CLIError& error) {
        // Whatever the command printed before failing still goes out first.
        context.io.flush();
        context.io.err("error: " + error.message + "\n");
        return error.exitCode;
    };
    try {
        work();
        return ExitCode::success;
    } catch (const CLIError& error) {
        return report(error);
    } catch (const ClientError& error) {
        return report(reported(error));
    }
}

}  // namespace kestrova

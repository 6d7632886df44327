#include "cli/cli_error.h"

namespace kestrova {

CLIError cliErrorFor(const ClientError& error) {
    switch (error.kind) {
        case ClientError::Kind::NotRunning:
            return CLIError("Kestrova is not running (" + error.message +
                                "). Start it with: kestrova app start",
                            ExitCode::notRunning);
        case ClientError::Kind::Quit:
            return CLIError(error.message, ExitCode::notRunning);
        case ClientError::Kind::Refused:
            return CLIError(error.message,
                            error.httpStatus == 403 ? ExitCode::forbidden : ExitCode::failure);
        case ClientError::Kind::Transport:
        case ClientError::Kind::Malformed:
        case ClientError::Kind::TooLarge:
        case ClientError::Kind::WrongPeer:
        case ClientError::Kind::Undecodable:
        case ClientError::Kind::File:
            break;
    }
    return CLIError(error.message);
}

}  // namespace kestrova

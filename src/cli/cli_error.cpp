#include "cli/cli_error.h"

namespace kestrova {

std::string Wording::text() const {
    std::string out;
    for (const Part& part : parts_) out += part.text;
    return out;
}

std::string Wording::text(const NameOf& nameOf) const {
    std::string out;
    for (const Part& part : parts_) out += part.parameter ? nameOf(part.text) : part.text;
    return out;
}

namespace {

std::string commandLineText(const Wording& wording, const std::optional<Repair>& repair,
                            const std::vector<std::string>& details) {
    std::string text = wording.text();
    if (repair && !repair->action.empty()) {
        std::string action = repair->action;
        if (action.front() >= 'a' && action.front() <= 'z') action.front() -= 'a' - 'A';
        text += ". " + action + " with: " + repair->command;
    }
    for (const std::string& line : details) text += "\n  " + line;
    return text;
}

}  // namespace

CLIError::CLIError(Wording wording_, std::optional<Repair> repair_,
                   std::vector<std::string> details_, std::int32_t exitCode_)
    : message(commandLineText(wording_, repair_, details_)),
      exitCode(exitCode_),
      wording(std::move(wording_)),
      repair(std::move(repair_)),
      details(std::move(details_)) {}

CLIError cliErrorFor(const ClientError& error) {
    switch (error.kind) {
        case ClientError::Kind::NotRunning:
            return CLIError("Kestrova is not running (" + error.message + ")",
                            Repair{"start it", "kestrova app start"}, {}, ExitCode::notRunning);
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

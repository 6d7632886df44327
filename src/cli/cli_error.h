// The program's one error value: the text shown after "error: " and the exit status.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "client/client_error.h"

namespace kestrova {

namespace ExitCode {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t failure = 1;
inline constexpr std::int32_t notRunning = 2;
inline constexpr std::int32_t forbidden = 3;
inline constexpr std::int32_t usage = 64;
}  // namespace ExitCode

struct CLIError : std::exception {
    std::string message;
    std::int32_t exitCode = ExitCode::failure;

    CLIError(std::string message_, std::int32_t exitCode_ = ExitCode::failure)
        : message(std::move(message_)), exitCode(exitCode_) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// A usage or validation failure found by a command after parsing but before any work;
// reported like the parser's own usage errors ("Error: ", the usage, exit status 64).
struct UsageError : std::exception {
    std::string message;
    explicit UsageError(std::string message_) : message(std::move(message_)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// A failure of the client as the command line words it: the app not running is exit
// status 2 with the hint to start it, a 403 refusal is 3, anything else 1.
CLIError cliErrorFor(const ClientError& error);

}  // namespace kestrova

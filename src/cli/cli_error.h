// The program's one error value: the text shown after "error: " and the exit status.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client_error.h"

namespace kestrova {

namespace ExitCode {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t failure = 1;
inline constexpr std::int32_t notRunning = 2;
inline constexpr std::int32_t forbidden = 3;
inline constexpr std::int32_t usage = 64;
}  // namespace ExitCode

// A parameter of the command a message speaks of, by the name typed for it: "--timeout",
// or a positional argument's name.
struct Named {
    std::string parameter;
};

// The words of a message, with each parameter it names kept apart, so a command line shows
// the name as typed ("--clean only applies to --format text") and a tool call the argument
// that fills it ("clean only applies to format text").
class Wording {
public:
    // How a front end names a parameter.
    using NameOf = std::function<std::string(const std::string& parameter)>;

    Wording() = default;
    Wording(std::string text) { add(std::move(text)); }  // NOLINT: plain words are a wording
    Wording(const char* text) : Wording(std::string(text)) {}
    template <class... Parts>
    static Wording of(Parts&&... parts) {
        Wording wording;
        (wording.add(std::forward<Parts>(parts)), ...);
        return wording;
    }

    // As the command line says it.
    std::string text() const;
    // With each parameter named by `nameOf`.
    std::string text(const NameOf& nameOf) const;

private:
    void add(std::string text) { parts_.push_back({std::move(text), false}); }
    void add(const char* text) { add(std::string(text)); }
    void add(Named named) { parts_.push_back({std::move(named.parameter), true}); }

    struct Part {
        std::string text;
        bool parameter;
    };
    std::vector<Part> parts_;
};

// What the user can do about a failure: `action` ("start it") by running `command`
// ("kestrova app start"). The command line shows "Start it with: kestrova app start".
struct Repair {
    std::string action;
    std::string command;
};

struct CLIError : std::exception {
    // The whole text shown after "error: ": the wording, the repair, the detail lines.
    std::string message;
    std::int32_t exitCode = ExitCode::failure;
    // The same in parts, for a front end that words them its own way.
    Wording wording;
    std::optional<Repair> repair;
    std::vector<std::string> details;  // each shown on a line of its own, indented by two

    CLIError(std::string message_, std::int32_t exitCode_ = ExitCode::failure)
        : message(message_), exitCode(exitCode_), wording(std::move(message_)) {}
    CLIError(Wording wording_, std::optional<Repair> repair_, std::vector<std::string> details_,
             std::int32_t exitCode_ = ExitCode::failure);
    const char* what() const noexcept override { return message.c_str(); }
};

// A usage or validation failure found by a command after parsing but before any work;
// reported like the parser's own usage errors ("Error: ", the usage, exit status 64).
struct UsageError : std::exception {
    std::string message;  // as the command line says it
    Wording wording;
    explicit UsageError(Wording wording_)
        : message(wording_.text()), wording(std::move(wording_)) {}
    explicit UsageError(std::string message_) : UsageError(Wording(std::move(message_))) {}
    explicit UsageError(const char* message_) : UsageError(Wording(message_)) {}
    const char* what() const noexcept override { return message.c_str(); }
};

// A failure of the client as the command line words it: the app not running is exit
// status 2 with the hint to start it, a 403 refusal is 3, anything else 1.
CLIError cliErrorFor(const ClientError& error);

}  // namespace kestrova

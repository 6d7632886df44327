// What can go wrong in a talk with the app, in the client's own terms. The client knows
// nothing of exit statuses or of how the command line words a failure; the error boundary
// above it decides both from the kind.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace kestrova {

struct ClientError : std::exception {
    enum class Kind {
        NotRunning,   // nothing answers on the control socket; `message` names the socket
        Quit,         // the app hung up before it answered, and its socket is gone with it
        Transport,    // the socket failed: it could not be made, a write or a read failed
        Malformed,    // the reply is not HTTP as the app speaks it, or ended before its end
        TooLarge,     // the reply passed a limit of what the client keeps
        WrongPeer,    // the socket is served by a process of another user; nothing was sent
        Undecodable,  // an accepted reply does not hold the record asked for
        Refused,      // the app answered with a status the request does not accept
        File,         // the file to upload could not be read
    };

    Kind kind;
    // The failure in plain words: "Failed to send request", the app's own message for a
    // refusal. For NotRunning it is "no control socket at " + the path.
    std::string message;
    // The reply's status, for a refusal.
    std::optional<std::int64_t> httpStatus;

    ClientError(Kind kind_, std::string message_,
                std::optional<std::int64_t> httpStatus_ = std::nullopt)
        : kind(kind_), message(std::move(message_)), httpStatus(httpStatus_) {}
    const char* what() const noexcept override { return message.c_str(); }
};

}  // namespace kestrova

// The control protocol the tool shares with the app: constants, the socket location,
// the key convention and the two envelopes any endpoint may answer with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/record.h"

namespace kestrova::ControlAPI {

inline constexpr std::int64_t defaultTCPPort = 10787;
inline constexpr std::string_view appBundleID = "com.kestrova.app";
inline constexpr std::string_view appleIntelligenceModelId = "apple-intelligence";

// "<applicationSupportDirectory>/Kestrova/control.sock", as a plain file-system path.
std::string defaultSocketPath(std::string_view applicationSupportDirectory);

// The plain acknowledgement.
struct ControlOKResponse {
    bool ok = false;
    bool operator==(const ControlOKResponse&) const = default;
};
template <class F>
void describe(F& f, ControlOKResponse& r) {
    f("ok", r.ok);
}

// The body the app sends with an unsuccessful status.
struct ControlErrorEnvelope {
    struct Detail {
        std::string message;
        std::optional<std::string> type;
        std::optional<std::string> code;
        bool operator==(const Detail&) const = default;
    };
    Detail error;
    bool operator==(const ControlErrorEnvelope&) const = default;
};
template <class F>
void describe(F& f, ControlErrorEnvelope::Detail& r) {
    f("message", r.message);
    f("type", r.type);
    f("code", r.code);
}
template <class F>
void describe(F& f, ControlErrorEnvelope& r) {
    f("error", r.error);
}

}  // namespace kestrova::ControlAPI

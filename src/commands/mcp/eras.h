// The two eras of the Model Context Protocol this server speaks, chosen per request. A
// request whose `_meta` names a modern revision (2026-07-28) is served statelessly by that
// revision: its `_meta` carries the client's capabilities, its result a `resultType` and
// the server's identity. Any other request is served by the legacy revisions, which an
// `initialize` handshake picks (2025-11-25 back to 2024-11-05).
#pragma once

#include <string_view>
#include <variant>

#include "commands/mcp/framing.h"

namespace kestrova::Mcp {

enum class Era { legacy, modern };

// Newest first.
inline constexpr std::string_view kModernVersions[] = {"2026-07-28"};
inline constexpr std::string_view kLegacyVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                       "2024-11-05"};

// The reserved keys of a request's and a result's `_meta`.
inline constexpr const char* kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";
inline constexpr const char* kClientCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
inline constexpr const char* kServerInfoKey = "io.modelcontextprotocol/serverInfo";
inline constexpr const char* kSubscriptionIdKey = "io.modelcontextprotocol/subscriptionId";

// What a model is told of these tools, beside their descriptions.
extern const char* const kInstructions;

// The era `params` (a request's, or a notification's) asks for, or the error it gets: an
// unknown revision, a modern request without the client's capabilities, a `_meta` or a
// progress token of the wrong type.
std::variant<Era, RpcError> eraOf(const Json& params);

// Every version this server speaks, newest first.
Json supportedVersions();

// The result of `initialize` for a client that asks for `requested`.
Json initializeResult(const Json& requested);
// The result of `server/discover`, before it is completed as every modern result is.
Json discoverResult();
// How long a client may keep a list this server gives (they change only with the program).
inline constexpr int kListTtlMs = 3600 * 1000;

// A result as `era` has it: a modern one says it is complete and names the server.
Json inEra(Era era, Json result);

}  // namespace kestrova::Mcp

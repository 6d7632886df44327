#include "commands/mcp/eras.h"

#include <algorithm>

#include "cli/version.h"

namespace kestrova::Mcp {

const char* const kInstructions =
    "These tools drive the Kestrova dictation app on the user's Mac. "
    "listen records the user's microphone and returns what they say: use it only while a "
    "person is at the computer to answer aloud, and say first what you are asking. "
    "Long calls (a listen turn, a transcription) send progress every few seconds while they "
    "last, so keep waiting while progress comes. "
    "When a tool says Kestrova is not running, ask the user to open the Kestrova app (or to "
    "run `kestrova app start`), then try again once; do not retry in a loop.";

namespace {

template <std::size_t N>
bool among(const std::string_view (&versions)[N], std::string_view version) {
    return std::find(std::begin(versions), std::end(versions), version) != std::end(versions);
}

Json serverInfo() {
    return {{"name", "kestrova"}, {"version", kVersion}};
}

RpcError invalidParams(std::string why) {
    return {ErrorCode::invalidParams, "Invalid params: " + std::move(why)};
}

}  // namespace

Json supportedVersions() {
    Json versions = Json::array();
    for (std::string_view version : kModernVersions) versions.push_back(version);
    for (std::string_view version : kLegacyVersions) versions.push_back(version);
    return versions;
}

std::variant<Era, RpcError> eraOf(const Json& params) {
    const auto meta = params.find("_meta");
    if (meta == params.end() || meta->is_null()) return Era::legacy;
    if (!meta->is_object()) return invalidParams("_meta must be an object");
    const auto token = meta->find("progressToken");
    if (token != meta->end() && !token->is_string() && !token->is_number_integer())
        return invalidParams("progressToken must be a string or an integer");
    const auto version = meta->find(kProtocolVersionKey);
    if (version == meta->end()) return Era::legacy;
    if (!version->is_string())
        return invalidParams(std::string(kProtocolVersionKey) + " must be a string");
    const std::string& asked = version->get_ref<const std::string&>();
    // A legacy revision named in `_meta` changes nothing: that revision has no per-request
    // fields, so the request is served as it would be without them.
    if (among(kLegacyVersions, asked)) return Era::legacy;
    if (!among(kModernVersions, asked))
        return RpcError{ErrorCode::unsupportedProtocolVersion,
                        "Unsupported protocol version",
                        {{"supported", supportedVersions()}, {"requested", asked}}};
    const auto capabilities = meta->find(kClientCapabilitiesKey);
    if (capabilities == meta->end() || !capabilities->is_object())
        return invalidParams(std::string(kClientCapabilitiesKey) + " must be an object");
    return Era::modern;
}

Json initializeResult(const Json& requested) {
    std::string_view version = kLegacyVersions[0];
    if (requested.is_string() && among(kLegacyVersions, requested.get_ref<const std::string&>()))
        version = requested.get_ref<const std::string&>();
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", Json::object()}}},
            {"serverInfo", serverInfo()},
            {"instructions", kInstructions}};
}

Json discoverResult() {
    return {{"supportedVersions", supportedVersions()},
            {"capabilities", {{"tools", Json::object()}}},
            {"instructions", kInstructions},
            {"ttlMs", kListTtlMs},
            {"cacheScope", "public"}};
}

Json inEra(Era era, Json result) {
    if (era == Era::legacy) return result;
    result["resultType"] = "complete";
    Json& meta = result["_meta"];
    if (!meta.is_object()) meta = Json::object();
    meta[kServerInfoKey] = serverInfo();
    return result;
}

}  // namespace kestrova::Mcp

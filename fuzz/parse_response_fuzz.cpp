// Any bytes the app may send, split into status and body: the split either succeeds with
// the status of the first line and every byte after the first blank line as the body, or
// fails with one of the two malformed-reply errors. The status is checked against a
// second, plainer reading of the status line. Turning the result into an error never fails.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "check.h"
#include "cli/error_boundary.h"
#include "client/control_client.h"

using namespace kestrova;

namespace {

// The second blank-separated piece of the status line as a signed 64-bit decimal.
std::optional<std::int64_t> statusOf(std::string_view header) {
    std::string_view line = header.substr(0, header.find("\r\n"));
    std::string piece;
    int pieces = 0;
    for (std::size_t i = 0; i <= line.size() && pieces < 2; ++i) {
        if (i < line.size() && line[i] != ' ') {
            if (pieces == 1) piece.push_back(line[i]);
            continue;
        }
        if (i > 0 && line[i - 1] != ' ') ++pieces;
    }
    if (pieces < 2) return std::nullopt;
    static const std::regex decimal("[+-]?[0-9]+");
    if (!std::regex_match(piece, decimal)) return std::nullopt;
    errno = 0;
    long long value = std::strtoll(piece.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    std::size_t end = reply.find("\r\n\r\n");
    try {
        HTTPResult result = ControlClient::parseResponse(reply);
        FUZZ_REQUIRE(end != std::string_view::npos);
        FUZZ_REQUIRE(result.body == reply.substr(end + 4));
        FUZZ_REQUIRE(statusOf(reply.substr(0, end)) == result.statusCode);

        CLIError error = reported(result.asError());
        FUZZ_REQUIRE(!error.message.empty());
        FUZZ_REQUIRE(error.exitCode == (result.statusCode == 403 ? 3 : 1));
    } catch (const ClientError& error) {
        FUZZ_REQUIRE(error.kind == ClientError::Kind::Malformed);
        FUZZ_REQUIRE(reported(error).exitCode == 1);
        if (error.message == "Malformed status line from app") {
            FUZZ_REQUIRE(end != std::string_view::npos);
            FUZZ_REQUIRE(!statusOf(reply.substr(0, end)));
        } else {
            FUZZ_REQUIRE(error.message == "Malformed response from app");
        }
    }
    return 0;
}

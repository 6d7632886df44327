// Any bytes the app may send, split into status and body: the split either succeeds with
// every byte after the first blank line as the body, or fails with one of the two
// malformed-reply errors. Turning the result into an error never fails.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "client/control_client.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    try {
        HTTPResult result = ControlClient::parseResponse(reply);
        std::size_t end = reply.find("\r\n\r\n");
        FUZZ_REQUIRE(end != std::string_view::npos);
        FUZZ_REQUIRE(result.body == reply.substr(end + 4));

        CLIError error = result.asError();
        FUZZ_REQUIRE(!error.message.empty());
        FUZZ_REQUIRE(error.exitCode == (result.statusCode == 403 ? 3 : 1));
    } catch (const CLIError& error) {
        FUZZ_REQUIRE(error.message == "Malformed response from app" ||
                     error.message == "Malformed status line from app");
        FUZZ_REQUIRE(error.exitCode == 1);
    }
    return 0;
}

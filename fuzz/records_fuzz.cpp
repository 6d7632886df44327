// Decoding of every reply record. The first byte picks the record, the rest is the body.
// Whatever decodes must encode and decode back to the same value, so nothing the tool
// prints again with --json differs from what it read.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "cli/cli_error.h"
#include "cli/error_boundary.h"
#include "client/control_client.h"
#include "protocol/catalog.h"
#include "protocol/control_api.h"
#include "protocol/model_info.h"
#include "protocol/models.h"
#include "protocol/speech.h"
#include "protocol/status.h"

using namespace kestrova;
using namespace kestrova::ControlAPI;

namespace {

template <class Record>
void decodeAndRoundTrip(std::string_view body) {
    auto record = decode<Record>(body);
    if (!record) return;
    std::string encoded = encode(*record);
    auto again = decode<Record>(encoded);
    FUZZ_REQUIRE(again.has_value());
    FUZZ_REQUIRE(*again == *record);
}

// The error envelope is read by HTTPResult::asError, which must never fail.
void errorEnvelope(std::string_view body) {
    decodeAndRoundTrip<ControlErrorEnvelope>(body);
    CLIError error = cliErrorFor(HTTPResult{500, std::string(body)}.asError());
    FUZZ_REQUIRE(error.exitCode == 1);
    if (!decode<ControlErrorEnvelope>(body))
        FUZZ_REQUIRE(error.message == "Request failed with HTTP 500");
}

// One line per reply record.
constexpr void (*kRecords[])(std::string_view) = {
    decodeAndRoundTrip<ControlStatusResponse>,
    decodeAndRoundTrip<ControlServerResponse>,
    errorEnvelope,
    decodeAndRoundTrip<ControlOKResponse>,
    decodeAndRoundTrip<ControlModelsResponse>,
    decodeAndRoundTrip<ControlModelActionResponse>,
    decodeAndRoundTrip<ControlCatalogStatus>,
    decodeAndRoundTrip<ControlCatalogRefreshResponse>,
    decodeAndRoundTrip<ControlDictateResponse>,
    decodeAndRoundTrip<ControlListenResponse>,
    decodeAndRoundTrip<ControlCleanResponse>,
    decodeAndRoundTrip<ControlPresetsResponse>,
    decodeAndRoundTrip<ControlVerifyResponse>,
    decodeAndRoundTrip<ControlModelInfo>,
};
constexpr std::size_t kRecordCount = sizeof kRecords / sizeof kRecords[0];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    kRecords[data[0] % kRecordCount](body);
    return 0;
}

// The tool's JSON reader against the library's: any bytes are taken or refused alike,
// with the same events, whether they come whole or in pieces (their size taken from the
// first byte).
#include <cstdint>
#include <string_view>

#include "check.h"
#include "support/json.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto expected = testing::libraryEvents(text);
    FUZZ_REQUIRE(testing::readerEvents(text) == expected);
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
    FUZZ_REQUIRE(testing::readerEvents(text, piece) == expected);
    return 0;
}

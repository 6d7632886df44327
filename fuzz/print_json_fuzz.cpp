// --json output of any reply body: pretty text that reads back as the same JSON value,
// or else the body as it came (empty when it is not UTF-8). Never a word on stderr.
#include <cstdint>
#include <string_view>

#include "check.h"
#include "cli/print_json.h"
#include "protocol/record.h"
#include "support/json.h"
#include "support/test_context.h"
#include "text/unicode.h"

using namespace kestrova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TestContext t;
    std::string_view body(reinterpret_cast<const char*>(data), size);

    t.io.stdout_.clear();
    t.io.stderr_.clear();
    printJSON(t.context, body);
    FUZZ_REQUIRE(t.io.stderr_.empty());

    if (auto pretty = prettyJSON(body)) {
        FUZZ_REQUIRE(t.io.stdout_ == *pretty + "\n");
        FUZZ_REQUIRE(text::isValidUTF8(*pretty));
        auto original = testing::parseJSON(body);
        auto printed = testing::parseJSON(*pretty);
        FUZZ_REQUIRE(original && printed);
        FUZZ_REQUIRE(*original == *printed);
        FUZZ_REQUIRE(pretty->find("\n\n") == std::string::npos);
    } else {
        FUZZ_REQUIRE(t.io.stdout_ ==
                     (text::isValidUTF8(body) ? std::string(body) : std::string()) + "\n");
    }
    return 0;
}

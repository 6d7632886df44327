/*
 * Checks the JSON printer on its two kinds of input, the text of a reply and a typed record. Text
 * is compared with literal output that pins key order, spacing, escapes and number formats.
 * Records are mostly compared with the printed form of their own encoding, so the two routes have
 * to agree. The last test goes through printJSON, which writes to the context's output, ends it
 * with a newline and falls back to the body when it cannot be laid out.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cli/print_json.h"
#include "protocol/model_info.h"
#include "protocol/models.h"
#include "protocol/status.h"
#include "support/nested_json.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::nestedJSON;
using testing::TestContext;

// Objects and arrays with content take a line per entry, indented by two spaces a level, while
// empty ones stay on one line as {} or [].
TEST(PrettyJSON, SortsKeysIndentsAndEscapesSlashes) {
    EXPECT_EQ(prettyJSON(R"({"b":1,"a":"x/y"})"), "{\n  \"a\" : \"x\\/y\",\n  \"b\" : 1\n}");
    EXPECT_EQ(prettyJSON(R"({"z":[true,null,{"k":-2.5}],"e":{},"f":[]})"),
              "{\n  \"e\" : {},\n  \"f\" : [],\n  \"z\" : [\n    true,\n    null,\n    {\n"
              "      \"k\" : -2.5\n    }\n  ]\n}");
    EXPECT_EQ(prettyJSON(R"(["line\nbreak","tab\t","quote\"","\u0001","caf\u00e9"])"),
              "[\n  \"line\\nbreak\",\n  \"tab\\t\",\n  \"quote\\\"\",\n  \"\\u0001\",\n"
              "  \"caf\u00e9\"\n]");
    // 18446744073709551615 is the largest unsigned 64-bit value and has more digits than a double
    // can hold, so integers must not pass through one.
    EXPECT_EQ(prettyJSON(R"({"big":18446744073709551615,"neg":-9223372036854775808,"f":0.1})"),
              "{\n  \"big\" : 18446744073709551615,\n  \"f\" : 0.1,\n  \"neg\" : "
              "-9223372036854775808\n}");
}

// The later value replaces the earlier one whole, even if its type differs: "a" goes from 1 to an
// object and "b" from an object to an array, with nothing merged. U+007F and U+00A0 lie just
// outside the escaped ranges and are printed raw.
TEST(PrettyJSON, RepeatedKeysKeepTheLastAndControlCharactersAreEscaped) {
    EXPECT_EQ(prettyJSON(R"({"b":{"y":1,"x":2},"a":1,"b":[3],"a":{"z":null}})"),
              "{\n  \"a\" : {\n    \"z\" : null\n  },\n  \"b\" : [\n    3\n  ]\n}");
    // C1 controls (U+0080 to U+009F) as well as C0; the letters around them stay as they are.
    EXPECT_EQ(prettyJSON("[\"\\u0085x\\u009f\\u00a0\\u007f\\u0000\"]"),
              "[\n  \"\\u0085x\\u009f\u00a0\x7f\\u0000\"\n]");
    // Numbers are printed by value, not as they were spelled: 1.0 gives 1, -0 gives 0 and 1e2
    // gives 100. An exponent that remains has a sign and at least two digits.
    EXPECT_EQ(prettyJSON(R"([1.0,-0,1e2,1E300,-1.5e-7,[[]],{"":{}}])"),
              "[\n  1,\n  0,\n  100,\n  1e+300,\n  -1.5e-07,\n  [\n    []\n  ],\n  {\n"
              "    \"\" : {}\n  }\n]");
}

// The values are picked for where two printers might differ: a slash, a C1 control, a byte that is
// not UTF-8, the largest unsigned integer, 1e21 and negative zero.
TEST(PrettyJSON, ARecordPrintsAsItsEncodedFormDoes) {
    using namespace ControlAPI;
    // The values are matched to fields by position, so they must follow the order in which the
    // struct declares them.
    ControlModel full{"whisper", "stt",     "a/b",   "Caf\u00e9 \u0085",
                      "1 GB",    "en",      true,    false,
                      true,      "7",       "ready", false,
                      "MIT",     "c",       "p",     12,
                      -3,        "catalog", true,    "bad\xff",
                      "n"};
    // Only two fields are set, so this one covers how both routes treat fields left at their
    // defaults.
    ControlModel bare;
    bare.backend = "b";
    bare.role = "chat";
    ControlModelsResponse models{{full, bare},
                                 {{"a/b", 0.25, "downloading", std::nullopt, 1, 2, 1e21},
                                  {"x", 1.0, "", "p", std::nullopt, std::nullopt, -0.0}}};
    ControlStatusResponse status{"1.6",
                                 42,
                                 93784,
                                 "m",
                                 false,
                                 true,
                                 "Ready \"ok\"",
                                 {true, false, 10787, true},
                                 {"ready", "m", 18446744073709551615u, std::nullopt}};
    ControlModelInfo info;
    info.id = "m";
    info.sources = {"s1", "s2"};
    info.update = ControlModelUpdateOffer{"8", "2024", 5, std::nullopt};
    info.failures = {{"f/p", "missing", "gone"}};

    EXPECT_EQ(prettyJSON(models), prettyJSON(encode(models)));
    EXPECT_EQ(prettyJSON(status), prettyJSON(encode(status)));
    EXPECT_EQ(prettyJSON(info), prettyJSON(encode(info)));
    // Compared with literals, since two equal results could share a mistake. Empty lists are still
    // printed, whereas an empty request prints no keys.
    EXPECT_EQ(prettyJSON(ControlModelsResponse{}),
              "{\n  \"downloading\" : [],\n  \"models\" : []\n}");
    EXPECT_EQ(prettyJSON(ControlModelRequest{}), "{}");

    ControlDownloadProgress nan;
    // JSON cannot express NaN. Comparing the printed texts works even though NaN is not equal to
    // itself.
    nan.fraction = std::nan("");
    EXPECT_EQ(prettyJSON(nan), prettyJSON(encode(nan))) << "not finite: null, as encoded";
}

// The deep rows show why a fallback is needed. Indenting 100,000 nested arrays by two spaces a
// level would take about 20 billion spaces, and code that recursed once per level could run out of
// stack. Such bodies are printed back unchanged, while one of invalid UTF-8 leaves only the
// newline.
TEST(PrettyJSON, FallsBackToTheRawBody) {
    TestContext t;
    struct Row {
        const char* name;
        std::string body;
        std::string printed;
    } rows[] = {
        {"not JSON", "OK", "OK\n"},
        {"empty", "", "\n"},
        {"a bare scalar", "42", "42\n"},
        {"invalid UTF-8", "\xff\xfe", "\n"},
        {"too deep to print", std::string(100000, '[') + std::string(100000, ']'),
         std::string(100000, '[') + std::string(100000, ']') + "\n"},
        {"a million nested arrays", nestedJSON(1000000, "[", "", "]"),
         nestedJSON(1000000, "[", "", "]") + "\n"},
        {"a million nested objects", nestedJSON(1000000, "{\"a\":", "{}", "}"),
         nestedJSON(1000000, "{\"a\":", "{}", "}") + "\n"},
    };
    for (const auto& row : rows) {
        // The context is shared by all rows, so the text of the row before has to go first.
        t.io.stdout_.clear();
        printJSON(t.context, row.body);
        EXPECT_EQ(t.io.stdout_, row.printed) << row.name;
        EXPECT_EQ(t.io.stderr_, "") << row.name;
    }
}

}  // namespace
}  // namespace kestrova

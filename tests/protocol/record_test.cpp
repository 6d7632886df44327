/*
 * Exercises the rules that the protocol's records share: how field names and JSON keys correspond,
 * how strictly required keys and number ranges are enforced, how deep a body may nest, which of
 * several repeated keys counts, and what encoding leaves out. Tables of small texts are decoded
 * and the tests look at whether a record came back, then at its values where they matter. A local
 * one-field template lets the same number be tried against several integer widths, while the
 * server state and the models reply serve as flat and nested samples.
 */
#include <gtest/gtest.h>

#include "protocol/control_api.h"
#include "protocol/models.h"
#include "protocol/status.h"
#include "support/json.h"
#include "support/nested_json.h"

namespace kestrova::ControlAPI {
namespace {

// Unlike the shared status: every field set, a null, and a key the record does not list.
constexpr const char* kStatus = R"({
  "app_version": "1.6.2", "pid": 4242, "uptime_seconds": 93784,
  "selected_model_id": "parakeet-tdt-0.6b-v3", "is_recording": false, "is_processing": true,
  "status_message": "Ready",
  "server": {"enabled": true, "running": true, "port": 10787, "localhost_only": true},
  "stt_model": {"phase": "ready", "resident_model": "parakeet-tdt-0.6b-v3",
                "footprint_bytes": 1288490189, "last_error": null},
  "extra_key": {"nested": [1, 2, 3]}
})";

// One field of any type, for the rules that hold per type.
template <class T>
struct Holder {
    // The braces start a number at zero instead of leaving it indeterminate.
    T value{};
};
// Hands the field over by reference, so a visitor can fill it as well as read it. The name is a
// single lower-case word, which reads the same in camel case and snake case.
template <class F, class T>
void describe(F& f, Holder<T>& r) {
    f("value", r.value);
}

TEST(KeyConversion, SnakeCaseBothWays) {
    struct Row {
        const char* field;
        const char* key;
    } rows[] = {{"appVersion", "app_version"},
                {"sttModel", "stt_model"},
                {"selectedModelId", "selected_model_id"},
                {"localhostOnly", "localhost_only"},
                {"pid", "pid"},
                {"footprintBytes", "footprint_bytes"}};
    for (const auto& row : rows) {
        EXPECT_EQ(snakeCase(row.field), row.key) << row.field;
        EXPECT_EQ(fieldNameFromSnakeCase(row.key), row.field) << row.key;
    }
    // A name already in camel case has no underscore to fold and must come through unchanged.
    EXPECT_EQ(fieldNameFromSnakeCase("appVersion"), "appVersion");
    // Only the underscore between words is folded into a capital; the leading and trailing ones
    // are kept.
    EXPECT_EQ(fieldNameFromSnakeCase("_private_key_"), "_privateKey_");
}

TEST(StatusRecord, DecodesAFullReplyAndIgnoresUnknownKeys) {
    auto status = decode<ControlStatusResponse>(kStatus);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->appVersion, "1.6.2");
    EXPECT_EQ(status->pid, 4242);
    EXPECT_EQ(status->uptimeSeconds, 93784);
    EXPECT_TRUE(status->isProcessing);
    EXPECT_EQ(status->server.port, 10787);
    EXPECT_EQ(status->sttModel.residentModel, "parakeet-tdt-0.6b-v3");
    EXPECT_EQ(status->sttModel.footprintBytes, 1288490189u);
    EXPECT_FALSE(status->sttModel.lastError) << "null means absent";
}

TEST(StatusRecord, CamelCaseKeysMatchToo) {
    // Only localhostOnly is spelled differently here, since the other keys are single words that
    // look alike in both styles.
    auto server = decode<ControlStatusResponse::ServerState>(
        R"({"enabled":false,"running":false,"port":8080,"localhostOnly":false})");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->port, 8080);
}

TEST(StatusRecord, OptionalsMayBeMissingAndZeroIsNotAbsent) {
    // The phase alone is enough for this record to decode.
    auto model = decode<ControlStatusResponse::STTModelState>(R"({"phase":"idle"})");
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->residentModel);
    EXPECT_FALSE(model->footprintBytes);
    EXPECT_FALSE(model->lastError);

    auto zero =
        decode<ControlStatusResponse::STTModelState>(R"({"phase":"idle","footprint_bytes":0})");
    ASSERT_TRUE(zero);
    // An absent optional would not equal 0, so this tells a reported zero from no report.
    EXPECT_EQ(zero->footprintBytes, 0u);
}

TEST(StatusRecord, RejectsMissingRequiredAndWrongTypes) {
    // The good text from which the rows below depart. It must decode first, or the refusals of the
    // one-field variants would prove nothing about the fields they alter.
    const char* server = R"({"enabled":true,"running":true,"port":1,"localhost_only":true})";
    struct Row {
        const char* name;
        std::string json;
    } rows[] = {
        {"missing key", R"({"enabled":true,"running":true,"port":1})"},
        {"null for required", R"({"enabled":true,"running":null,"port":1,"localhost_only":true})"},
        {"number for bool", R"({"enabled":1,"running":true,"port":1,"localhost_only":true})"},
        {"string for integer",
         R"({"enabled":true,"running":true,"port":"1","localhost_only":true})"},
        {"fraction for integer",
         R"({"enabled":true,"running":true,"port":1.5,"localhost_only":true})"},
        {"past int64",
         R"({"enabled":true,"running":true,"port":9223372036854775808,"localhost_only":true})"},
        {"not an object", "[1,2]"},
        {"not JSON", "OK"},
    };
    ASSERT_TRUE(decode<ControlStatusResponse::ServerState>(server));
    for (const auto& row : rows)
        EXPECT_FALSE(decode<ControlStatusResponse::ServerState>(row.json)) << row.name;
}

// Each number is tried at its type's edge and one step beyond: 2147483647 fits int32, 2147483648
// does not. A fraction part of zero is accepted, so 3.0 reads as 3, but 3.5 is refused rather than
// rounded. The value 18446744073709551616 is 2^64, which is also what the largest uint64 rounds to
// as a double, so a bound compared in floating point would let it through.
TEST(IntegerRanges, AreCheckedExactlyPerWidth) {
    struct Row {
        const char* json;
        // Whether the number is expected to decode into a field of that type.
        bool int32, int64, uint64;
    } rows[] = {
        {"2147483647", true, true, true},
        {"2147483648", false, true, true},
        {"-2147483648", true, true, false},
        {"-2147483649", false, true, false},
        {"9223372036854775807", false, true, true},
        {"18446744073709551615", false, false, true},
        {"18446744073709551616", false, false, false},
        {"-1", true, true, false},
        {"3.0", true, true, true},
        {"3.5", false, false, false},
        {"1e300", false, false, false},
        {"true", false, false, false},
    };
    for (const auto& row : rows) {
        // One body is decoded at three widths, so only the target type can account for different
        // results.
        const std::string body = std::string(R"({"value":)") + row.json + "}";
        EXPECT_EQ(decode<Holder<std::int32_t>>(body).has_value(), row.int32) << row.json;
        EXPECT_EQ(decode<Holder<std::int64_t>>(body).has_value(), row.int64) << row.json;
        EXPECT_EQ(decode<Holder<std::uint64_t>>(body).has_value(), row.uint64) << row.json;
    }
    // The table checks only whether a value came back; this also checks the value at the lowest
    // int64, whose magnitude does not itself fit in an int64.
    auto exact = decode<Holder<std::int64_t>>(R"({"value":-9223372036854775808})");
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->value, std::numeric_limits<std::int64_t>::min());
}

TEST(ParseJSON, ReadsLikeTheLibraryUpToTheDepthLimit) {
    // Nesting of exactly 512 is still accepted, for arrays and for objects. The repeated key "a"
    // must also resolve as the library resolves it.
    for (const std::string& text :
         {std::string(kStatus), std::string(R"({"a":1,"a":[2,{"b":null}],"c":"\u00e9"})"),
          std::string("[1.5e300,-0,18446744073709551615,\"x\",true,{}]"),
          testing::nestedJSON(512, "[", "7", "]"), testing::nestedJSON(512, R"({"k":)", "1", "}")})
        EXPECT_EQ(testing::parseJSON(text), Json::parse(text)) << text.substr(0, 40);

    // One level more, 513, is refused, as are a trailing comma, a second value after the first,
    // and empty text.
    for (const std::string& text :
         {testing::nestedJSON(513, "[", "", "]"), testing::nestedJSON(513, R"({"k":)", "1", "}"),
          std::string("[1,]"), std::string("{} {}"), std::string("")})
        EXPECT_FALSE(testing::parseJSON(text)) << text.substr(0, 40);

    // Even under a key no record names, a body nested past the limit is no reply.
    std::string status(kStatus);
    // The last closing brace in the text is the outer one, so the deep value becomes a final
    // member of the reply itself, and its 600 levels exceed the limit of 512.
    status.insert(status.rfind('}'), R"(, "deep": )" + testing::nestedJSON(600, "[", "", "]"));
    EXPECT_FALSE(decode<ControlStatusResponse>(status));
}

TEST(Decoding, RepeatedKeysResolveAsInAnObjectWithSortedKeys) {
    using Server = ControlStatusResponse::ServerState;
    struct Row {
        // Names the rule in the failure message, since the body alone does not say which one
        // broke.
        const char* name;
        const char* json;
        std::optional<std::int64_t> port;  // nullopt: the decode fails
    } rows[] = {
        {"the last of a repeated key wins", R"({"port":1,"port":2})", 2},
        {"a later value rescues a bad one", R"({"port":"x","port":3})", 3},
        {"a later bad value spoils a good one", R"({"port":3,"port":"x"})", std::nullopt},
        {"a later null leaves a required field absent", R"({"port":3,"port":null})", std::nullopt},
        // "localhostOnly" sorts before "localhost_only", so it is the one read.
        {"camel case before snake case", R"({"localhostOnly":true,"localhost_only":"x"})", 9},
        {"snake case after camel case", R"({"localhost_only":"x","localhostOnly":true})", 9},
        {"snake case loses to camel case", R"({"localhost_only":true,"localhostOnly":"x"})",
         std::nullopt},
    };
    for (const auto& row : rows) {
        std::string body = row.json;
        // Inserting just after the opening brace puts a good value for each required field ahead
        // of the row's own keys. The row {"port":1,"port":2} thus offers 9, 1 and 2 in turn and
        // must yield 2, while rows that give no port must yield 9.
        body.insert(1, R"("enabled":true,"running":false,"port":9,"localhost_only":true,)");
        auto server = decode<Server>(body);
        // Stops here on a mismatch, so the port is dereferenced below only when the row expects
        // one.
        ASSERT_EQ(server.has_value(), row.port.has_value()) << row.name;
        if (server) {
            EXPECT_EQ(server->port, *row.port) << row.name;
            // In the two rows that pair "localhost_only":"x" with a true localhostOnly, this holds
            // only if the camel-case key was read. It sorts first because a capital O comes before
            // the underscore in ASCII.
            EXPECT_TRUE(server->localhostOnly) << row.name;
        }
    }
}

TEST(Decoding, AFailureDeepInsideFailsTheWholeRecord) {
    // Ends in its closing brace, which rows below cut off with substr to add one more member to
    // the model.
    const std::string model =
        R"({"backend":"b","role":"stt","id":"m","display_name":"M","downloaded":true,)"
        R"("loaded":false,"selected":false})";
    const std::string progress = R"({"model_id":"m","fraction":0.5,"status":"s"})";
    // Takes both arrays as raw text, so a row can put something other than an array in either
    // place.
    auto list = [&](const std::string& models, const std::string& downloading) {
        return R"({"models":)" + models + R"(,"downloading":)" + downloading + "}";
    };
    struct Row {
        const char* name;
        std::string json;
        bool decodes;
    } rows[] = {
        {"well formed", list("[" + model + "," + model + "]", "[" + progress + "]"), true},
        {"a null optional inside an element",
         list("[" + model.substr(0, model.size() - 1) + R"(,"size":null})" + "]", "[]"), true},
        {"unknown nested values are skipped",
         list("[" + model.substr(0, model.size() - 1) + R"(,"x":[{"y":[null]}]})" + "]", "[]"),
         true},
        {"a bad second element", list("[" + model + R"(,{"id":"m"}])", "[]"), false},
        {"null as an element", list("[" + model + ",null]", "[]"), false},
        {"an object for the array", list("{}", "[]"), false},
        {"a wrong type in a later array", list("[]", R"([{"model_id":"m","fraction":"half"}])"),
         false},
        {"a required array missing", R"({"models":[]})", false},
    };
    // Compares presence only; a bad element at any depth must leave no record at all, not a
    // shortened list.
    for (const auto& row : rows)
        EXPECT_EQ(decode<ControlModelsResponse>(row.json).has_value(), row.decodes) << row.name;

    // Picks the row with the null size by its position, so rows added before it would change what
    // is checked here.
    auto decoded = decode<ControlModelsResponse>(rows[1].json);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->models.size(), 1u);
    EXPECT_FALSE(decoded->models.front().size);
}

TEST(Envelopes, OkAndErrorDecodeStrictly) {
    EXPECT_TRUE(decode<ControlOKResponse>(R"({"ok":true,"extra":1})"));
    EXPECT_FALSE(decode<ControlOKResponse>(R"({})"));
    // A number does not pass for a bool, even 1.
    EXPECT_FALSE(decode<ControlOKResponse>(R"({"ok":1})"));

    auto error = decode<ControlErrorEnvelope>(R"({"error":{"message":"No such model"}})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error.message, "No such model");
    // The type and the code may be missing, but an error without a message is refused below.
    EXPECT_FALSE(error->error.type);
    EXPECT_FALSE(error->error.code);
    EXPECT_FALSE(decode<ControlErrorEnvelope>(R"({"error":{"type":"x"}})"));
}

TEST(Encoding, LeavesAbsentOptionalsOutAndRoundTrips) {
    EXPECT_EQ(encode(ControlServerRequest{true, std::nullopt, std::nullopt}),
              R"({"enabled":true})");
    ControlServerRequest lan{true, 8080, false};
    // Both a port and a false flag are written, since only an absent optional is left out.
    EXPECT_EQ(encode(lan), R"({"enabled":true,"port":8080,"localhost_only":false})");
    // An optional is compared with a plain record here, so a failed decode counts as unequal.
    EXPECT_EQ(decode<ControlServerRequest>(encode(lan)), lan);

    auto status = decode<ControlStatusResponse>(kStatus);
    // Needed before the comparison below: two empty optionals are equal, so a failed first decode
    // could otherwise go unnoticed there.
    ASSERT_TRUE(status);
    EXPECT_EQ(decode<ControlStatusResponse>(encode(*status)), status);
}

TEST(DefaultSocketPath, IsBelowTheSupportDirectory) {
    EXPECT_EQ(defaultSocketPath("/Users/someone/Library/Application Support"),
              "/Users/someone/Library/Application Support/Kestrova/control.sock");
    // A directory that already ends in a slash must not lead to a doubled one.
    EXPECT_EQ(defaultSocketPath("/home/someone/.local/share/"),
              "/home/someone/.local/share/Kestrova/control.sock");
}

}  // namespace
}  // namespace kestrova::ControlAPI

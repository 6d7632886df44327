/*
 * Checks how the details of one model are turned into text. Most tests fill a record by hand and
 * compare the state line or the whole rendered page, which shows what makes a row appear, change
 * or stay away. The command tests then go through the fake app: the word typed is resolved against
 * the model list, the details are requested by the full id, and the answer is rendered or encoded
 * as JSON.
 */
#include <gtest/gtest.h>

#include "commands/models/info.h"
#include "support/models_fixture.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using ControlAPI::ControlModelInfo;
using testing::FakeApp;
using testing::kModelsToCheck;
using testing::TestContext;

// The smallest record the tests use. An empty argument leaves the install state unset instead of
// setting it to an empty string, which is the case of a model that has never been installed.
ControlModelInfo info(std::string installState = "") {
    ControlModelInfo i;
    i.id = "whisper-small";
    i.displayName = "Whisper Small";
    i.backend = "whisperkit";
    i.role = "stt";
    if (!installState.empty()) i.installState = installState;
    return i;
}

// The two unverified rows differ only in `allowedAt`: a date there turns "not allowed to run" into
// "allowed to run since". A state of "installing" reads the same as no state at all.
TEST(InfoStateLine, ByInstallState) {
    ControlModelInfo allowed = info("unverified");
    allowed.allowedAt = "2026-11-20";
    struct Row {
        ControlModelInfo info;
        std::string line;
    } rows[] = {
        {info(), "not downloaded"},
        {info("verified"), "verified"},
        {info("damaged"), "damaged \u2014 run: kestrova models download whisper-small"},
        {info("unverified"),
         "unverified (not allowed to run) \u2014 its files match no verified build"},
        {allowed,
         "unverified (allowed to run since 2026-11-20) \u2014 its files match no verified build"},
        {info("unchecked"), "installed before downloads were verified; not checked yet"},
        {info("installing"), "not downloaded"},
    };
    for (const auto& row : rows) EXPECT_EQ(Info::stateLine(row.info), row.line) << row.line;
}

// Fills nearly the whole record so that the order of the rows is fixed. Empty strings are mixed in
// on purpose: the blank check date, notice, file names and failure text must not leave rows or
// stray commas behind.
TEST(InfoRender, EveryRowInOrder) {
    ControlModelInfo i = info("damaged");
    i.build = "2026.09.1";
    i.published = "2026-09-30";
    i.origin = "catalog";
    i.manifest = "models-2026.12";
    i.installedAt = "2026-10-14";
    i.checkedAt = "";
    i.sources = {"a.example/one", "b.example/two"};
    i.licenses = {"MIT", "CC-BY-4.0"};
    i.credit = "OpenAI";
    i.notices = {"first", "", "second"};
    i.downloadBytes = 487'000'000;
    // Sizes are shown in decimal units, so 4294967296 bytes become 4.29 GB and not 4. The value is
    // also one more than 32 bits can hold.
    i.installedBytes = 4'294'967'296;
    i.location = "~/Models/whisper-small";
    // The values are given by position: build, date, size in bytes and a note, in the order in
    // which the row prints them.
    i.update = ControlAPI::ControlModelUpdateOffer{"2026.12.1", "2026-12-01", 12'500'000, "faster"};
    i.refusal = "withdrawn";
    i.source = "catalog";
    i.withdrawnReason = "licence";
    i.withdrawnSince = "2026-11-02";
    i.withdrawnSeverity = "legal";
    i.alternative = "qwen3-4b";
    i.differingFiles = {"d", ""};
    i.missingFiles = {"", "m"};
    // Only the last text of a failure is printed, so the second one, where it is empty, gives no
    // row.
    i.failures = {{"p", "digest", "p does not match"}, {"q", "digest", ""}};
    // Labels are padded to 12 columns. "Unavailable" has 11 letters and so keeps just one space
    // before its value.
    EXPECT_EQ(Info::render(i),
              "Whisper Small (whisper-small)\n"
              "State       damaged \u2014 run: kestrova models download whisper-small\n"
              "Build       2026.09.1, published 2026-09-30, via catalog, models-2026.12\n"
              "Installed   2026-10-14\n"
              "Sources     a.example/one, b.example/two\n"
              "License     MIT, CC-BY-4.0\n"
              "Credit      OpenAI\n"
              "Notice      first\n"
              "Notice      second\n"
              "Size        487 MB download, 4.29 GB on disk\n"
              "Location    ~/Models/whisper-small\n"
              "Update      build 2026.12.1, 2026-12-01, 12.5 MB \u2014 faster\n"
              "Unavailable withdrawn\n"
              "Listed by   the model catalog\n"
              "Withdrawn   licence (since 2026-11-02)\n"
              "Advice      switching is recommended, for example to qwen3-4b\n"
              "Differs     d\n"
              "Missing     m\n"
              "Damaged     p does not match\n");
}

// A date and an origin without a build print no Build row. The advice names a model only if there
// is an alternative, and the withdrawal has no brackets without a date.
TEST(InfoRender, RowsThatDependOnOthers) {
    ControlModelInfo noBuild = info();
    noBuild.published = "2026-09-30";
    noBuild.origin = "catalog";
    noBuild.source = "installed";
    noBuild.withdrawnReason = "superseded";
    noBuild.withdrawnSeverity = "security";
    EXPECT_EQ(Info::render(noBuild),
              "Whisper Small (whisper-small)\n"
              "State       not downloaded\n"
              "Listed by   no list any more; it stays while installed\n"
              "Withdrawn   superseded\n"
              "Advice      switching is recommended\n");

    // "Catalog" with a capital is not the known value "catalog", so there is no "Listed by" row.
    // The severity alone brings no advice either, as that depends on a reason being given.
    ControlModelInfo quiet = info("verified");
    quiet.source = "Catalog";
    quiet.withdrawnSeverity = "legal";  // no reason: nothing about a withdrawal
    quiet.withdrawnSince = "2026-01-01";
    quiet.installedBytes = 2'500'000;
    // Without a note the row ends after the size, with no dash; 1000 bytes are shown as 1 KB.
    quiet.update = ControlAPI::ControlModelUpdateOffer{"b", "p", 1000, std::nullopt};
    EXPECT_EQ(Info::render(quiet),
              "Whisper Small (whisper-small)\n"
              "State       verified\n"
              "Size        2.5 MB on disk\n"
              "Update      build b, p, 1 KB\n");

    ControlModelInfo mild = info("verified");
    mild.withdrawnReason = "";
    mild.withdrawnSeverity = "quality";
    EXPECT_EQ(Info::render(mild), "Whisper Small (whisper-small)\nState       verified\n")
        << "an empty reason prints no row, and a mild one gives no advice";
}

// Unlike the download command, this one accepts part of an id in either case: "MEDIUM" finds
// whisper-medium. A part that fits two models is an error that lists both.
TEST(InfoCommand, ResolvesThenRendersOrReencodes) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModelsToCheck);
    app.on("POST", "/control/models/info")
        .reply(200,
               R"({"id":"whisper-medium","display_name":"Whisper Medium","backend":"whisperkit",
                        "role":"stt","install_state":"verified","sources":["s"],"licenses":[],
                        "notices":[],"failures":[],"differing_files":[],"missing_files":[],
                        "build_digest":null,"future":true})");
    TestContext t;
    auto text = t.run({"models", "info", "MEDIUM"}, app);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Whisper Medium (whisper-medium)\nState       verified\nSources     s\n");
    // The details are asked for by the full id from the list, not by the word that was typed.
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-medium"})");

    auto json = t.run({"models", "info", "whisper-medium", "--json"}, app);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out.find("future"), std::string::npos) << "re-encoded, not passed through";
    EXPECT_NE(json.out.find("\"install_state\" : \"verified\""), std::string::npos) << json.out;

    auto ambiguous = t.run({"models", "info", "whisper"}, app);
    EXPECT_EQ(ambiguous.status, 1);
    EXPECT_EQ(ambiguous.err,
              "error: 'whisper' matches several models:\n  whisper-small\n  whisper-medium\n");
}

// A list long enough to go out in several pieces comes out whole and in order.
TEST(InfoCommand, ALongListGoesOutWhole) {
    // `sources` is the JSON sent and `joined` the text expected back. With 20000 entries the
    // printed list is more than 500,000 characters long.
    std::string sources, joined;
    for (int i = 0; i < 20000; ++i) {
        const std::string source = "https://example.com/" + std::to_string(i);
        // The inner brackets make a std::string of the quoted part first; without them two
        // literals would meet at the + and not compile.
        sources += (i > 0 ? "," : "") + ("\"" + source + "\"");
        joined += (i > 0 ? ", " : "") + source;
    }
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModelsToCheck);
    app.on("POST", "/control/models/info")
        .reply(200, R"({"id":"whisper-medium","display_name":"Whisper Medium","backend":"b",)"
                    R"("role":"stt","sources":[)" +
                        sources +
                        R"(],"licenses":["MIT"],"notices":[],"failures":[],)"
                        R"("differing_files":[],"missing_files":[]})");
    TestContext t;
    auto result = t.run({"models", "info", "whisper-medium"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    // Comparing the whole output catches a piece that was lost, repeated or out of order. The
    // reply has no install state, hence "not downloaded".
    EXPECT_EQ(result.out, "Whisper Medium (whisper-medium)\nState       not downloaded\nSources     " +
                              joined + "\nLicense     MIT\n");
}

}  // namespace
}  // namespace kestrova::Models

#include <gtest/gtest.h>

#include "commands/models/verify_info_remove.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using ControlAPI::ControlModelInfo;
using ControlAPI::ControlVerifyResult;
using testing::FakeApp;
using testing::TestContext;

constexpr const char* kModels = R"({"models":[
  {"backend":"whisperkit","role":"stt","id":"whisper-small","display_name":"Whisper Small",
   "size":"487 MB","downloaded":true,"loaded":false,"selected":false},
  {"backend":"whisperkit","role":"stt","id":"whisper-medium","display_name":"Whisper Medium",
   "downloaded":true,"loaded":false,"selected":false},
  {"backend":"mlx","role":"chat","id":"qwen3-4b","display_name":"Qwen3",
   "downloaded":false,"loaded":false,"selected":false}],
  "downloading":[]})";

TEST(VerifyDescribe, OneBlockPerState) {
    struct Row {
        const char* json;
        std::string text;
    } rows[] = {
        {R"({"id":"a","state":"verified","checked_files":12,"failures":[]})",
         "a: verified (12 files)\n"},
        {R"({"id":"a","state":"verified","failures":[]})", "a: verified\n"},
        {R"({"id":"a","state":"damaged","failures":[
            {"path":"w.bin","problem":"digest","detail":"w.bin does not match"},
            {"path":"c","problem":"missing","detail":""}]})",
         "a: damaged\n  w.bin does not match\n  \n"},
        {R"({"id":"a","state":"damaged","failures":[]})",
         "a: damaged\n  its install record is missing or unreadable\n"},
        {R"({"id":"a","state":"unverified","failures":[],"differing_files":["x",""],"missing_files":["y"]})",
         "a: unverified \u2014 its files match no verified build\n  x differs\n   differs\n  y is "
         "missing\n"},
        {R"({"id":"a","state":"unverified","failures":[]})",
         "a: unverified \u2014 its files match no verified build\n"},
        {R"({"id":"a","state":"unchecked","failures":[]})",
         "a: not checked yet \u2014 installed before downloads were verified\n"},
        {R"({"id":"a","state":"Verified","failures":[]})", "a: not downloaded\n"},
    };
    for (const auto& row : rows) {
        auto result = ControlAPI::decode<ControlVerifyResult>(row.json);
        ASSERT_TRUE(result) << row.json;
        EXPECT_EQ(Verify::describe(*result), row.text) << row.json;
    }
}

TEST(VerifyCommand, WithoutAModelSendsNoListRequestAndAnEmptyBody) {
    FakeApp app;
    app.on("POST", "/control/models/verify").reply(200, R"({"results":[]})");
    TestContext t;
    auto result = t.run({"models", "verify"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "No downloaded models to check\n");
    EXPECT_EQ(result.err, "Checking files...\n");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/control/models/verify");
    EXPECT_EQ(requests[0].body, "{}");
}

TEST(VerifyCommand, FailsAfterPrintingWhenAnyModelFailed) {
    const std::string reply = R"({"results":[
        {"id":"whisper-small","state":"verified","checked_files":3,"failures":[]},
        {"id":"whisper-medium","state":"unverified","failures":[],"missing_files":["m"]}]})";
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/verify").reply(200, reply);
    TestContext t;
    auto result = t.run({"models", "verify", "small"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out,
              "whisper-small: verified (3 files)\n"
              "whisper-medium: unverified \u2014 its files match no verified build\n"
              "  m is missing\n");
    EXPECT_EQ(result.err, "Checking files...\nerror: 1 of 2 models failed verification\n");
    EXPECT_EQ(app.requests().back().body, R"({"id":"whisper-small"})");

    auto json = t.run({"models", "verify", "-q", "--json"}, app);
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out.rfind("{\n  \"results\" : [\n", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\"missing_files\" : [\n"), std::string::npos) << json.out;
    EXPECT_EQ(json.err, "error: 1 of 2 models failed verification\n");
}

ControlModelInfo info(std::string installState = "") {
    ControlModelInfo i;
    i.id = "whisper-small";
    i.displayName = "Whisper Small";
    i.backend = "whisperkit";
    i.role = "stt";
    if (!installState.empty()) i.installState = installState;
    return i;
}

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
    i.installedBytes = 4'294'967'296;
    i.location = "~/Models/whisper-small";
    i.update = ControlAPI::ControlModelUpdateOffer{"2026.12.1", "2026-12-01", 12'500'000, "faster"};
    i.refusal = "withdrawn";
    i.source = "catalog";
    i.withdrawnReason = "licence";
    i.withdrawnSince = "2026-11-02";
    i.withdrawnSeverity = "legal";
    i.alternative = "qwen3-4b";
    i.differingFiles = {"d", ""};
    i.missingFiles = {"", "m"};
    i.failures = {{"p", "digest", "p does not match"}, {"q", "digest", ""}};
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

    ControlModelInfo quiet = info("verified");
    quiet.source = "Catalog";
    quiet.withdrawnSeverity = "legal";  // no reason: nothing about a withdrawal
    quiet.withdrawnSince = "2026-01-01";
    quiet.installedBytes = 2'500'000;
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

TEST(InfoCommand, ResolvesThenRendersOrReencodes) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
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

TEST(RemoveCommand, ConfirmsOnATerminal) {
    struct Row {
        const char* answer;
        bool removed;
    } rows[] = {{"y\n", true}, {"YES\n", true}, {"Yes\r\n", true},
                {"yEs", true}, {" y\n", false}, {"n\n", false},
                {"\n", false}, {"", false},     {"yes please\n", false}};
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, kModels);
        app.on("POST", "/control/models/delete")
            .reply(200, R"({"ok":false,"message":"Removed whisper-small"})");
        TestContext t;
        t.io.stdinTerminal = true;
        t.io.stdin_ = row.answer;
        auto result = t.run({"models", "remove", "whisper-small"}, app);
        EXPECT_EQ(result.status, 0) << row.answer;
        EXPECT_EQ(t.io.errWrites_,
                  std::vector<std::string>{"Remove whisper-small (487 MB)? [y/N] "});
        EXPECT_EQ(result.out, row.removed ? "Removed whisper-small\n" : "Cancelled\n")
            << row.answer;
        EXPECT_EQ(app.requestsTo("/control/models/delete").size(), row.removed ? 1u : 0u)
            << row.answer;
    }
}

TEST(RemoveCommand, ExactIdsNoPromptWithYesAndRefusalWithoutATerminal) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool terminal;
        int exit;
        std::string out, err;
        std::size_t deletes;
    } rows[] = {
        {"--yes needs no terminal",
         {"models", "remove", "whisper-medium", "-y"},
         false,
         0,
         "Removed\n",
         "",
         1},
        {"piped",
         {"models", "remove", "whisper-medium"},
         false,
         1,
         "",
         "error: Refusing to remove whisper-medium without confirmation. Pass --yes.\n",
         0},
        {"not downloaded",
         {"models", "remove", "qwen3-4b"},
         false,
         0,
         "qwen3-4b is not downloaded\n",
         "",
         0},
        {"a part of an id",
         {"models", "remove", "medium", "--yes"},
         true,
         1,
         "",
         "error: Unknown model 'medium'. Run `kestrova models` for the list.\n",
         0},
        {"json",
         {"models", "remove", "whisper-medium", "--yes", "--json"},
         false,
         0,
         "{\n  \"message\" : \"Removed\",\n  \"ok\" : true\n}\n",
         "",
         1},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(200, kModels);
        app.on("POST", "/control/models/delete").reply(200, R"({"ok":true,"message":"Removed"})");
        TestContext t;
        t.io.stdinTerminal = row.terminal;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.status, row.exit) << row.name;
        EXPECT_EQ(result.out, row.out) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        auto deletes = app.requestsTo("/control/models/delete");
        ASSERT_EQ(deletes.size(), row.deletes) << row.name;
        for (const auto& request : deletes) EXPECT_EQ(request.body, R"({"id":"whisper-medium"})");
    }
}

}  // namespace
}  // namespace kestrova::Models

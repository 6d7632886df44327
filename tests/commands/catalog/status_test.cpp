#include <gtest/gtest.h>

#include "commands/catalog/status.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

constexpr const char* kSignedStatus = R"({
  "availability": "on",
  "source": "catalog",
  "manifest": "kestrova-models",
  "automatic_checks": true,
  "catalog": {
    "sequence": 42, "issued_at": "2026-12-01T09:00:00Z", "valid_until": "2026-12-31T09:00:00Z",
    "offering_deadline": "2026-12-15T09:00:00Z",
    "signed_by": ["Kestrova Catalog Key 2026", "Offline Root"], "skipped_entries": 2
  },
  "remote_builds_offered": false,
  "catalog_models": 3,
  "last_fetched_at": "2026-12-19T08:00:00Z",
  "last_check": {"at": "2026-12-19T08:00:00Z", "trigger": "automatic", "result": "rejected",
                 "code": "signature_invalid", "reason": "unknown signing key"},
  "next_check_at": "2026-12-20T08:00:00Z",
  "future_key": true
})";

// A built-in list only, with empty texts where the app had nothing to say.
constexpr const char* kBuiltInStatus = R"({
  "availability": "on", "source": "", "manifest": "builtin-2026.11",
  "automatic_checks": false, "remote_builds_offered": false, "catalog_models": 4,
  "last_fetched_at": "", "next_check_at": ""
})";

ControlAPI::ControlCatalogStatus status(const char* json) {
    auto decoded = ControlAPI::decode<ControlAPI::ControlCatalogStatus>(json);
    EXPECT_TRUE(decoded) << json;
    return decoded.value_or(ControlAPI::ControlCatalogStatus{});
}

TEST(CatalogRender, ASignedCatalogShowsEveryRow) {
    EXPECT_EQ(Catalog::render(status(kSignedStatus)),
              "Model list: catalog 42 (kestrova-models)\n"
              "  source:      catalog\n"
              "  issued:      2026-12-01T09:00:00Z\n"
              "  valid until: 2026-12-31T09:00:00Z\n"
              "  signed by:   Kestrova Catalog Key 2026, Offline Root\n"
              "  note:        out of date: models only the catalog lists aren't offered until a "
              "newer one arrives\n"
              "  adds:        3 models\n"
              "  skipped:     2 entries this version can't use\n"
              "  checks:      automatic\n"
              "  fetched:     2026-12-19T08:00:00Z\n"
              "  last check:  2026-12-19T08:00:00Z, refused (automatic): unknown signing key\n"
              "  next check:  2026-12-20T08:00:00Z\n");
}

TEST(CatalogRender, WithoutACatalogOnlyTheListAndChecksShow) {
    EXPECT_EQ(Catalog::render(status(kBuiltInStatus)),
              "Model list: builtin-2026.11\n"
              "  checks:      on request only\n"
              "  last check:  never\n");
}

TEST(CatalogRender, RowsThatDependOnTheValues) {
    auto base = status(kSignedStatus);
    struct Row {
        const char* name;
        std::function<void(ControlAPI::ControlCatalogStatus&)> change;
        std::string present, absent;
    } rows[] = {
        {"one model", [](auto& s) { s.catalogModels = 1; }, "  adds:        1 model\n", "1 models"},
        {"no models", [](auto& s) { s.catalogModels = 0; }, "", "adds:"},
        {"nothing skipped", [](auto& s) { s.catalog->skippedEntries = 0; }, "", "skipped:"},
        {"no signatures", [](auto& s) { s.catalog->signedBy.clear(); }, "", "signed by:"},
        {"one empty signature", [](auto& s) { s.catalog->signedBy = {""}; }, "", "signed by:"},
        {"two empty signatures", [](auto& s) { s.catalog->signedBy = {"", ""}; },
         "  signed by:   , \n", "Offline Root"},
        {"builds offered", [](auto& s) { s.remoteBuildsOffered = true; }, "", "note:"},
        {"read only", [](auto& s) { s.availability = "read_only"; },
         "  checks:      another copy of Kestrova is checking\n", "checks:      automatic"},
        {"a check that found nothing new",
         [](auto& s) {
             s.lastCheck->result = "not_modified";
             s.lastCheck->reason.reset();
         },
         "  last check:  2026-12-19T08:00:00Z, up to date (automatic)\n", "signature_invalid"},
        {"an unknown result", [](auto& s) { s.lastCheck->result = "quarantined"; },
         ", quarantined (automatic): unknown signing key\n", "refused"},
    };
    for (const auto& row : rows) {
        auto changed = base;
        row.change(changed);
        std::string block = Catalog::render(changed);
        EXPECT_NE(block.find(row.present), std::string::npos) << row.name << "\n" << block;
        EXPECT_EQ(block.find(row.absent), std::string::npos) << row.name << "\n" << block;
    }
}

TEST(CatalogRender, ChecksOffEndsTheBlock) {
    auto off = status(kSignedStatus);
    off.availability = "off";
    std::string block = Catalog::render(off);
    const std::string last = "  checks:      off: this version has no catalog keys\n";
    ASSERT_GE(block.size(), last.size());
    EXPECT_EQ(block.substr(block.size() - last.size()), last);
    EXPECT_EQ(block.find("fetched:"), std::string::npos);
    EXPECT_EQ(block.find("2026-12-15"), std::string::npos);  // the offering deadline never shows
}

TEST(CatalogWords, Results) {
    struct Word {
        const char* result;
        const char* word;
    } words[] = {{"accepted", "updated"},        {"unchanged", "up to date"},
                 {"not_modified", "up to date"}, {"up_to_date", "up to date"},
                 {"rejected", "refused"},        {"failed", "failed"},
                 {"Accepted", "Accepted"}};
    for (const auto& w : words) EXPECT_EQ(Catalog::checkWords(w.result), w.word) << w.result;
}

TEST(CatalogStatusCommand, TheGroupAloneShowsTheStatus) {
    FakeApp app;
    app.on("GET", "/control/catalog").reply(200, kBuiltInStatus);
    TestContext t;
    auto alone = t.run({"catalog"}, app);
    auto named = t.run({"catalog", "status"}, app);
    EXPECT_EQ(alone.status, 0);
    EXPECT_EQ(alone.out,
              "Model list: builtin-2026.11\n  checks:      on request only\n"
              "  last check:  never\n");
    EXPECT_EQ(named.out, alone.out);
    ASSERT_EQ(app.requests().size(), 2u);
    EXPECT_EQ(app.requests()[0].raw,
              "GET /control/catalog HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST(CatalogStatusCommand, JsonPassesTheBodyWithoutDecoding) {
    FakeApp app;
    app.on("GET", "/control/catalog").reply(200, R"({"source": "catalog", "b": [1]})");
    TestContext t;
    auto json = t.run({"catalog", "status", "--json"}, app);
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "{\n  \"b\" : [\n    1\n  ],\n  \"source\" : \"catalog\"\n}\n");

    auto text = t.run({"catalog", "status"}, app);
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "error: Could not decode the app's response\n");
}

}  // namespace
}  // namespace kestrova

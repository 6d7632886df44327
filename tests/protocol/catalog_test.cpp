#include <gtest/gtest.h>

#include "protocol/catalog.h"

namespace kestrova::ControlAPI {
namespace {

constexpr const char* kBareStatus = R"({
  "availability": "on", "source": "built-in", "manifest": "builtin-2026.11",
  "automatic_checks": false, "remote_builds_offered": true, "catalog_models": 0,
  "last_fetched_at": null
})";

TEST(CatalogRecords, OptionalPartsMayBeMissingOrNull) {
    auto status = decode<ControlCatalogStatus>(kBareStatus);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->catalog);
    EXPECT_FALSE(status->lastFetchedAt);
    EXPECT_FALSE(status->lastCheck);
    EXPECT_FALSE(status->nextCheckAt);

    auto refresh = decode<ControlCatalogRefreshResponse>(
        std::string(R"({"outcome": "failed", "sequence": null, "status": )") + kBareStatus + "}");
    ASSERT_TRUE(refresh);
    EXPECT_FALSE(refresh->sequence);
}

TEST(CatalogRecords, ACatalogMustBeComplete) {
    const std::string catalog =
        R"("sequence": 7, "issued_at": "a", "valid_until": "b", "signed_by": [], "skipped_entries": 0)";
    auto withCatalog = [&](const std::string& fields) {
        return std::string(R"({"availability": "on", "source": "catalog", "manifest": "m",
          "automatic_checks": true, "remote_builds_offered": true, "catalog_models": 1,
          "catalog": {)") +
               fields + "}}";
    };
    auto complete =
        decode<ControlCatalogStatus>(withCatalog(catalog + R"(, "offering_deadline": "c")"));
    ASSERT_TRUE(complete);
    ASSERT_TRUE(complete->catalog);
    EXPECT_EQ(complete->catalog->sequence, 7);
    EXPECT_TRUE(complete->catalog->signedBy.empty());
    EXPECT_FALSE(decode<ControlCatalogStatus>(withCatalog(catalog)));  // no offering_deadline
}

TEST(CatalogRecords, SucceededIsExact) {
    struct Row {
        const char* outcome;
        bool succeeded;
    } rows[] = {{"accepted", true},   {"unchanged", true}, {"not_modified", true},
                {"up_to_date", true}, {"Accepted", false}, {"disabled", false},
                {"rejected", false},  {"failed", false},   {"", false}};
    for (const auto& row : rows) {
        ControlCatalogRefreshResponse response;
        response.outcome = row.outcome;
        EXPECT_EQ(response.succeeded(), row.succeeded) << row.outcome;
    }
}

// Each outcome reads back from its raw value, exactly: a word in other letters, or one this
// version does not know, names none.
TEST(CatalogRecords, OutcomesReadBackFromTheirRawValuesOnly) {
    struct Row {
        const char* raw;
        std::optional<CatalogOutcome> outcome;
    } rows[] = {
        {"accepted", CatalogOutcome::accepted},
        {"unchanged", CatalogOutcome::unchanged},
        {"not_modified", CatalogOutcome::notModified},
        {"up_to_date", CatalogOutcome::upToDate},
        {"rejected", CatalogOutcome::rejected},
        {"failed", CatalogOutcome::failed},
        {"disabled", CatalogOutcome::disabled},
        {"Accepted", std::nullopt},
        {"not-modified", std::nullopt},
        {"postponed", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(catalogOutcome(row.raw), row.outcome) << row.raw;
        if (row.outcome) {
            EXPECT_EQ(rawValue(*row.outcome), row.raw);
        }
    }
    EXPECT_EQ(rawValue(CatalogAvailability::off), "off");
    EXPECT_EQ(rawValue(CatalogAvailability::readOnly), "read_only");
}

TEST(CatalogRecords, ACheckWithoutCodeOrReasonEncodesThreeKeys) {
    ControlCatalogCheck check{"2026-12-01T09:00:00Z", "automatic", "accepted", std::nullopt,
                              std::nullopt};
    EXPECT_EQ(encode(check),
              R"({"at":"2026-12-01T09:00:00Z","trigger":"automatic","result":"accepted"})");
}

}  // namespace
}  // namespace kestrova::ControlAPI

// The signed model catalog: the list in use and its last and next check
// (GET /control/catalog), and the result of one check made on request
// (POST /control/catalog/refresh). Time stamps are the app's strings, never parsed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/record.h"
#include "protocol/wire_words.h"

namespace kestrova::ControlAPI {

// What a check of the catalog came to: a check's result and a refresh's outcome share these
// words. The records keep the word as it came, so one this version does not know is shown
// as it is.
enum class CatalogOutcome {
    accepted,
    unchanged,
    notModified,
    upToDate,
    rejected,
    failed,
    disabled
};

inline constexpr WireWords<CatalogOutcome, 7> kCatalogOutcomeWords = {{
    {CatalogOutcome::accepted, "accepted"},
    {CatalogOutcome::unchanged, "unchanged"},
    {CatalogOutcome::notModified, "not_modified"},
    {CatalogOutcome::upToDate, "up_to_date"},
    {CatalogOutcome::rejected, "rejected"},
    {CatalogOutcome::failed, "failed"},
    {CatalogOutcome::disabled, "disabled"},
}};

constexpr std::string_view rawValue(CatalogOutcome outcome) {
    return rawIn(kCatalogOutcomeWords, outcome);
}
constexpr std::optional<CatalogOutcome> catalogOutcome(std::string_view raw) {
    return valueIn(kCatalogOutcomeWords, raw);
}

// A newer catalog was taken, or there was none: the outcomes that ended well.
constexpr bool isSuccessfulOutcome(std::string_view raw) {
    const auto outcome = catalogOutcome(raw);
    return outcome == CatalogOutcome::accepted || outcome == CatalogOutcome::unchanged ||
           outcome == CatalogOutcome::notModified || outcome == CatalogOutcome::upToDate;
}

// Where checks of the catalog can run, when not in this copy of the app: nowhere (the app
// has no catalog keys), or in another copy. Any other word: here.
enum class CatalogAvailability { off, readOnly };

inline constexpr WireWords<CatalogAvailability, 2> kCatalogAvailabilityWords = {{
    {CatalogAvailability::off, "off"},
    {CatalogAvailability::readOnly, "read_only"},
}};

constexpr std::string_view rawValue(CatalogAvailability availability) {
    return rawIn(kCatalogAvailabilityWords, availability);
}

struct ControlCatalogInUse {
    std::int64_t sequence = 0;
    std::string issuedAt;
    std::string validUntil;
    std::string offeringDeadline;  // JSON output only; never printed as text
    std::vector<std::string> signedBy;
    std::int64_t skippedEntries = 0;
    bool operator==(const ControlCatalogInUse&) const = default;
};

template <class F>
void describe(F& f, ControlCatalogInUse& r) {
    f("sequence", r.sequence);
    f("issuedAt", r.issuedAt);
    f("validUntil", r.validUntil);
    f("offeringDeadline", r.offeringDeadline);
    f("signedBy", r.signedBy);
    f("skippedEntries", r.skippedEntries);
}

struct ControlCatalogCheck {
    std::string at;
    std::string trigger;
    std::string result;  // a raw value of CatalogOutcome, or a word this version does not know
    std::optional<std::string> code;
    std::optional<std::string> reason;
    bool operator==(const ControlCatalogCheck&) const = default;
};

template <class F>
void describe(F& f, ControlCatalogCheck& r) {
    f("at", r.at);
    f("trigger", r.trigger);
    f("result", r.result);
    f("code", r.code);
    f("reason", r.reason);
}

struct ControlCatalogStatus {
    std::string availability;  // a raw value of CatalogAvailability, or checks run in this copy
    std::string source;
    std::string manifest;
    bool automaticChecks = false;
    std::optional<ControlCatalogInUse> catalog;
    bool remoteBuildsOffered = false;
    std::int64_t catalogModels = 0;
    std::optional<std::string> lastFetchedAt;
    std::optional<ControlCatalogCheck> lastCheck;
    std::optional<std::string> nextCheckAt;
    bool operator==(const ControlCatalogStatus&) const = default;
};

template <class F>
void describe(F& f, ControlCatalogStatus& r) {
    f("availability", r.availability);
    f("source", r.source);
    f("manifest", r.manifest);
    f("automaticChecks", r.automaticChecks);
    f("catalog", r.catalog);
    f("remoteBuildsOffered", r.remoteBuildsOffered);
    f("catalogModels", r.catalogModels);
    f("lastFetchedAt", r.lastFetchedAt);
    f("lastCheck", r.lastCheck);
    f("nextCheckAt", r.nextCheckAt);
}

struct ControlCatalogRefreshResponse {
    std::string outcome;
    std::optional<std::int64_t> sequence;
    std::optional<std::string> code;
    std::optional<std::string> reason;
    ControlCatalogStatus status;

    bool succeeded() const { return isSuccessfulOutcome(outcome); }
    bool operator==(const ControlCatalogRefreshResponse&) const = default;
};

template <class F>
void describe(F& f, ControlCatalogRefreshResponse& r) {
    f("outcome", r.outcome);
    f("sequence", r.sequence);
    f("code", r.code);
    f("reason", r.reason);
    f("status", r.status);
}

}  // namespace kestrova::ControlAPI

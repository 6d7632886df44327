// The signed model catalog: the list in use and its last and next check
// (GET /control/catalog), and the result of one check made on request
// (POST /control/catalog/refresh). Time stamps are the app's strings, never parsed here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/record.h"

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

inline constexpr std::array<CatalogOutcome, 7> kCatalogOutcomes = {
    CatalogOutcome::accepted, CatalogOutcome::unchanged, CatalogOutcome::notModified,
    CatalogOutcome::upToDate, CatalogOutcome::rejected,  CatalogOutcome::failed,
    CatalogOutcome::disabled};

constexpr std::string_view rawValue(CatalogOutcome outcome) {
    switch (outcome) {
        case CatalogOutcome::accepted:
            return "accepted";
        case CatalogOutcome::unchanged:
            return "unchanged";
        case CatalogOutcome::notModified:
            return "not_modified";
        case CatalogOutcome::upToDate:
            return "up_to_date";
        case CatalogOutcome::rejected:
            return "rejected";
        case CatalogOutcome::failed:
            return "failed";
        case CatalogOutcome::disabled:
            return "disabled";
    }
    return "";
}

// The outcome `raw` names exactly; nothing for any other word.
constexpr std::optional<CatalogOutcome> catalogOutcome(std::string_view raw) {
    for (CatalogOutcome outcome : kCatalogOutcomes)
        if (rawValue(outcome) == raw) return outcome;
    return std::nullopt;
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

constexpr std::string_view rawValue(CatalogAvailability availability) {
    return availability == CatalogAvailability::off ? "off" : "read_only";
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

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

namespace kestrova::ControlAPI {

// A check's result or a refresh's outcome that ended well: a newer catalog was taken, or
// there was none. Exact words only.
inline bool isSuccessfulOutcome(std::string_view outcome) {
    return outcome == "accepted" || outcome == "unchanged" || outcome == "not_modified" ||
           outcome == "up_to_date";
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
    std::string result;  // "accepted", "unchanged", "not_modified", "up_to_date", "rejected", ...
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
    std::string availability;  // "off", "read_only", or checks run in this copy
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

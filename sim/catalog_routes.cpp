// GET /control/catalog and POST /control/catalog/refresh: a signed catalog in use, and
// checks on request that run through a fixed round of outcomes (a newer catalog, nothing
// new, a refused signature, an unreachable server) so every answer can be seen in turn.
#include <ctime>
#include <memory>
#include <mutex>

#include "protocol/catalog.h"
#include "protocol/control_api.h"
#include "sim/sim.h"

namespace kestrova::sim {

namespace {

using ControlAPI::CatalogOutcome;
using ControlAPI::ControlCatalogCheck;
using ControlAPI::ControlCatalogInUse;
using ControlAPI::ControlCatalogRefreshResponse;
using ControlAPI::ControlCatalogStatus;

// Formats in UTC, as the literal Z in the pattern says. gmtime_r fills a local tm, so handlers
// running on several threads share no buffer. The text takes 20 characters and a terminator, which
// fits in 32.
std::string timestamp(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

constexpr std::time_t kDay = 24 * 60 * 60;

struct Outcome {
    CatalogOutcome outcome;
    const char* code;
    const char* reason;
};

// Order matters here: refresh() walks this table from the top and wraps around. A null code and
// reason mean there is no problem to report, and the answer then carries those two fields unset.
constexpr Outcome kRound[] = {
    {CatalogOutcome::accepted, nullptr, nullptr},
    {CatalogOutcome::notModified, nullptr, nullptr},
    {CatalogOutcome::rejected, "signature_invalid",
     "The catalog's signature does not match any key this version trusts"},
    {CatalogOutcome::failed, "network",
     "Could not reach the catalog server (timed out after 30 s)"},
};

// One instance serves both routes. Its own methods take no lock, so whoever calls them or reads
// status must already hold mutex.
struct CatalogState {
    std::mutex mutex;
    ControlCatalogStatus status;
    std::size_t nextOutcome = 0;

    // Starts as if an automatic check six hours ago had found nothing new, with catalog 41 issued
    // three days back. lastFetchedAt has to be set before lastCheck, which dereferences it so that
    // both show the same moment.
    CatalogState() {
        std::time_t now = std::time(nullptr);
        status.availability = "on";
        status.source = "catalog";
        status.manifest = "kestrova-models";
        status.automaticChecks = true;
        status.catalog = issued(41, now - 3 * kDay);
        status.remoteBuildsOffered = true;
        status.catalogModels = 3;
        status.lastFetchedAt = timestamp(now - 6 * 60 * 60);
        status.lastCheck = ControlCatalogCheck{*status.lastFetchedAt, "automatic",
                                               std::string(rawValue(CatalogOutcome::notModified)),
                                               std::nullopt, std::nullopt};
        status.nextCheckAt = timestamp(now + 18 * 60 * 60);
    }

    // The times all derive from `at`: for a catalog issued three days ago, the second and third
    // fall 27 and 11 days from now.
    static ControlCatalogInUse issued(std::int64_t sequence, std::time_t at) {
        return {sequence,
                timestamp(at),
                timestamp(at + 30 * kDay),
                timestamp(at + 14 * kDay),
                {"Kestrova Catalog Key 2026", "Kestrova Offline Root"},
                1};
    }

    // Runs one check and moves the round on by one. Starting from sequence 41, the first call
    // gives 42, the next three keep it, and the fifth wraps round to accept 43.
    ControlCatalogRefreshResponse refresh() {
        std::time_t now = std::time(nullptr);
        const Outcome& outcome = kRound[nextOutcome];
        nextOutcome = (nextOutcome + 1) % std::size(kRound);

        std::string word(rawValue(outcome.outcome));
        if (outcome.outcome == CatalogOutcome::accepted)
            status.catalog = issued(status.catalog->sequence + 1, now);
        // A refused or unchanged catalog still counts as fetched, because the server answered. An
        // unreachable server leaves the earlier time standing.
        if (outcome.outcome != CatalogOutcome::failed) status.lastFetchedAt = timestamp(now);
        auto optional = [](const char* text) {
            return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
        };
        status.lastCheck = ControlCatalogCheck{timestamp(now), "manual", word,
                                               optional(outcome.code), optional(outcome.reason)};
        status.nextCheckAt = timestamp(now + kDay);
        // status is copied into the answer after the changes above, so it agrees with the fields
        // beside it.
        return {word, status.catalog->sequence, optional(outcome.code), optional(outcome.reason),
                status};
    }
};

}  // namespace

void addCatalogRoutes(Router& router, App&) {
    // Each handler holds a reference, so the state outlives this function and a refresh shows up
    // in later GET answers.
    auto state = std::make_shared<CatalogState>();
    router.add("GET", "/control/catalog", [state](const Request&) {
        std::lock_guard lock(state->mutex);
        return Response{200, ControlAPI::encode(state->status)};
    });
    router.add("POST", "/control/catalog/refresh", [state](const Request&) {
        std::lock_guard lock(state->mutex);
        return Response{200, ControlAPI::encode(state->refresh())};
    });
}

}  // namespace kestrova::sim

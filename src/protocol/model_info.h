// What the app says about the files of installed models: the results of checking them
// (POST /control/models/verify) and the full description of one model
// (POST /control/models/info). Both are asked with a ControlModelRequest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/models.h"
#include "protocol/record.h"

namespace kestrova::ControlAPI {

struct ControlFileProblem {
    std::string path;
    std::string problem;
    std::string detail;  // the line the commands print
    bool operator==(const ControlFileProblem&) const = default;
};

template <class F>
void describe(F& f, ControlFileProblem& r) {
    f("path", r.path);
    f("problem", r.problem);
    f("detail", r.detail);
}

struct ControlVerifyResult {
    std::string id;
    std::string state;  // a raw value of InstallState; any other word: not downloaded
    std::optional<std::int64_t> checkedFiles;
    std::vector<ControlFileProblem> failures;
    std::optional<std::vector<std::string>> differingFiles;
    std::optional<std::vector<std::string>> missingFiles;
    bool operator==(const ControlVerifyResult&) const = default;
};

template <class F>
void describe(F& f, ControlVerifyResult& r) {
    f("id", r.id);
    f("state", r.state);
    f("checkedFiles", r.checkedFiles);
    f("failures", r.failures);
    f("differingFiles", r.differingFiles);
    f("missingFiles", r.missingFiles);
}

struct ControlVerifyResponse {
    std::vector<ControlVerifyResult> results;
    bool operator==(const ControlVerifyResponse&) const = default;
};

template <class F>
void describe(F& f, ControlVerifyResponse& r) {
    f("results", r.results);
}

struct ControlModelUpdateOffer {
    std::string build;
    std::string published;
    std::int64_t downloadBytes = 0;
    std::optional<std::string> note;
    bool operator==(const ControlModelUpdateOffer&) const = default;
};

template <class F>
void describe(F& f, ControlModelUpdateOffer& r) {
    f("build", r.build);
    f("published", r.published);
    f("downloadBytes", r.downloadBytes);
    f("note", r.note);
}

struct ControlModelInfo {
    std::string id;
    std::string displayName;
    std::string backend;
    std::string role;
    std::optional<std::string> installState;  // absent when the model is not downloaded
    std::optional<std::string> build;
    std::optional<std::string> buildDigest;
    std::optional<std::string> published;
    std::optional<std::string> installedAt;
    std::optional<std::string> checkedAt;
    std::optional<std::string> origin;
    std::optional<std::string> manifest;
    std::optional<std::string> location;
    std::vector<std::string> sources;
    std::vector<std::string> licenses;
    std::optional<std::string> credit;
    std::vector<std::string> notices;
    std::optional<std::int64_t> downloadBytes;
    std::optional<std::int64_t> installedBytes;
    std::optional<ControlModelUpdateOffer> update;
    std::optional<std::string> refusal;
    std::vector<ControlFileProblem> failures;
    std::vector<std::string> differingFiles;
    std::vector<std::string> missingFiles;
    std::optional<std::string> allowedAt;
    std::optional<std::string> source;  // a raw value of ModelSource; other words say nothing
    std::optional<std::string> withdrawnReason;
    std::optional<std::string> withdrawnSeverity;  // "legal" and "security" advise switching
    std::optional<std::string> withdrawnSince;
    std::optional<std::string> alternative;
    bool operator==(const ControlModelInfo&) const = default;
};

template <class F>
void describe(F& f, ControlModelInfo& r) {
    f("id", r.id);
    f("displayName", r.displayName);
    f("backend", r.backend);
    f("role", r.role);
    f("installState", r.installState);
    f("build", r.build);
    f("buildDigest", r.buildDigest);
    f("published", r.published);
    f("installedAt", r.installedAt);
    f("checkedAt", r.checkedAt);
    f("origin", r.origin);
    f("manifest", r.manifest);
    f("location", r.location);
    f("sources", r.sources);
    f("licenses", r.licenses);
    f("credit", r.credit);
    f("notices", r.notices);
    f("downloadBytes", r.downloadBytes);
    f("installedBytes", r.installedBytes);
    f("update", r.update);
    f("refusal", r.refusal);
    f("failures", r.failures);
    f("differingFiles", r.differingFiles);
    f("missingFiles", r.missingFiles);
    f("allowedAt", r.allowedAt);
    f("source", r.source);
    f("withdrawnReason", r.withdrawnReason);
    f("withdrawnSeverity", r.withdrawnSeverity);
    f("withdrawnSince", r.withdrawnSince);
    f("alternative", r.alternative);
}

}  // namespace kestrova::ControlAPI

// Model management records: the model list (GET /control/models), the body naming one
// model, and the reply to a model action.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/record.h"
#include "protocol/status.h"
#include "protocol/wire_words.h"

namespace kestrova::ControlAPI {

// The roles of a model: speech to text, or an AI (chat) model for post-processing.
inline constexpr std::string_view speechModelRole = "stt";
inline constexpr std::string_view aiModelRole = "chat";

// How the files of an installed model stand. The records keep the word as it came, so one
// this version does not know passes through as it is.
enum class InstallState { verified, damaged, unverified, unchecked };

inline constexpr WireWords<InstallState, 4> kInstallStateWords = {{
    {InstallState::verified, "verified"},
    {InstallState::damaged, "damaged"},
    {InstallState::unverified, "unverified"},
    {InstallState::unchecked, "unchecked"},
}};

constexpr std::string_view rawValue(InstallState state) {
    return rawIn(kInstallStateWords, state);
}
constexpr std::optional<InstallState> installState(std::string_view raw) {
    return valueIn(kInstallStateWords, raw);
}

// Which list a model is offered by: the signed catalog, or none any more, so it stays only
// while it is installed. Any other word says nothing.
enum class ModelSource { catalog, installed };

inline constexpr WireWords<ModelSource, 2> kModelSourceWords = {{
    {ModelSource::catalog, "catalog"},
    {ModelSource::installed, "installed"},
}};

constexpr std::string_view rawValue(ModelSource source) {
    return rawIn(kModelSourceWords, source);
}

struct ControlModel {
    std::string backend;
    std::string role;  // speechModelRole or aiModelRole
    std::string id;
    std::string displayName;
    std::optional<std::string> size;
    std::optional<std::string> languages;
    bool downloaded = false;
    bool loaded = false;
    bool selected = false;
    std::optional<std::string> build;
    std::optional<std::string> installState;
    std::optional<bool> updateAvailable;  // true, false and absent are three states
    std::optional<std::string> license;
    std::optional<std::string> credit;
    std::optional<std::string> provenance;
    std::optional<std::int64_t> downloadBytes;
    std::optional<std::int64_t> installedBytes;
    std::optional<std::string> source;
    std::optional<bool> isNew;
    std::optional<std::string> withdrawnReason;
    std::optional<std::string> updateNote;
    bool operator==(const ControlModel&) const = default;
};

template <class F>
void describe(F& f, ControlModel& r) {
    f("backend", r.backend);
    f("role", r.role);
    f("id", r.id);
    f("displayName", r.displayName);
    f("size", r.size);
    f("languages", r.languages);
    f("downloaded", r.downloaded);
    f("loaded", r.loaded);
    f("selected", r.selected);
    f("build", r.build);
    f("installState", r.installState);
    f("updateAvailable", r.updateAvailable);
    f("license", r.license);
    f("credit", r.credit);
    f("provenance", r.provenance);
    f("downloadBytes", r.downloadBytes);
    f("installedBytes", r.installedBytes);
    f("source", r.source);
    f("isNew", r.isNew);
    f("withdrawnReason", r.withdrawnReason);
    f("updateNote", r.updateNote);
}

struct ControlDownloadProgress {
    std::string modelId;
    double fraction = 0;
    std::string status;
    std::optional<std::string> phase;
    std::optional<std::int64_t> bytesDone;
    std::optional<std::int64_t> bytesTotal;
    std::optional<double> bytesPerSecond;
    bool operator==(const ControlDownloadProgress&) const = default;
};

template <class F>
void describe(F& f, ControlDownloadProgress& r) {
    f("modelId", r.modelId);
    f("fraction", r.fraction);
    f("status", r.status);
    f("phase", r.phase);
    f("bytesDone", r.bytesDone);
    f("bytesTotal", r.bytesTotal);
    f("bytesPerSecond", r.bytesPerSecond);
}

struct ControlModelsResponse {
    std::vector<ControlModel> models;
    std::vector<ControlDownloadProgress> downloading;
    bool operator==(const ControlModelsResponse&) const = default;
};

template <class F>
void describe(F& f, ControlModelsResponse& r) {
    f("models", r.models);
    f("downloading", r.downloading);
}

struct ControlModelRequest {
    std::optional<std::string> id;  // absent: every model, where the action allows it
    bool operator==(const ControlModelRequest&) const = default;
};

template <class F>
void describe(F& f, ControlModelRequest& r) {
    f("id", r.id);
}

struct ControlModelActionResponse {
    bool ok = false;
    std::string message;
    std::optional<ControlStatusResponse::STTModelState> sttModel;
    bool operator==(const ControlModelActionResponse&) const = default;
};

template <class F>
void describe(F& f, ControlModelActionResponse& r) {
    f("ok", r.ok);
    f("message", r.message);
    f("sttModel", r.sttModel);
}

}  // namespace kestrova::ControlAPI

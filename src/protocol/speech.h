// Speech records: the form of a transcription upload, the bodies sent to /control/dictate,
// /control/listen and /control/clean, and the replies of those and of /control/presets.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/record.h"

namespace kestrova::ControlAPI {

// A transcript's format; each raw value is both the word typed and the value sent.
enum class TranscriptFormat { text, json, srt, vtt, verboseJSON };

// In the order the help lists them.
inline constexpr std::array<TranscriptFormat, 5> kTranscriptFormats = {
    TranscriptFormat::text, TranscriptFormat::json, TranscriptFormat::srt, TranscriptFormat::vtt,
    TranscriptFormat::verboseJSON};

std::string_view rawValue(TranscriptFormat format);
std::optional<TranscriptFormat> transcriptFormat(std::string_view raw);

// Whether `format` is one of subtitles: srt, vtt.
bool isSubtitleFormat(TranscriptFormat format);
// Whether the model `modelId` can produce `format`. The app refuses the subtitle formats
// for any but its Whisper models, which it tells by their ids.
bool producesFormat(std::string_view modelId, TranscriptFormat format);

// The fields of an upload to /v1/audio/transcriptions, sent in this order before the file.
struct ControlTranscriptionForm {
    TranscriptFormat responseFormat = TranscriptFormat::text;
    std::optional<std::string> model;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<double> temperature;
    bool operator==(const ControlTranscriptionForm&) const = default;
};

template <class F>
void describe(F& f, ControlTranscriptionForm& r) {
    f("responseFormat", r.responseFormat);
    f("model", r.model);
    f("language", r.language);
    f("prompt", r.prompt);
    f("temperature", r.temperature);
}

// A form's fields as names and values, in order; an absent field is left out.
using FormFields = std::vector<std::pair<std::string, std::string>>;
FormFields formFields(const ControlTranscriptionForm& form);

// The shortest text that reads back as `value`, always with a fraction part or an
// exponent: 1 is "1.0", 0.25 is "0.25", 1e21 is "1e+21".
std::string temperatureText(double value);

// What `dictate` asks for; each raw value is both the word typed and the value sent.
enum class DictateAction { start, stop, toggle, cancel };

// In the order the help lists them.
inline constexpr std::array<DictateAction, 4> kDictateActions = {
    DictateAction::start, DictateAction::stop, DictateAction::toggle, DictateAction::cancel};

std::string_view rawValue(DictateAction action);

struct ControlDictateRequest {
    std::string action;  // a raw value of DictateAction
    std::optional<bool> skipCleanup;
    bool operator==(const ControlDictateRequest&) const = default;
};

template <class F>
void describe(F& f, ControlDictateRequest& r) {
    f("action", r.action);
    f("skipCleanup", r.skipCleanup);
}

struct ControlDictateResponse {
    bool recording = false;
    bool processing = false;
    std::string statusMessage;
    bool operator==(const ControlDictateResponse&) const = default;
};

template <class F>
void describe(F& f, ControlDictateResponse& r) {
    f("recording", r.recording);
    f("processing", r.processing);
    f("statusMessage", r.statusMessage);
}

struct ControlListenRequest {
    std::optional<double> silenceSeconds;  // absent: the app's own auto-stop setting
    std::optional<double> timeoutSeconds;
    std::optional<bool> skipCleanup;
    bool operator==(const ControlListenRequest&) const = default;
};

template <class F>
void describe(F& f, ControlListenRequest& r) {
    f("silenceSeconds", r.silenceSeconds);
    f("timeoutSeconds", r.timeoutSeconds);
    f("skipCleanup", r.skipCleanup);
}

struct ControlListenResponse {
    std::string text;
    double durationSeconds = 0;
    bool operator==(const ControlListenResponse&) const = default;
};

template <class F>
void describe(F& f, ControlListenResponse& r) {
    f("text", r.text);
    f("durationSeconds", r.durationSeconds);
}

struct ControlCleanRequest {
    std::string text;
    std::optional<std::string> preset;  // absent: the app's selected preset
    std::optional<std::string> model;   // absent: the app's selected AI model
    bool operator==(const ControlCleanRequest&) const = default;
};

template <class F>
void describe(F& f, ControlCleanRequest& r) {
    f("text", r.text);
    f("preset", r.preset);
    f("model", r.model);
}

// Measurements of one clean-up; passed through to --json output, never interpreted.
struct ControlCleanTiming {
    double totalSeconds = 0;
    double loadSeconds = 0;
    std::optional<std::int64_t> promptTokens;
    std::optional<std::int64_t> cachedPromptTokens;
    std::optional<std::string> prefixCache;
    std::optional<double> promptSeconds;
    std::optional<std::int64_t> generatedTokens;
    std::optional<double> decodeSeconds;
    std::optional<bool> keptOriginal;
    std::optional<std::string> keptOriginalReason;
    bool operator==(const ControlCleanTiming&) const = default;
};

template <class F>
void describe(F& f, ControlCleanTiming& r) {
    f("totalSeconds", r.totalSeconds);
    f("loadSeconds", r.loadSeconds);
    f("promptTokens", r.promptTokens);
    f("cachedPromptTokens", r.cachedPromptTokens);
    f("prefixCache", r.prefixCache);
    f("promptSeconds", r.promptSeconds);
    f("generatedTokens", r.generatedTokens);
    f("decodeSeconds", r.decodeSeconds);
    f("keptOriginal", r.keptOriginal);
    f("keptOriginalReason", r.keptOriginalReason);
}

struct ControlCleanResponse {
    std::string text;
    std::string preset;
    std::string backend;
    std::optional<std::string> model;  // an app too old for per-request models leaves it out
    std::optional<ControlCleanTiming> timing;
    bool operator==(const ControlCleanResponse&) const = default;
};

template <class F>
void describe(F& f, ControlCleanResponse& r) {
    f("text", r.text);
    f("preset", r.preset);
    f("backend", r.backend);
    f("model", r.model);
    f("timing", r.timing);
}

struct ControlPreset {
    std::string id;
    std::string name;
    bool builtIn = false;
    bool selected = false;
    bool operator==(const ControlPreset&) const = default;
};

template <class F>
void describe(F& f, ControlPreset& r) {
    f("id", r.id);
    f("name", r.name);
    f("builtIn", r.builtIn);
    f("selected", r.selected);
}

struct ControlPresetsResponse {
    std::vector<ControlPreset> presets;  // in the app's order, which the tool keeps
    bool enabled = false;
    std::string backend;
    bool operator==(const ControlPresetsResponse&) const = default;
};

template <class F>
void describe(F& f, ControlPresetsResponse& r) {
    f("presets", r.presets);
    f("enabled", r.enabled);
    f("backend", r.backend);
}

}  // namespace kestrova::ControlAPI

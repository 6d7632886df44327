// The simulated app's speech and text side: transcription of uploads, one-turn listening,
// the dictation state, and the AI clean-up with its presets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/speech.h"
#include "sim/sim.h"

namespace kestrova::sim {

// ---- Transcription -------------------------------------------------------------------

struct Segment {
    double start = 0, end = 0;
    std::string text;
};

// What the simulated model heard in an upload: a few sentences spread over the audio's
// length, chosen from the file's name and size so the same file gives the same text.
std::vector<Segment> simulatedSegments(std::string_view filename, std::uint64_t bytes);

// The transcript in one response format ("text", "json", "verbose_json", "srt", "vtt");
// nullopt for any other word.
std::optional<Response> transcriptResponse(std::string_view format,
                                           const std::vector<Segment>& segments,
                                           const std::string& model, const std::string& language);

// Receives a transcription upload as it streams in; only the small fields are kept.
std::unique_ptr<FormReceiver> transcriptionUpload(App& app);

// ---- Clean-up ------------------------------------------------------------------------

// The built-in and custom presets, in the app's order; the first is selected.
std::vector<ControlAPI::ControlPreset> simulatedPresets();

// The clean-up a preset applies: fillers dropped, spacing and capitals fixed, full stops
// added; "formal" also expands contractions, "bullets" puts one sentence on each line.
std::string cleanedText(std::string_view text, std::string_view presetId);

// ---- Dictation -----------------------------------------------------------------------

// The app's dictation: recording, then processing for a moment after a stop. The state
// lives in App (so the status endpoint shows it); a worker ends the processing.
class Dictation {
public:
    explicit Dictation(App& app);
    ~Dictation();
    Dictation(const Dictation&) = delete;
    Dictation& operator=(const Dictation&) = delete;

    // Applies "start", "stop", "toggle" or "cancel"; an error response for anything else
    // or for a start while the last recording is still being processed.
    Response apply(const ControlAPI::ControlDictateRequest& request);

private:
    ControlAPI::ControlDictateResponse state(std::string message) const;

    App& app_;
    std::optional<std::chrono::steady_clock::time_point> processingEnds_;
    bool stopping_ = false;  // the worker's signal to end, under app_.mutex like the rest
    std::condition_variable wake_;
    std::thread worker_;
};

}  // namespace kestrova::sim

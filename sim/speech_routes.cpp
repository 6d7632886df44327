// The speech and text endpoints: transcription, one-turn listening, dictation, and the
// AI clean-up with its presets.
#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "protocol/control_api.h"
#include "sim/speech.h"
#include "text/unicode.h"

namespace kestrova::sim {

namespace {

// What the microphone "hears" on successive turns of /control/listen.
constexpr std::array<std::string_view, 3> kSpokenTurns = {
    "um so the standup moves to thursday at ten",
    "remind me to send the slides to priya before lunch",
    "uh can you book the big room for friday afternoon",
};

Response invalidBody() {
    return errorResponse(400, "Invalid request body", "invalid_request");
}

std::size_t wordCount(std::string_view text) {
    std::size_t count = 0;
    bool inWord = false;
    for (char c : text) {
        bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space && !inWord) ++count;
        inWord = !space;
    }
    return count;
}

const ControlAPI::ControlPreset* findPreset(const std::vector<ControlAPI::ControlPreset>& presets,
                                            const std::optional<std::string>& wanted) {
    for (const auto& preset : presets) {
        if (!wanted && preset.selected) return &preset;
        if (wanted &&
            (preset.id == *wanted || text::lowercased(preset.name) == text::lowercased(*wanted)))
            return &preset;
    }
    return nullptr;
}

// Seconds as a person writes them: "3", "2.5".
std::string secondsText(double seconds) {
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
}

Response listen(App& app, std::atomic<std::size_t>& turns, const Request& request) {
    auto body = ControlAPI::decode<ControlAPI::ControlListenRequest>(request.body);
    if (!body) return invalidBody();
    const double timeout = body->timeoutSeconds.value_or(120);
    if (!(timeout > 0))
        return errorResponse(400, "timeout_seconds must be positive", "invalid_request");
    {
        std::lock_guard lock(app.mutex);
        if (app.isRecording || app.isProcessing)
            return errorResponse(409, "The app is busy with a dictation", "busy");
        app.isRecording = true;
        app.statusMessage = "Listening";
    }
    // The speaker talks for a moment, then the trailing silence ends the turn.
    const double silence = std::clamp(body->silenceSeconds.value_or(0.6), 0.0, 1.5);
    const double turnLength = app.speechSeconds + silence;
    const bool timedOut = timeout < turnLength;
    // A client that hangs up mid-turn (a cancelled call, Ctrl-C) ends the recording, as the
    // app's own does, so the next turn finds the microphone free.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::min(turnLength, timeout)));
    bool abandoned = false;
    while (!abandoned && Clock::now() < end) {
        const Clock::duration step = std::chrono::milliseconds(50);
        std::this_thread::sleep_for(std::min(step, end - Clock::now()));
        abandoned = request.clientGone && request.clientGone();
    }
    {
        std::lock_guard lock(app.mutex);
        app.isRecording = false;
        app.statusMessage = "Ready";
    }
    if (abandoned) return errorResponse(499, "The client went away", "cancelled");
    if (timedOut)
        return errorResponse(408, "Nothing was said within " + secondsText(timeout) + " seconds",
                             "timeout");
    std::string_view spoken = kSpokenTurns[turns.fetch_add(1) % kSpokenTurns.size()];
    std::string text =
        body->skipCleanup.value_or(false) ? std::string(spoken) : cleanedText(spoken, "clean-up");
    double duration = 0.4 * static_cast<double>(wordCount(spoken)) + silence;
    return {200, ControlAPI::encode(ControlAPI::ControlListenResponse{text, duration})};
}

Response clean(App& app, const Request& request) {
    auto body = ControlAPI::decode<ControlAPI::ControlCleanRequest>(request.body);
    if (!body) return invalidBody();
    if (text::trimmed(body->text).empty())
        return errorResponse(400, "No text to clean", "invalid_request");
    const auto presets = simulatedPresets();
    const ControlAPI::ControlPreset* preset = findPreset(presets, body->preset);
    if (preset == nullptr)
        return errorResponse(404, "No preset named '" + body->preset.value_or("") + "'",
                             "not_found");
    std::string model;
    if (body->model) {
        model = *body->model;
    } else {
        std::lock_guard lock(app.mutex);
        model = app.selectedAIModel;
    }
    const std::string backend =
        model == ControlAPI::appleIntelligenceModelId ? "apple-intelligence" : "mlx";

    ControlAPI::ControlCleanResponse reply;
    reply.text = cleanedText(body->text, preset->id);
    reply.preset = preset->name;
    reply.backend = backend;
    reply.model = model;
    ControlAPI::ControlCleanTiming timing;
    auto promptTokens = static_cast<std::int64_t>(wordCount(body->text) * 4 / 3 + 180);
    auto generated = static_cast<std::int64_t>(wordCount(reply.text) * 4 / 3 + 1);
    timing.promptTokens = promptTokens;
    timing.cachedPromptTokens = std::int64_t{180};
    timing.prefixCache = "hit";
    timing.promptSeconds = static_cast<double>(promptTokens) / 2000.0;
    timing.generatedTokens = generated;
    timing.decodeSeconds = static_cast<double>(generated) / 60.0;
    timing.loadSeconds = 0;
    timing.totalSeconds = *timing.promptSeconds + *timing.decodeSeconds;
    timing.keptOriginal = false;
    reply.timing = timing;
    return {200, ControlAPI::encode(reply)};
}

}  // namespace

void addSpeechRoutes(Router& router, App& app) {
    router.addForm("POST", "/v1/audio/transcriptions",
                   [&app](const Request&) { return transcriptionUpload(app); });

    auto turns = std::make_shared<std::atomic<std::size_t>>(0);
    router.add("POST", "/control/listen",
               [&app, turns](const Request& request) { return listen(app, *turns, request); });

    auto dictation = std::make_shared<Dictation>(app);
    router.add("POST", "/control/dictate", [dictation](const Request& request) {
        auto body = ControlAPI::decode<ControlAPI::ControlDictateRequest>(request.body);
        if (!body) return invalidBody();
        return dictation->apply(*body);
    });

    router.add("POST", "/control/clean",
               [&app](const Request& request) { return clean(app, request); });
    router.add("GET", "/control/presets", [](const Request&) {
        ControlAPI::ControlPresetsResponse reply{simulatedPresets(), true, "mlx"};
        return Response{200, ControlAPI::encode(reply)};
    });
}

}  // namespace kestrova::sim

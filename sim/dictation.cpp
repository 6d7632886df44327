// The dictation state behind POST /control/dictate.
#include "sim/speech.h"

namespace kestrova::sim {

namespace {

// How long the simulated app takes to transcribe a dictation after it stops recording.
constexpr auto kProcessingTime = std::chrono::milliseconds(1500);

}  // namespace

// One worker thread ends each transcription. It holds app_.mutex except while waiting, so it reads
// and changes the app's state under the same lock as apply().
Dictation::Dictation(App& app) : app_(app) {
    worker_ = std::thread([this] {
        std::unique_lock lock(app_.mutex);
        while (!stopping_) {
            if (!processingEnds_) {
                wake_.wait(lock, [this] { return stopping_ || processingEnds_.has_value(); });
                continue;
            }
            // Copied because the wait releases the lock, and a cancel may then reset the optional.
            auto ends = *processingEnds_;
            wake_.wait_until(lock, ends, [this] { return stopping_; });
            // The deadline may have gone or moved during the wait. After a stop at 0 ms, a cancel
            // and another stop at 1000 ms, the worker wakes at 1500, finds 2500 and waits again.
            if (processingEnds_ && std::chrono::steady_clock::now() >= *processingEnds_) {
                processingEnds_.reset();
                app_.isProcessing = false;
                app_.statusMessage = "Ready";
            }
        }
    });
}

Dictation::~Dictation() {
    {
        std::lock_guard lock(app_.mutex);
        stopping_ = true;
    }
    // The flag is set under the lock so the worker cannot miss it between its test and its sleep.
    // The lock is released before join() because the worker needs it to leave its wait.
    wake_.notify_all();
    worker_.join();
}

// Takes no lock itself; apply() calls it with app_.mutex held.
ControlAPI::ControlDictateResponse Dictation::state(std::string message) const {
    return {app_.isRecording, app_.isProcessing, std::move(message)};
}

Response Dictation::apply(const ControlAPI::ControlDictateRequest& request) {
    std::lock_guard lock(app_.mutex);
    std::string action = request.action;
    // While a dictation is being transcribed isRecording is false, so a toggle becomes a start and
    // gets the 409 below.
    if (action == "toggle") action = app_.isRecording ? "stop" : "start";
    const bool skipCleanup = request.skipCleanup.value_or(false);

    if (action == "start") {
        if (app_.isProcessing)
            return errorResponse(409, "Still transcribing the last dictation", "busy");
        if (app_.isRecording) return {200, ControlAPI::encode(state("Already recording"))};
        app_.isRecording = true;
        app_.statusMessage = "Recording";
        return {200, ControlAPI::encode(
                         state(skipCleanup ? "Recording (AI clean-up off)" : "Recording"))};
    }
    if (action == "stop") {
        if (!app_.isRecording) return {200, ControlAPI::encode(state("Not recording"))};
        app_.isRecording = false;
        app_.isProcessing = true;
        app_.statusMessage = "Transcribing";
        processingEnds_ = std::chrono::steady_clock::now() + kProcessingTime;
        // Wakes a worker that is waiting for a deadline to appear.
        wake_.notify_all();
        return {200, ControlAPI::encode(state(skipCleanup ? "Transcribing (AI clean-up skipped)"
                                                          : "Transcribing"))};
    }
    if (action == "cancel") {
        if (!app_.isRecording && !app_.isProcessing)
            return {200, ControlAPI::encode(state("Nothing to cancel"))};
        app_.isRecording = false;
        app_.isProcessing = false;
        app_.statusMessage = "Ready";
        // Without this the worker would set the status to "Ready" at the old deadline, even during
        // a new recording. No notify is needed, as it finds no deadline when it wakes.
        processingEnds_.reset();
        return {200, ControlAPI::encode(state("Dictation cancelled"))};
    }
    return errorResponse(400, "Unknown action '" + request.action + "'", "invalid_request");
}

}  // namespace kestrova::sim

// POST /v1/audio/transcriptions: a multipart upload of one audio file and a few fields,
// parsed as it streams in; the reply is a believable transcript in the asked-for format.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "sim/speech.h"

namespace kestrova::sim {

namespace {

// Raw speech-to-text output, fillers and all, so the AI clean-up has something to do.
constexpr std::array<std::string_view, 6> kSentences = {
    "Um, thanks, everyone, for joining the call this morning.",
    "The first item is the release schedule for the new dictation engine.",
    "We agreed to move the beta to the second week of March.",
    "Please send your notes to Priya before Friday.",
    "Next, a quick look at the support queue and the open bugs.",
    "Uh, that's all for today; see you at the same time next week.",
};

// Audio as the app records it: 16 kHz, 16-bit, mono.
constexpr double kBytesPerSecond = 32000;

// Small fields (format, model, language, prompt) are kept up to this size each.
constexpr std::size_t kMaxFieldBytes = 16 * 1024;

constexpr std::array<std::string_view, 14> kDecodableExtensions = {
    "wav", "mp3",  "m4a",  "mp4", "mov",  "aac", "flac",
    "ogg", "opus", "webm", "caf", "aiff", "mkv", "mpga"};

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool decodable(std::string_view filename) {
    std::size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension = lowered(filename.substr(dot + 1));
    return std::find(kDecodableExtensions.begin(), kDecodableExtensions.end(), extension) !=
           kDecodableExtensions.end();
}

std::string fullText(const std::vector<Segment>& segments) {
    std::string text;
    for (const auto& segment : segments) text += (text.empty() ? "" : " ") + segment.text;
    return text;
}

// "00:01:02,500" for SubRip, "00:01:02.500" for WebVTT.
std::string timestamp(double seconds, char separator) {
    auto millis = static_cast<std::int64_t>(std::llround(seconds * 1000));
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld%c%03lld",
                  static_cast<long long>(millis / 3'600'000),
                  static_cast<long long>(millis / 60'000 % 60),
                  static_cast<long long>(millis / 1000 % 60), separator,
                  static_cast<long long>(millis % 1000));
    return buffer;
}

class TranscriptionUpload final : public FormReceiver {
public:
    explicit TranscriptionUpload(App& app) : app_(app) {}

    bool receive(const FormPiece& piece) override {
        if (piece.name == "file") {
            sawFile_ = true;
            if (!filename_ && piece.filename) filename_ = std::string(*piece.filename);
            bytes_ += piece.data.size();  // the audio itself is never kept
            return true;
        }
        if (piece.filename) return true;  // other file parts mean nothing here
        std::string& value = fields_[std::string(piece.name)];
        if (value.size() + piece.data.size() > kMaxFieldBytes) {
            fieldTooLarge_ = true;
            return false;
        }
        value.append(piece.data);
        return true;
    }

    Response finish(bool parsed) override {
        if (app_.transcribeSeconds) workFor(*app_.transcribeSeconds);
        if (fieldTooLarge_) return errorResponse(413, "A form field is too large", "too_large");
        if (!parsed) return errorResponse(400, "Malformed multipart form", "invalid_request");
        if (!sawFile_) return errorResponse(400, "The form has no file part", "invalid_request");
        const std::string filename = filename_.value_or("");
        if (bytes_ == 0) return errorResponse(400, filename + " is empty", "invalid_audio");
        if (!decodable(filename))
            return errorResponse(400, "Cannot decode " + filename + ": unsupported file type",
                                 "invalid_audio");

        const std::string format = field("response_format").value_or("json");
        std::string model;
        if (auto named = field("model")) {
            model = *named;
        } else {
            std::lock_guard lock(app_.mutex);
            model = app_.residentModel.value_or(app_.selectedModelId);
        }
        const auto asked = ControlAPI::transcriptFormat(format);
        if (asked && !ControlAPI::producesFormat(model, *asked))
            return errorResponse(400,
                                 model + " cannot produce " + format +
                                     " subtitles; subtitle formats need a Whisper model",
                                 "unsupported_format");
        if (auto temperature = field("temperature")) {
            char* end = nullptr;
            std::strtod(temperature->c_str(), &end);
            if (temperature->empty() || *end != '\0')
                return errorResponse(400, "temperature must be a number", "invalid_request");
        }
        auto response = transcriptResponse(format, simulatedSegments(filename, bytes_), model,
                                           field("language").value_or("en"));
        if (!response)
            return errorResponse(400, "Unsupported response_format '" + format + "'",
                                 "invalid_request");
        return *response;
    }

private:
    // The app at work on the audio: `seconds`, or until it is closing.
    void workFor(double seconds) const {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!app_.closing && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::optional<std::string> field(const std::string& name) const {
        auto it = fields_.find(name);
        if (it == fields_.end()) return std::nullopt;
        return it->second;
    }

    App& app_;
    std::map<std::string, std::string> fields_;
    std::optional<std::string> filename_;
    std::uint64_t bytes_ = 0;
    bool sawFile_ = false;
    bool fieldTooLarge_ = false;
};

}  // namespace

std::vector<Segment> simulatedSegments(std::string_view filename, std::uint64_t bytes) {
    const double duration = std::max(0.5, static_cast<double>(bytes) / kBytesPerSecond);
    const auto count = static_cast<std::size_t>(std::clamp(std::round(duration / 5), 1.0, 6.0));
    std::uint32_t hash = 2166136261u;  // FNV-1a, so a name picks the same text everywhere
    for (unsigned char c : filename) hash = (hash ^ c) * 16777619u;
    std::size_t first = hash % kSentences.size();
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < count; ++i) {
        double start = duration * static_cast<double>(i) / static_cast<double>(count);
        double end = duration * static_cast<double>(i + 1) / static_cast<double>(count);
        segments.push_back({start, end, std::string(kSentences[(first + i) % kSentences.size()])});
    }
    return segments;
}

std::optional<Response> transcriptResponse(std::string_view format,
                                           const std::vector<Segment>& segments,
                                           const std::string& model, const std::string& language) {
    const std::string text = fullText(segments);
    if (format == "text") return Response{200, text + "\n", "text/plain; charset=utf-8"};
    if (format == "json") return Response{200, nlohmann::json{{"text", text}}.dump()};
    if (format == "verbose_json") {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < segments.size(); ++i)
            list.push_back({{"id", i},
                            {"start", segments[i].start},
                            {"end", segments[i].end},
                            {"text", segments[i].text}});
        nlohmann::json reply{{"task", "transcribe"},
                             {"language", language},
                             {"duration", segments.empty() ? 0.0 : segments.back().end},
                             {"text", text},
                             {"segments", list},
                             {"model", model}};
        return Response{200, reply.dump()};
    }
    if (format == "srt") {
        std::string out;
        for (std::size_t i = 0; i < segments.size(); ++i)
            out += std::to_string(i + 1) + "\n" + timestamp(segments[i].start, ',') + " --> " +
                   timestamp(segments[i].end, ',') + "\n" + segments[i].text + "\n\n";
        return Response{200, out, "application/x-subrip; charset=utf-8"};
    }
    if (format == "vtt") {
        std::string out = "WEBVTT\n\n";
        for (const auto& segment : segments)
            out += timestamp(segment.start, '.') + " --> " + timestamp(segment.end, '.') + "\n" +
                   segment.text + "\n\n";
        return Response{200, out, "text/vtt; charset=utf-8"};
    }
    return std::nullopt;
}

std::unique_ptr<FormReceiver> transcriptionUpload(App& app) {
    return std::make_unique<TranscriptionUpload>(app);
}

}  // namespace kestrova::sim

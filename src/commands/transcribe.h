// `kestrova transcribe`: uploads an audio or video file (or standard input) to the app's
// transcription endpoint and prints the transcript, optionally cleaned by the app's AI.
// With --output-dir it takes any number of files, one after another, and writes each
// transcript to a file of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/global_options.h"
#include "client/multipart.h"
#include "protocol/endpoints.h"

namespace kestrova {

// The output format; each raw value is both the word typed and the value sent.
enum class TranscriptFormat { text, json, srt, vtt, verboseJSON };

// In the order the help lists them.
inline constexpr std::array<TranscriptFormat, 5> kTranscriptFormats = {
    TranscriptFormat::text, TranscriptFormat::json, TranscriptFormat::srt, TranscriptFormat::vtt,
    TranscriptFormat::verboseJSON};

std::string_view rawValue(TranscriptFormat format);
std::optional<TranscriptFormat> transcriptFormat(std::string_view raw);

struct Transcribe {
    std::vector<std::string> files;  // as typed; several need --output-dir
    std::optional<std::string> model;
    std::string format = "text";  // a raw value of TranscriptFormat; the parser allows no other
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<double> temperature;
    bool clean = false;
    std::optional<std::string> preset;
    std::string name = "audio.wav";
    std::int32_t timeout = ControlAPI::Timeouts::transcription;
    std::optional<std::string> outputDir;
    bool overwrite = false;
    GlobalOptions options;

    // The file to upload: `file` as typed (with "~" expanded), or standard input for "-".
    MultipartFile readInput(const std::string& file, Context& context) const;
    // Runs `text` through the app's AI post-processing with --preset; returns its text.
    std::string cleanText(const ControlClient& client, Context& context,
                          const std::string& text) const;
};

// "~" and "~/..." name the home directory; anything else is left as it is.
std::string expandTilde(const std::string& path, const std::string& home);

// The extension of a transcript file: "txt", "json", "srt" or "vtt" by the format; a plain
// text transcript with --json is written as JSON, so it is "json" too.
std::string_view transcriptExtension(TranscriptFormat format, bool json);

// The file an input's transcript goes to in the output directory: the input's file name
// (`stdinName` for "-") without its extension, then `extension`. "talk.m4a" gives "talk.txt".
std::string transcriptFileName(const std::string& file, const std::string& stdinName,
                               std::string_view extension);

// What can be told wrong from the words alone, before any request: several files without
// --output-dir, "-" among several, two inputs that would write the same transcript file.
// Throws UsageError naming the clash.
void checkInputs(const Transcribe& command);

// The shortest text that reads back as `value`, always with a fraction part or an
// exponent: 1 is "1.0", 0.25 is "0.25", 1e21 is "1e+21".
std::string temperatureText(double value);

void run(const Transcribe& command, Context& context);
void addTranscribeCommand(cli::Command& root);

}  // namespace kestrova

// `kestrova transcribe`: uploads an audio or video file (or standard input) to the app's
// transcription endpoint and prints the transcript, optionally cleaned by the app's AI.
// With --output-dir it takes any number of files, one after another, and writes each
// transcript to a file of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "cli/global_options.h"
#include "client/multipart.h"
#include "protocol/endpoints.h"
#include "protocol/speech.h"

namespace kestrova {

// Seconds a watched file must keep its size and time before it is sent.
inline constexpr double kDefaultSettle = 2;
// Seconds between full rescans of watched directories, in case a volume reports nothing.
inline constexpr double kRescanPeriod = 60;

struct Transcribe {
    std::vector<std::string> files;  // as typed; several, or a directory, need --output-dir
    std::optional<std::string> model;
    ControlAPI::TranscriptFormat format = ControlAPI::TranscriptFormat::text;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::optional<double> temperature;
    bool clean = false;
    std::optional<std::string> preset;
    std::string name = "audio.wav";
    std::int32_t timeout = ControlAPI::Timeouts::transcription;
    std::optional<std::string> outputDir;
    bool overwrite = false;
    bool keepExtension = false;  // "talk.wav" gives "talk.wav.txt"
    bool watch = false;
    double settle = kDefaultSettle;  // seconds a file must stay unchanged before it is sent
    std::optional<double> poll;      // rescan on this period instead of waiting on the kernel
    GlobalOptions options;

    // The file to upload: `file` as typed (with "~" expanded), or standard input for "-".
    MultipartFile readInput(const std::string& file, Context& context) const;
    // Runs `text` through the app's AI post-processing with --preset; returns its text.
    std::string cleanText(const ControlClient& client, Context& context,
                          const std::string& text) const;
    // The fields every upload of this run carries. With --model the model is looked up, and
    // loaded when it is not, here: once, however many files follow. With `checkFormat` the
    // model that transcribes (--model's, else the app's selected one) must first be one that
    // produces --format, so that a run of many files fails once rather than file by file.
    FormFields uploadFields(const ControlClient& client, Context& context,
                            bool checkFormat = false) const;
    // Uploads one input and returns its transcript, cleaned when asked. Nothing is printed
    // or written here, so a failure at any step leaves no trace of this input.
    std::string transcriptOf(const ControlClient& client, Context& context,
                             const FormFields& fields, const MultipartFile& input,
                             bool cleaning) const;
};

// The extension of a transcript file: "txt", "json", "srt" or "vtt" by the format.
std::string_view transcriptExtension(ControlAPI::TranscriptFormat format);

// The file an input's transcript goes to in the output directory: the input's file name
// (`stdinName` for "-") without its extension, then `extension`: "talk.m4a" gives
// "talk.txt". With `keepExtension` the name is kept whole: "talk.m4a.txt".
std::string transcriptFileName(const std::string& file, const std::string& stdinName,
                               std::string_view extension, bool keepExtension = false);

// What can be told wrong from the words alone, before any request: several files without
// --output-dir, "-" among several, options that need others. Throws UsageError. (Whether
// two inputs write one transcript waits until it is known which of them are directories.)
void checkInputs(const Transcribe& command);

void run(const Transcribe& command, Context& context);
void addTranscribeCommand(cli::Command& root);

}  // namespace kestrova

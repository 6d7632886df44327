#include "commands/transcribe.h"

#include <algorithm>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "commands/models/models.h"
#include "commands/presets.h"
#include "commands/text_output.h"
#include "commands/transcribe_batch.h"
#include "text/path.h"
#include "text/unicode.h"

namespace kestrova {

using ControlAPI::TranscriptFormat;
using text::expandTilde;
using text::lastComponent;

namespace {

// What `--json` prints for a plain-text transcript.
struct TranscriptText {
    std::string text;
};
template <class F>
void describe(F& f, TranscriptText& r) {
    f("text", r.text);
}

// The speech model --model names in `models`.
const ControlAPI::ControlModel& speechModel(const std::string& query,
                                            const std::vector<ControlAPI::ControlModel>& models) {
    const ControlAPI::ControlModel& model = Models::resolve(query, models);
    if (model.role != ControlAPI::speechModelRole)
        throw CLIError(model.id + " is an AI model, not a speech model");
    return model;
}

// The speech model the app transcribes with when no model is named; nullptr if none is
// selected.
const ControlAPI::ControlModel* selectedSpeechModel(
    const std::vector<ControlAPI::ControlModel>& models) {
    for (const auto& model : models)
        if (model.role == ControlAPI::speechModelRole && model.selected) return &model;
    return nullptr;
}

// Fails when `model` cannot produce `format`, as the app would refuse each file, and names
// a downloaded model among `models` that can.
void checkProduces(const ControlAPI::ControlModel& model,
                   const std::vector<ControlAPI::ControlModel>& models, TranscriptFormat format) {
    if (ControlAPI::producesFormat(model.id, format)) return;
    const std::string refusal = model.id + " cannot produce " +
                                std::string(ControlAPI::rawValue(format)) +
                                " subtitles; subtitle formats need a Whisper model";
    const auto usable = std::find_if(models.begin(), models.end(), [&](const auto& other) {
        return other.role == ControlAPI::speechModelRole && other.downloaded &&
               other.installState != ControlAPI::rawValue(ControlAPI::InstallState::damaged) &&
               ControlAPI::producesFormat(other.id, format);
    });
    if (usable == models.end()) throw CLIError(refusal + ", and none is downloaded");
    throw CLIError(refusal + ": try --model " + usable->id);
}

}  // namespace

MultipartFile Transcribe::readInput(const std::string& file, Context& context) const {
    if (file == "-") {
        // Audio is never typed: waiting for it on a terminal would only look like a hang.
        if (context.io.isTerminal(StandardStream::Input))
            throw CLIError("No audio on stdin: it is a terminal");
        MultipartFile input =
            openUploadInput(context.files, context.stops, context.io.inputDescriptor(), name,
                            context.platform.temporaryDirectory());
        if (input.size() == 0) throw CLIError("No audio on stdin");
        return input;
    }
    std::string path = expandTilde(file, context.platform.homeDirectory());
    return openUploadFile(context.files, context.stops, path, lastComponent(path), file,
                          context.platform.temporaryDirectory());
}

std::string Transcribe::cleanText(const ControlClient& client, Context& context,
                                  const std::string& text) const {
    options.note(context, "Cleaning with AI...");
    try {
        return client
            .record(ControlAPI::Endpoints::clean.withTimeout(timeout),
                    ControlAPI::ControlCleanRequest{text, preset, std::nullopt})
            .text;
    } catch (const ClientError& error) {
        if (!preset) throw;
        throw withPresetSuggestion(error, *preset, client);
    }
}

FormFields Transcribe::uploadFields(const ControlClient& client, Context& context,
                                    bool checkFormat) const {
    ControlAPI::ControlTranscriptionForm form;
    form.responseFormat = format;
    // Which model transcribes is known only from the list: --model's, else the selected one.
    const bool checking = checkFormat && ControlAPI::isSubtitleFormat(format);
    if (model || checking) {
        const auto list = Models::fetchModels(client);
        const ControlAPI::ControlModel* chosen =
            model ? &speechModel(*model, list.models) : selectedSpeechModel(list.models);
        // Checked before a load: a model that cannot make the format is not worth the wait.
        if (checking && chosen) checkProduces(*chosen, list.models, format);
        if (model) {
            if (!chosen->loaded) {
                options.note(context, "Loading " + chosen->id + "...");
                client.record(ControlAPI::Endpoints::loadModel,
                              ControlAPI::ControlModelRequest{chosen->id});
            }
            form.model = chosen->id;
        }
    }
    form.language = language;
    form.prompt = prompt;
    form.temperature = temperature;
    return ControlAPI::formFields(form);
}

std::string Transcribe::transcriptOf(const ControlClient& client, Context& context,
                                     const FormFields& fields, const MultipartFile& input,
                                     bool cleaning) const {
    std::string transcript =
        upload(client, ControlAPI::Endpoints::transcriptions.withTimeout(timeout), fields, input);
    if (!text::isValidUTF8(transcript)) throw CLIError("Transcript was not valid UTF-8");
    if (cleaning) transcript = cleanText(client, context, text::trimmed(transcript));
    return transcript;
}

namespace {

bool plainTextAsJSON(const Transcribe& command, TranscriptFormat format) {
    return command.options.json && format == TranscriptFormat::text;
}

// The one transcript of a run without --output-dir, on standard output.
void transcribeToStandardOutput(const ControlClient& client, const Transcribe& command,
                                Context& context, TranscriptFormat format, bool cleaning) {
    MultipartFile input = command.readInput(command.files.front(), context);
    const FormFields fields = command.uploadFields(client, context);
    command.options.note(context, "Transcribing " + input.filename + "...");
    const std::string transcript = command.transcriptOf(client, context, fields, input, cleaning);
    if (plainTextAsJSON(command, format))
        context.io.out(prettyJSON(TranscriptText{text::trimmed(transcript)}) + "\n");
    else
        printOutputLine(context, transcript);
}

}  // namespace

std::string_view transcriptExtension(TranscriptFormat format) {
    switch (format) {
        case TranscriptFormat::text:
            return "txt";
        case TranscriptFormat::json:
        case TranscriptFormat::verboseJSON:
            return "json";
        case TranscriptFormat::srt:
            return "srt";
        case TranscriptFormat::vtt:
            return "vtt";
    }
    return "txt";
}

std::string transcriptFileName(const std::string& file, const std::string& stdinName,
                               std::string_view extension, bool keepExtension) {
    const std::string name = lastComponent(file == "-" ? stdinName : file);
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = keepExtension ? std::string::npos : name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem + "." + std::string(extension);
}

void checkInputs(const Transcribe& command) {
    const auto& files = command.files;
    if (command.outputDir && command.outputDir->empty())
        throw UsageError("--output-dir needs a directory.");
    if (!command.watch && (command.settle != kDefaultSettle || command.poll))
        throw UsageError(std::string(command.poll ? "--poll" : "--settle") + " needs --watch.");
    if (command.keepExtension && !command.outputDir)
        throw UsageError("--keep-extension needs --output-dir.");
    if (command.watch) {
        if (!command.outputDir) throw UsageError("--watch needs --output-dir.");
        if (std::find(files.begin(), files.end(), "-") != files.end())
            throw UsageError("--watch cannot watch '-' (standard input).");
        if (!(command.settle >= 0) || command.settle > 86400)
            throw UsageError("--settle takes 0 to 86400 seconds.");
        if (command.poll && (!(*command.poll >= 0.1) || *command.poll > 86400))
            throw UsageError("--poll takes 0.1 to 86400 seconds.");
    }
    if (files.size() < 2 && !command.outputDir) return;
    if (!command.outputDir)
        throw UsageError(std::to_string(files.size()) +
                         " files need --output-dir: standard output takes one transcript.");
    if (files.size() > 1 && std::find(files.begin(), files.end(), "-") != files.end())
        throw UsageError("'-' (standard input) cannot be one of several files.");
}

void run(const Transcribe& command, Context& context) {
    const TranscriptFormat format = command.format;
    const bool cleaning = command.clean || command.preset.has_value();
    if (cleaning && format != TranscriptFormat::text)
        throw CLIError(
            Wording::of(Named{"--clean"}, " only applies to ", Named{"--format"}, " text"),
            std::nullopt, {});
    const ControlClient client = command.options.client(context);
    if (command.outputDir) return transcribeIntoDirectory(client, command, context, cleaning);
    if (directoryAt(command.files.front(), context))
        throw UsageError(Wording::of(command.files.front(), " is a directory: its files need ",
                                     Named{"--output-dir"}, "."));
    transcribeToStandardOutput(client, command, context, format, cleaning);
}

void addTranscribeCommand(cli::Command& root) {
    cli::addLeaf<Transcribe>(
        root,
        {"transcribe", "Transcribe an audio or video file and print the text.",
         "Reads a file (or `-` for stdin) and writes the transcript to stdout, so it pipes: "
         "`kestrova transcribe talk.m4a | pbcopy`. Progress notes go to stderr and stay out of "
         "the way.\n\n"
         "Subtitle formats are Whisper-only: `--format srt` against a Parakeet model is refused "
         "rather than silently downgraded.\n\n"
         "With `--output-dir`, any number of files are sent one after another, each transcript "
         "written to a file named after its input: `kestrova transcribe memos/*.m4a --output-dir "
         "subs --format srt --model whisper-small`. A transcript file appears only once it is "
         "whole, and existing ones are skipped unless `--overwrite`, so running the same "
         "command again finishes what is left. A file that fails is reported and the rest "
         "still go; the run then exits 1. Subtitles from a model that has none fail the run "
         "once, before any file is sent. "
         "Two inputs that would write one transcript (talk.wav and talk.m4a) are refused; "
         "`--keep-extension` names them talk.wav.txt and talk.m4a.txt.\n\n"
         "With `--output-dir`, `--json` prints one line of JSON on stdout for each file as soon "
         "as it is done, skipped or failed: `input`, `output`, `ok`, and as they apply "
         "`skipped`, `error` and `time` (the seconds from sending the file to its transcript); "
         "the transcripts themselves follow `--format`. In `input` and `output` a byte of a "
         "name that is not UTF-8 is written `\\xHH` and a backslash `\\\\`, so the line "
         "still names the file.\n\n"
         "Each transcript is written under a hidden name, `.kestrova-partial-` and the file's "
         "own inode number in 16 hexadecimal digits, and renamed into place once whole; the "
         "run holds a lock on it meanwhile. A run removes such a file only when it is this "
         "user's, its name is bound to it (a copy or another file given that name is not) and "
         "it can take its lock, which is when the run that made it was killed outright; it "
         "removes no other file. Below the output directory no symbolic link is followed: a "
         "folder that is a link fails the files that would go into it, and `--overwrite` "
         "replaces a link at a transcript's name, not what it points at.\n\n"
         "A directory stands for the audio and video files under it, at any depth (hidden "
         "ones and linked directories left out), and its transcripts mirror its folders: "
         "`kestrova transcribe memos --output-dir subs` writes memos/2026/jan/a.m4a to "
         "subs/2026/jan/a.txt.\n\n"
         "With `--watch` the run then keeps going: every audio file that appears or changes "
         "under the directories is sent once it has not changed for `--settle` seconds, so a "
         "recording still being copied is never sent half-done. A transcript written before "
         "is replaced when its file changes. A file whose transcript another one writes "
         "fails, and is tried again when it changes or the other is gone; such a clash "
         "does not keep a watch from starting. If the app quits, the watch "
         "waits for it to start again. Ctrl-C ends it, leaving no partial file; the next run "
         "finishes what is left.",
         "With --output-dir, print a line of JSON for each file; else print a text transcript "
         "as {\"text\": ...}."},
        run, [](cli::Command& command, Transcribe& options) {
            command
                .argument("file", &options.files,
                          "Audio or video file, a directory of them, or `-` to read stdin. "
                          "Several, or a directory, need --output-dir.")
                .completion = cli::ValueCompletion::File;
            command
                .option("--model", &options.model, "model",
                        "Model to transcribe with. Loaded first if it is not already resident.")
                .completion = cli::ValueCompletion::SpeechModels;
            auto& format = command.option(
                "--format", cli::oneOf(options.format, ControlAPI::kTranscriptFormats), "format",
                "Output format: text, json, srt, vtt, verbose_json.");
            format.defaultText = "text";
            format.choiceNoun = "transcript format";
            command.option("--language", &options.language, "code",
                           "Spoken language hint, e.g. `en`.");
            command.option("--prompt", &options.prompt, "prompt",
                           "Prompt biasing the decoder toward names or jargon (Whisper only).");
            command.option("--temperature", &options.temperature, "temperature",
                           "Decoder temperature (Whisper only).");
            command.flag("--clean", options.clean,
                         "Run the transcript through AI post-processing.");
            command
                .option("--preset", &options.preset, "preset",
                        "AI preset to clean with. Implies --clean.")
                .completion = cli::ValueCompletion::Presets;
            command
                .option("--name", &options.name, "name",
                        "Filename to send for stdin input; its extension picks the decoder.")
                .defaultText = "audio.wav";
            command
                .option("--timeout", &options.timeout, "seconds",
                        "Seconds to wait for the transcript before giving up.")
                .defaultText = std::to_string(ControlAPI::Timeouts::transcription);
            command
                .option("--output-dir", &options.outputDir, "dir",
                        "Write each transcript into this directory, named after its file, "
                        "instead of stdout. Created if missing.")
                .completion = cli::ValueCompletion::Directory;
            command.flag("--overwrite", options.overwrite,
                         "Replace transcripts already in --output-dir; they are skipped "
                         "otherwise.");
            command.flag("--keep-extension", options.keepExtension,
                         "Name each transcript after its file's whole name (talk.m4a.txt), so "
                         "talk.wav and talk.m4a do not both write talk.txt.");
            command.flag("--watch", options.watch,
                         "After the first pass, keep watching the directories among the inputs "
                         "and transcribe every audio file that appears or changes, until "
                         "interrupted.");
            command
                .option("--settle", &options.settle, "seconds",
                        "With --watch, how long a file must stay unchanged before it is sent.")
                .defaultText = "2";
            command.option("--poll", &options.poll, "seconds",
                           "With --watch, rescan on this period instead of waiting on the "
                           "system's change notices (for network volumes that send none).");
            command.validate([&options] { checkInputs(options); });
        });
}

}  // namespace kestrova

#include "commands/transcribe.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "commands/models/models.h"
#include "commands/text_output.h"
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

// Makes sure the model named by --model is a loaded speech model; returns its full id.
std::string prepareModel(const ControlClient& client, const Transcribe& command, Context& context,
                         const std::string& query) {
    const auto list = Models::fetchModels(client);
    const ControlAPI::ControlModel& model = Models::resolve(query, list.models);
    if (model.role != ControlAPI::speechModelRole)
        throw CLIError(model.id + " is an AI model, not a speech model");
    if (!model.loaded) {
        command.options.note(context, "Loading " + model.id + "...");
        client.record(ControlAPI::Endpoints::loadModel, ControlAPI::ControlModelRequest{model.id});
    }
    return model.id;
}

}  // namespace

MultipartFile Transcribe::readInput(const std::string& file, Context& context) const {
    if (file == "-") {
        MultipartFile input = openUploadInput(context.files, context.io.inputDescriptor(), name,
                                              context.platform.temporaryDirectory());
        if (input.size() == 0) throw CLIError("No audio on stdin");
        return input;
    }
    std::string path = expandTilde(file, context.platform.homeDirectory());
    return openUploadFile(context.files, path, lastComponent(path), file,
                          context.platform.temporaryDirectory());
}

std::string Transcribe::cleanText(const ControlClient& client, Context& context,
                                  const std::string& text) const {
    options.note(context, "Cleaning with AI...");
    return client
        .record(ControlAPI::Endpoints::clean.withTimeout(timeout),
                ControlAPI::ControlCleanRequest{text, preset, std::nullopt})
        .text;
}

namespace {

// The fields every upload of this run carries. With --model the model is looked up, and
// loaded when it is not, here: once, however many files follow.
FormFields uploadFields(const ControlClient& client, const Transcribe& command, Context& context) {
    ControlAPI::ControlTranscriptionForm form;
    form.responseFormat = command.format;
    if (command.model) form.model = prepareModel(client, command, context, *command.model);
    form.language = command.language;
    form.prompt = command.prompt;
    form.temperature = command.temperature;
    return ControlAPI::formFields(form);
}

// Uploads one input and returns its transcript, cleaned when asked. Nothing is printed or
// written here, so a failure at any step leaves no trace of this input.
std::string transcriptOf(const ControlClient& client, const Transcribe& command, Context& context,
                         const FormFields& fields, const MultipartFile& input, bool cleaning) {
    std::string transcript = upload(
        client, ControlAPI::Endpoints::transcriptions.withTimeout(command.timeout), fields, input);
    if (!text::isValidUTF8(transcript)) throw CLIError("Transcript was not valid UTF-8");
    if (cleaning) transcript = command.cleanText(client, context, text::trimmed(transcript));
    return transcript;
}

bool plainTextAsJSON(const Transcribe& command, TranscriptFormat format) {
    return command.options.json && format == TranscriptFormat::text;
}

// What standard output shows of one transcript, and so what its file holds.
std::string shownTranscript(const Transcribe& command, TranscriptFormat format,
                            const std::string& transcript) {
    if (!plainTextAsJSON(command, format)) return asOutputLine(transcript);
    return prettyJSON(TranscriptText{text::trimmed(transcript)}) + "\n";
}

// The one transcript of a run without --output-dir, on standard output.
void transcribeToStandardOutput(const ControlClient& client, const Transcribe& command,
                                Context& context, TranscriptFormat format, bool cleaning) {
    MultipartFile input = command.readInput(command.files.front(), context);
    const FormFields fields = uploadFields(client, command, context);
    command.options.note(context, "Transcribing " + input.filename + "...");
    const std::string transcript = transcriptOf(client, command, context, fields, input, cleaning);
    if (plainTextAsJSON(command, format))
        context.io.out(shownTranscript(command, format, transcript));
    else
        printOutputLine(context, transcript);
}

// Whether a failure while sending one file is the end of the whole run: nothing answers
// any more, or the socket is not this user's app, so every file after it would fail the
// same way. Any other failure belongs to the file it happened on.
bool endsTheRun(const ClientError& error) {
    switch (error.kind) {
        case ClientError::Kind::NotRunning:
        case ClientError::Kind::WrongPeer:  // another user's process: nothing is sent to it
            return true;
        case ClientError::Kind::Transport:
        case ClientError::Kind::Malformed:
        case ClientError::Kind::TooLarge:
        case ClientError::Kind::Undecodable:
        case ClientError::Kind::Refused:
        case ClientError::Kind::File:
            return false;
    }
    return true;
}

// Each file in turn into the output directory. A file that fails is reported and the run
// goes on; an existing transcript is skipped (and counts as done) unless --overwrite.
void transcribeIntoDirectory(const ControlClient& client, const Transcribe& command,
                             Context& context, TranscriptFormat format, bool cleaning) {
    const std::string directory = text::withoutTrailingSlashes(
        expandTilde(*command.outputDir, context.platform.homeDirectory()));
    if (!context.files.createDirectories(directory))
        throw CLIError("Could not create the directory " + *command.outputDir);
    const std::string extension(transcriptExtension(format, command.options.json));
    const bool showProgress =
        !command.options.quiet && context.io.isTerminal(StandardStream::Error);

    std::optional<FormFields> fields;  // only once something is to be sent
    const std::size_t total = command.files.size();
    std::size_t failed = 0;
    for (std::size_t i = 0; i < total; ++i) {
        const std::string& file = command.files[i];
        const std::string output =
            directory + "/" + transcriptFileName(file, command.name, extension);
        if (!command.overwrite && context.files.itemExists(output)) {
            command.options.note(context, "Skipping " + file + ": " + output + " exists");
            continue;
        }
        if (!fields) fields = uploadFields(client, command, context);
        if (showProgress)
            context.io.err("[" + std::to_string(i + 1) + "/" + std::to_string(total) + "] " + file +
                           "\n");
        std::optional<std::string> failure;
        try {
            MultipartFile input = command.readInput(file, context);
            const std::string content = shownTranscript(
                command, format, transcriptOf(client, command, context, *fields, input, cleaning));
            if (int error = context.files.writeFileAtomically(output, content))
                throw CLIError("Could not write " + output + ": " + std::strerror(error));
        } catch (const ClientError& error) {
            if (endsTheRun(error)) throw;
            failure = cliErrorFor(error).message;
        } catch (const CLIError& error) {
            failure = error.message;
        }
        if (failure) {
            ++failed;
            context.io.err("error: " + file + ": " + *failure + "\n");
        }
    }
    if (failed > 0)
        throw CLIError(std::to_string(failed) + " of " + std::to_string(total) + " files failed");
}

}  // namespace

std::string_view transcriptExtension(TranscriptFormat format, bool json) {
    switch (format) {
        case TranscriptFormat::text:
            return json ? "json" : "txt";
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
                               std::string_view extension) {
    const std::string name = lastComponent(file == "-" ? stdinName : file);
    // A leading dot starts a hidden name, not an extension.
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return stem + "." + std::string(extension);
}

void checkInputs(const Transcribe& command) {
    const auto& files = command.files;
    if (command.outputDir && command.outputDir->empty())
        throw UsageError("--output-dir needs a directory.");
    if (files.size() < 2 && !command.outputDir) return;
    if (!command.outputDir)
        throw UsageError(std::to_string(files.size()) +
                         " files need --output-dir: standard output takes one transcript.");
    if (files.size() > 1 && std::find(files.begin(), files.end(), "-") != files.end())
        throw UsageError("'-' (standard input) cannot be one of several files.");
    const std::string_view extension = transcriptExtension(command.format, command.options.json);
    // Compared ignoring case, as the file systems of macOS compare names.
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name = transcriptFileName(files[i], command.name, extension);
        auto [earlier, added] = seen.emplace(text::lowercased(name), i);
        if (!added)
            throw UsageError(files[earlier->second] + " and " + files[i] + " would both write " +
                             name + ".");
    }
}

void run(const Transcribe& command, Context& context) {
    const TranscriptFormat format = command.format;
    const bool cleaning = command.clean || command.preset.has_value();
    if (cleaning && format != TranscriptFormat::text)
        throw CLIError("--clean only applies to --format text");
    const ControlClient client = command.options.client(context);
    if (command.outputDir)
        transcribeIntoDirectory(client, command, context, format, cleaning);
    else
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
         "subs --format srt`. A transcript file appears only once it is whole, and existing ones "
         "are skipped unless `--overwrite`, so running the same command again finishes what is "
         "left. A file that fails is reported and the rest still go; the run then exits 1."},
        run, [](cli::Command& command, Transcribe& options) {
            command
                .argument("file", &options.files,
                          "Audio or video file, or `-` to read stdin. Several need --output-dir.")
                .completion = cli::ValueCompletion::File;
            command
                .option("--model", &options.model, "model",
                        "Model to transcribe with. Loaded first if it is not already resident.")
                .completion = cli::ValueCompletion::SpeechModels;
            command
                .option("--format", cli::oneOf(options.format, ControlAPI::kTranscriptFormats),
                        "format", "Output format: text, json, srt, vtt, verbose_json.")
                .defaultText = "text";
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
                .completion = cli::ValueCompletion::File;
            command.flag("--overwrite", options.overwrite,
                         "Replace transcripts already in --output-dir; they are skipped "
                         "otherwise.");
            command.validate([&options] { checkInputs(options); });
        });
}

}  // namespace kestrova

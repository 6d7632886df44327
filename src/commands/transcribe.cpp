#include "commands/transcribe.h"

#include <charconv>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "commands/models/models.h"
#include "commands/text_output.h"
#include "text/unicode.h"

namespace kestrova {

namespace {

// What `--json` prints for a plain-text transcript.
struct TranscriptText {
    std::string text;
};
template <class F>
void describe(F& f, TranscriptText& r) {
    f("text", r.text);
}

// The last component of a path, as the name announced to the app.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

// Makes sure the model named by --model is a loaded speech model; returns its full id.
std::string prepareModel(const Transcribe& command, Context& context, const std::string& query) {
    const auto list = Models::fetchModels(command.options, context);
    const ControlAPI::ControlModel& model = Models::resolve(query, list.models);
    if (model.role != "stt") throw CLIError(model.id + " is an AI model, not a speech model");
    if (!model.loaded) {
        command.options.note(context, "Loading " + model.id + "...");
        ControlClient(command.options.socketPathInEffect(context))
            .call(ControlAPI::Endpoints::loadModel, ControlAPI::ControlModelRequest{model.id});
    }
    return model.id;
}

}  // namespace

std::string_view rawValue(TranscriptFormat format) {
    switch (format) {
        case TranscriptFormat::text:
            return "text";
        case TranscriptFormat::json:
            return "json";
        case TranscriptFormat::srt:
            return "srt";
        case TranscriptFormat::vtt:
            return "vtt";
        case TranscriptFormat::verboseJSON:
            return "verbose_json";
    }
    return "text";
}

std::optional<TranscriptFormat> transcriptFormat(std::string_view raw) {
    for (TranscriptFormat format : kTranscriptFormats)
        if (rawValue(format) == raw) return format;
    return std::nullopt;
}

std::string expandTilde(const std::string& path, const std::string& home) {
    if (path == "~") return home;
    if (path.rfind("~/", 0) == 0) return home + path.substr(1);
    return path;
}

std::string temperatureText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Only a plain integer needs a fraction part; "inf" and "nan" stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

MultipartFile Transcribe::readInput(Context& context) const {
    if (file == "-") {
        MultipartFile input = openUploadInput(context.io.inputDescriptor(), name,
                                              context.platform.temporaryDirectory());
        if (input.size() == 0) throw CLIError("No audio on stdin");
        return input;
    }
    std::string path = expandTilde(file, context.platform.homeDirectory());
    return openUploadFile(path, lastComponent(path), file);
}

std::string Transcribe::cleanText(Context& context, const std::string& text) const {
    options.note(context, "Cleaning with AI...");
    return ControlClient(options.socketPathInEffect(context))
        .call(ControlAPI::Endpoints::clean.withTimeout(timeout),
              ControlAPI::ControlCleanRequest{text, preset, std::nullopt})
        .record.text;
}

void run(const Transcribe& command, Context& context) {
    const auto format = transcriptFormat(command.format).value_or(TranscriptFormat::text);
    const bool cleaning = command.clean || command.preset.has_value();
    if (cleaning && format != TranscriptFormat::text)
        throw CLIError("--clean only applies to --format text");

    MultipartFile input = command.readInput(context);

    FormFields fields{{"response_format", std::string(rawValue(format))}};
    if (command.model) fields.emplace_back("model", prepareModel(command, context, *command.model));
    if (command.language) fields.emplace_back("language", *command.language);
    if (command.prompt) fields.emplace_back("prompt", *command.prompt);
    if (command.temperature)
        fields.emplace_back("temperature", temperatureText(*command.temperature));

    command.options.note(context, "Transcribing " + input.filename + "...");
    std::string transcript =
        upload(ControlClient(command.options.socketPathInEffect(context)),
               ControlAPI::Endpoints::transcriptions.withTimeout(command.timeout), fields, input);
    if (!text::isValidUTF8(transcript)) throw CLIError("Transcript was not valid UTF-8");

    if (cleaning) transcript = command.cleanText(context, text::trimmed(transcript));

    if (command.options.json && format == TranscriptFormat::text) {
        printJSON(context, ControlAPI::encode(TranscriptText{text::trimmed(transcript)}));
        return;
    }
    context.io.out(asOutputLine(transcript));
}

void addTranscribeCommand(cli::Command& root) {
    cli::addLeaf<Transcribe>(
        root,
        {"transcribe", "Transcribe an audio or video file and print the text.",
         "Reads a file (or `-` for stdin) and writes the transcript to stdout, so it pipes: "
         "`kestrova transcribe talk.m4a | pbcopy`. Progress notes go to stderr and stay out of "
         "the way.\n\n"
         "Subtitle formats are Whisper-only: `--format srt` against a Parakeet model is refused "
         "rather than silently downgraded."},
        run, [](cli::Command& command, Transcribe& options) {
            command.argument("file", &options.file, "Audio or video file, or `-` to read stdin.")
                .completion = cli::ValueCompletion::File;
            command.option("--model", &options.model, "model",
                           "Model to transcribe with. Loaded first if it is not already resident.");
            auto& format = command.option("--format", &options.format, "format",
                                          "Output format: text, json, srt, vtt, verbose_json.");
            format.defaultText = "text";
            for (TranscriptFormat f : kTranscriptFormats) format.choices.emplace_back(rawValue(f));
            command.option("--language", &options.language, "code",
                           "Spoken language hint, e.g. `en`.");
            command.option("--prompt", &options.prompt, "prompt",
                           "Prompt biasing the decoder toward names or jargon (Whisper only).");
            command.option("--temperature", &options.temperature, "temperature",
                           "Decoder temperature (Whisper only).");
            command.flag("--clean", options.clean,
                         "Run the transcript through AI post-processing.");
            command.option("--preset", &options.preset, "preset",
                           "AI preset to clean with. Implies --clean.");
            command
                .option("--name", &options.name, "name",
                        "Filename to send for stdin input; its extension picks the decoder.")
                .defaultText = "audio.wav";
            command
                .option("--timeout", &options.timeout, "seconds",
                        "Seconds to wait for the transcript before giving up.")
                .defaultText = std::to_string(ControlAPI::Timeouts::transcription);
        });
}

}  // namespace kestrova

#include "commands/transcribe.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>

#include "cli/cli_error.h"
#include "cli/leaf.h"
#include "cli/print_json.h"
#include "commands/models/models.h"
#include "commands/presets.h"
#include "commands/text_output.h"
#include "commands/transcribe_batch.h"
#include "commands/transcribe_watch.h"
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
        // Audio is never typed: waiting for it on a terminal would only look like a hang.
        if (context.io.isTerminal(StandardStream::Input))
            throw CLIError("No audio on stdin: it is a terminal");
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

FormFields Transcribe::uploadFields(const ControlClient& client, Context& context) const {
    ControlAPI::ControlTranscriptionForm form;
    form.responseFormat = format;
    if (model) form.model = prepareModel(client, *this, context, *model);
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

// Two inputs that would write one transcript: compared ignoring case, as the file systems
// of macOS compare names.
void checkClashes(const Transcribe& command, const std::vector<BatchItem>& items) {
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto [earlier, added] = seen.emplace(text::lowercased(items[i].output), i);
        if (!added)
            throw UsageError(clashMessage(command, items[earlier->second].input, items[i].input,
                                          items[i].output) +
                             ".");
    }
}

// What is at `typed` when it names a directory (links resolved): where it stands.
std::optional<std::string> directoryAt(const std::string& typed, Context& context) {
    if (typed == "-") return std::nullopt;
    const auto resolved =
        context.files.resolveSymlinks(expandTilde(typed, context.platform.homeDirectory()));
    const auto entry = resolved ? context.files.entryAt(*resolved) : std::nullopt;
    if (!entry || entry->kind != DirectoryEntry::Kind::Directory) return std::nullopt;
    return resolved;
}

// What the inputs stand for: each file as named, each directory as the files under it.
BatchInputs batchInputs(const Transcribe& command, Context& context, FolderWalk& walk) {
    const std::string_view extension = transcriptExtension(command.format);
    BatchInputs inputs;
    for (const std::string& typed : command.files) {
        if (const auto resolved = directoryAt(typed, context)) {
            const std::string shown = text::withoutTrailingSlashes(typed);
            const WalkedDirectory root{*resolved, {}};
            std::vector<FolderWalk::Found> found;
            inputs.unreadable += walk.walk(shown, root, found);
            std::sort(found.begin(), found.end(),
                      [](const auto& a, const auto& b) { return a.item.input < b.item.input; });
            for (auto& file : found) {
                inputs.items.push_back(std::move(file.item));
                inputs.stamps.push_back(file.stamp);
            }
            inputs.roots.emplace_back(shown, root);
            continue;
        }
        inputs.items.push_back(
            {typed, transcriptFileName(typed, command.name, extension, command.keepExtension)});
        inputs.stamps.emplace_back();
    }
    checkClashes(command, inputs.items);
    return inputs;
}

// The watcher of a --watch: the kernel's unless --poll, or when the kernel has none to give;
// then `note` says so, to be told once the usage errors are ruled out.
std::unique_ptr<DirectoryWatcher> watcherFor(const Transcribe& command, Context& context,
                                             std::string& note) {
    // From here on a stop asked for ends the run at a safe point: the watch's own.
    const int wake = context.stops.keep();
    std::unique_ptr<DirectoryWatcher> watcher;
    if (int error = context.files.watchDirectories(!command.poll, wake, watcher)) {
        // Out of the kernel's watches, say: the rescans alone still find every file.
        note = std::string("Rescanning every minute: the system reports no changes (") +
               std::strerror(error) + ")";
        if (int none = context.files.watchDirectories(false, wake, watcher))
            throw CLIError(std::string("Could not watch for changes: ") + std::strerror(none));
    }
    return watcher;
}

// Each input in turn into the output directory. A file that fails is reported and the run
// goes on; an existing transcript is skipped (and counts as done) unless --overwrite, all
// of them before anything is sent. With --watch the run then goes on watching the
// directories among the inputs.
void transcribeIntoDirectory(const ControlClient& client, const Transcribe& command,
                             Context& context, bool cleaning) {
    const std::string directory = text::withoutTrailingSlashes(
        expandTilde(*command.outputDir, context.platform.homeDirectory()));
    std::unique_ptr<DirectoryWatcher> watcher;
    std::string watcherNote;
    if (command.watch) watcher = watcherFor(command, context, watcherNote);
    // An output directory not made yet cannot be among what is walked now; once made, it is
    // kept out of the walks that follow.
    FolderWalk walk(command, context, context.files.resolveSymlinks(directory).value_or(""),
                    watcher.get());
    const BatchInputs inputs = batchInputs(command, context, walk);
    if (command.watch && inputs.roots.empty())
        throw UsageError("--watch needs a directory among the inputs.");
    // No usage error is left to find: what the watcher and the walks had to say goes out.
    if (!watcherNote.empty()) command.options.note(context, watcherNote);
    walk.releaseReports();
    if (int error = context.files.createDirectories(directory))
        throw CLIError("Could not create the directory " + *command.outputDir + ": " +
                       std::strerror(error));
    walk.setOutput(context.files.resolveSymlinks(directory).value_or(directory));

    TranscriptWriter writer(client, command, context, cleaning, directory);
    writer.removeAbandonedFiles(inputs.items);
    if (watcher) return watchFolders(command, context, writer, walk, *watcher, inputs);

    const std::size_t total = inputs.items.size() + inputs.unreadable;
    std::vector<std::size_t> toSend;
    for (std::size_t i = 0; i < inputs.items.size(); ++i)
        if (!writer.skipsExisting(inputs.items[i])) toSend.push_back(i);
    writer.noteSkipped();
    std::size_t next = 0;  // the place of the file being sent among all of them
    if (!command.options.quiet && context.io.isTerminal(StandardStream::Error))
        writer.beforeUpload = [&](const BatchItem& item) {
            context.io.err("[" + std::to_string(next) + "/" + std::to_string(total) + "] " +
                           item.input + "\n");
        };
    std::size_t failed = inputs.unreadable;
    for (std::size_t i : toSend) {
        next = i + 1;
        if (writer.write(inputs.items[i], command.overwrite) == TranscriptWriter::Outcome::Failed)
            ++failed;
    }
    if (failed > 0)
        throw CLIError(std::to_string(failed) + " of " + std::to_string(total) + " files failed");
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

std::string clashMessage(const Transcribe& command, const std::string& earlier,
                         const std::string& later, const std::string& output) {
    std::string message = earlier + " and " + later + " would both write " + output;
    if (command.keepExtension) return message;
    // The same place, each named after its input's whole name.
    const std::size_t slash = output.rfind('/');
    const std::string below = slash == std::string::npos ? "" : output.substr(0, slash + 1);
    const std::string_view extension = transcriptExtension(command.format);
    const std::string first = below + transcriptFileName(earlier, command.name, extension, true);
    const std::string second = below + transcriptFileName(later, command.name, extension, true);
    if (text::lowercased(first) == text::lowercased(second)) return message;
    return message + " (--keep-extension writes " + first + " and " + second + ")";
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
    const std::string_view extension = transcriptExtension(command.format);
    // Compared ignoring case, as the file systems of macOS compare names.
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string name =
            transcriptFileName(files[i], command.name, extension, command.keepExtension);
        auto [earlier, added] = seen.emplace(text::lowercased(name), i);
        if (!added)
            throw UsageError(clashMessage(command, files[earlier->second], files[i], name) + ".");
    }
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
         "still go; the run then exits 1. "
         "Two inputs that would write one transcript (talk.wav and talk.m4a) are refused; "
         "`--keep-extension` names them talk.wav.txt and talk.m4a.txt.\n\n"
         "With `--output-dir`, `--json` prints one line of JSON on stdout for each file as soon "
         "as it is done, skipped or failed: `input`, `output`, `ok`, and as they apply "
         "`skipped`, `error` and `time` (the seconds from sending the file to its transcript); "
         "the transcripts themselves follow `--format`.\n\n"
         "Each transcript is written under a hidden name, `.kestrova-partial-` and twelve "
         "random letters and digits, and renamed into place once whole; the run holds a lock "
         "on it meanwhile. A run removes such a file only when it can take its lock, which is "
         "when the run that made it was killed outright, and removes no other file.\n\n"
         "A directory stands for the audio and video files under it, at any depth (hidden "
         "ones and linked directories left out), and its transcripts mirror its folders: "
         "`kestrova transcribe memos --output-dir subs` writes memos/2026/jan/a.m4a to "
         "subs/2026/jan/a.txt.\n\n"
         "With `--watch` the run then keeps going: every audio file that appears or changes "
         "under the directories is sent once it has not changed for `--settle` seconds, so a "
         "recording still being copied is never sent half-done. A transcript written before "
         "is replaced when its file changes. A file whose transcript another one writes "
         "already fails, and is tried again when it changes. If the app quits, the watch "
         "waits for it to start again. Ctrl-C ends it, leaving no partial file; the next run "
         "finishes what is left."},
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

#include "commands/mcp/tools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "cli/cli_error.h"
#include "cli/error_boundary.h"
#include "cli/global_options.h"
#include "cli/suggestion.h"
#include "client/abandon.h"
#include "commands/commands.h"
#include "platform/file_system.h"
#include "text/join.h"
#include "text/path.h"

namespace kestrova::Mcp {

// One argument of a tool: the parameter of the command it fills, and what the agent is
// told of it when the parameter's own help would not do.
struct Property {
    const char* name;
    const char* parameter;              // an option's long name, or a positional argument's name
    const char* description = nullptr;  // none: the parameter's help
    bool required = false;
    // A path, which must name a regular file: a call has no standard input, and a pipe or
    // a device could keep it waiting, or reading, for good.
    bool file = false;
    Json fallback = nullptr;  // what the call takes when the argument is left out; null: the
                              // command's own default
};

// What a host may assume of a tool's calls, as the annotations of the tool say it.
struct Hints {
    bool readOnly;     // changes nothing of its surroundings
    bool destructive;  // may change or remove what is there, not only add to it
    bool idempotent;   // a second call with the same arguments has no further effect
    bool openWorld;    // reaches past this machine's own app and files (people, servers)
};

// What a tool makes of a command's standard output.
enum class Output {
    Text,        // the text itself
    Record,      // the JSON that --json prints, as structured content and as its text
    Transcript,  // as Record; a transcript in a subtitle format is text, its `text` member
};

struct ToolEntry {
    const char* name;
    const char* title;
    std::vector<std::string> words;  // the command, as typed after `kestrova`
    const char* description;
    std::vector<Property> properties;
    Hints hints;
    Output output = Output::Text;
    const char* outputSchema = nullptr;  // for a record: what every success of it holds
    // What progress a call reports while it lasts, before the command says more; none for
    // a call too short to need any.
    const char* progress = nullptr;
    // The command's notes are for a person at a terminal ("Ctrl-C to abort"), not progress.
    bool quiet = false;
};

namespace {

// Seconds a listen call waits for its turn unless told: under the 60 seconds many hosts
// allow a request by default, so a silent user ends the call before the host gives up.
constexpr int kListenTimeout = 45;

const std::vector<ToolEntry>& entries() {
    static const std::vector<ToolEntry> table = {
        {
            .name = "status",
            .title = "Kestrova app status",
            .words = {"status"},
            .description =
                "The Kestrova dictation app's state: its version, what it is doing, the speech "
                "model and its phase, whether it is recording or processing, and its local API "
                "server. Fails with a message to act on when the app is not running.",
            .properties = {},
            .hints =
                {.readOnly = true, .destructive = false, .idempotent = true, .openWorld = false},
            .output = Output::Record,
            .outputSchema = R"({"type": "object", "properties": {
               "app_version": {"type": "string"}, "pid": {"type": "integer"},
               "uptime_seconds": {"type": "integer"}, "status_message": {"type": "string"},
               "selected_model_id": {"type": "string"}, "is_recording": {"type": "boolean"},
               "is_processing": {"type": "boolean"}, "server": {"type": "object"},
               "stt_model": {"type": "object"}}})",
        },
        {
            .name = "listen",
            .title = "Listen for the user's spoken answer",
            .words = {"listen"},
            .description =
                "Ask the user something and wait for the spoken answer: records one turn from "
                "the user's microphone through the Kestrova app and returns its transcript. Use "
                "it when the answer is to come back to you; a person must be there to speak. "
                "Recording stops on its own once the user pauses. Waits up to 45 seconds for "
                "the turn unless timeout_seconds says longer, and the host's own request "
                "time-out must allow as long; progress is reported while the turn lasts. Fails "
                "when nothing was said before the time-out. To let the user dictate into their "
                "own app instead, use dictate.",
            .properties =
                {{.name = "silence_seconds",
                  .parameter = "--silence",
                  .description = "Seconds of trailing silence that end the turn. Defaults to "
                                 "the app's auto-stop setting."},
                 {.name = "timeout_seconds",
                  .parameter = "--timeout",
                  .description =
                      "Seconds to wait for the turn before giving up. Defaults to 45, under "
                      "the 60-second request time-out many hosts keep; a longer wait needs the "
                      "host's request time-out raised to match.",
                  .fallback = kListenTimeout},
                 {.name = "raw",
                  .parameter = "--raw",
                  .description = "Skip the app's AI post-processing of the transcript."}},
            // It takes the microphone and the app's recorder while it lasts, and what it
            // returns is whatever the people in the room say.
            .hints =
                {.readOnly = false, .destructive = false, .idempotent = false, .openWorld = true},
            .output = Output::Record,
            .outputSchema = R"({"type": "object", "properties": {
               "text": {"type": "string", "description": "The transcript of the turn."},
               "duration_seconds": {"type": "number",
                                    "description": "How long the turn lasted."}},
             "required": ["text", "duration_seconds"]})",
            .progress = "Recording; the turn ends when the user pauses",
            .quiet = true,
        },
        {
            .name = "transcribe",
            .title = "Transcribe an audio file",
            .words = {"transcribe"},
            .description =
                "Transcribe an audio or video file on this machine with the Kestrova app's "
                "speech model. The path must name a regular file (not a pipe, a device or "
                "standard input); a relative path starts at the directory the server was "
                "started in. The result's text is the transcript, or with format srt or vtt "
                "the subtitles; with format json or verbose_json the result is the app's JSON "
                "transcript.",
            .properties =
                {{.name = "path",
                  .parameter = "file",
                  .description = "Path of the audio or video file; a leading ~ stands for the "
                                 "user's home.",
                  .required = true,
                  .file = true},
                 {.name = "format", .parameter = "--format"},
                 {.name = "model",
                  .parameter = "--model",
                  .description =
                      "Speech model id (or an unambiguous part of one) to transcribe with; "
                      "loaded first if it is not resident. Defaults to the app's selected "
                      "model."},
                 {.name = "language",
                  .parameter = "--language",
                  .description = "Spoken language hint, such as en."},
                 {.name = "prompt", .parameter = "--prompt"},
                 {.name = "clean", .parameter = "--clean"},
                 {.name = "preset",
                  .parameter = "--preset",
                  .description =
                      "AI preset name or id to clean the transcript with; implies clean."}},
            // It may load a speech model into the app, and with clean the text goes to the
            // AI backend the app is set up with, which may be a server elsewhere.
            .hints =
                {.readOnly = false, .destructive = false, .idempotent = true, .openWorld = true},
            .output = Output::Transcript,
            .outputSchema = R"({"type": "object", "properties": {
               "text": {"type": "string",
                        "description": "The transcript, or the subtitles of format srt or vtt."},
               "language": {"type": "string"}, "duration": {"type": "number"},
               "segments": {"type": "array", "items": {"type": "object"}}},
             "required": ["text"]})",
            .progress = "Transcribing",
        },
        {
            .name = "clean",
            .title = "Clean up text with AI",
            .words = {"clean"},
            .description =
                "Run text through the Kestrova app's AI post-processing (punctuation, filler "
                "words and false starts removed, the style of a preset) and return the cleaned "
                "text.",
            .properties = {{.name = "text",
                            .parameter = "text",
                            .description = "The text to clean.",
                            .required = true},
                           {.name = "preset",
                            .parameter = "--preset",
                            .description = "Preset name or id (see the presets tool). Defaults "
                                           "to the app's selected preset."}},
            // The app's AI backend may be a server elsewhere (Ollama, an OpenAI-compatible one).
            .hints =
                {.readOnly = true, .destructive = false, .idempotent = true, .openWorld = true},
            .output = Output::Record,
            .outputSchema = R"({"type": "object", "properties": {
               "text": {"type": "string", "description": "The cleaned text."},
               "preset": {"type": "string"}, "backend": {"type": "string"},
               "model": {"type": "string"}, "timing": {"type": "object"}},
             "required": ["text"]})",
        },
        {
            .name = "dictate",
            .title = "Drive the app's own dictation",
            .words = {"dictate"},
            .description =
                "Drive the Kestrova app's own dictation, as its hotkey does: the user speaks "
                "and the app types the transcript into the app the user has focused (or puts "
                "it on the clipboard or in a file, as it is set up). Nothing of it comes back "
                "here but the app's status message. To get the user's spoken answer back, use "
                "listen instead.",
            .properties = {{.name = "action",
                            .parameter = "action",
                            .description = "What to do: start, stop, toggle or cancel.",
                            .required = true},
                           {.name = "raw",
                            .parameter = "--raw",
                            .description = "Skip AI post-processing for this dictation."}},
            // Typing into the focused app replaces what is selected there; cancel discards a
            // dictation under way; toggle undoes itself.
            .hints =
                {.readOnly = false, .destructive = true, .idempotent = false, .openWorld = true},
        },
        {
            .name = "models",
            .title = "List the app's models",
            .words = {"models", "list"},
            .description = "Every speech and AI model the Kestrova app knows, with its state "
                           "(downloaded, loaded, selected) and any downloads under way.",
            .properties = {},
            .hints =
                {.readOnly = true, .destructive = false, .idempotent = true, .openWorld = false},
            .output = Output::Record,
            .outputSchema = R"({"type": "object", "properties": {
               "models": {"type": "array", "items": {"type": "object"}},
               "downloading": {"type": "array", "items": {"type": "object"}}}})",
        },
        {
            .name = "presets",
            .title = "List the app's AI presets",
            .words = {"presets"},
            .description = "The Kestrova app's AI post-processing presets, which one is "
                           "selected, and whether post-processing is on and with which backend.",
            .properties = {},
            .hints =
                {.readOnly = true, .destructive = false, .idempotent = true, .openWorld = false},
            .output = Output::Record,
            .outputSchema = R"({"type": "object", "properties": {
               "presets": {"type": "array", "items": {"type": "object"}},
               "enabled": {"type": "boolean"}, "backend": {"type": "string"}}})",
        },
    };
    return table;
}

const ToolEntry* entryNamed(std::string_view name) {
    for (const ToolEntry& entry : entries())
        if (entry.name == name) return &entry;
    return nullptr;
}

const cli::Parameter* parameterNamed(const cli::Command& leaf, std::string_view name) {
    for (const cli::Parameter& p : leaf.parameters())
        for (const std::string& n : p.names)
            if (n == name) return &p;
    return nullptr;
}

// The leaf of `words` in a root made for them.
const cli::Command* leafOf(const cli::Command& root, const std::vector<std::string>& words) {
    const cli::Command* command = &root;
    for (const std::string& word : words) command = command->find(word);
    return command;
}

// The JSON Schema of a parameter's values. The tools take flags, numbers of seconds, words
// and words from a set; the table names no parameter of another kind.
Json valueSchema(const cli::Parameter& p) {
    Json schema = Json::object();
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, bool*>) {
                schema["type"] = "boolean";
            } else if constexpr (std::is_same_v<T, double*> ||
                                 std::is_same_v<T, std::optional<double>*>) {
                schema["type"] = "number";
            } else if constexpr (std::is_same_v<T, cli::Choice>) {
                schema["type"] = "string";
                schema["enum"] = target.words;
            } else if constexpr (std::is_same_v<T, std::string*> ||
                                 std::is_same_v<T, std::optional<std::string>*> ||
                                 std::is_same_v<T, std::vector<std::string>*>) {
                schema["type"] = "string";
                if (!p.choices.empty()) schema["enum"] = p.choices;
            } else {
                throw std::logic_error("no tool takes the parameter " + p.names.front());
            }
        },
        p.target);
    return schema;
}

Json inputSchema(const ToolEntry& entry, const cli::Command& leaf) {
    Json properties = Json::object();
    Json required = Json::array();
    for (const Property& property : entry.properties) {
        const cli::Parameter* p = parameterNamed(leaf, property.parameter);
        Json schema = valueSchema(*p);
        schema["description"] = property.description ? property.description : p->help;
        if (!property.fallback.is_null()) schema["default"] = property.fallback;
        properties[property.name] = std::move(schema);
        if (property.required) required.push_back(property.name);
    }
    Json schema = {
        {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

Json annotations(const ToolEntry& entry) {
    return {{"title", entry.title},
            {"readOnlyHint", entry.hints.readOnly},
            {"destructiveHint", entry.hints.destructive},
            {"idempotentHint", entry.hints.idempotent},
            {"openWorldHint", entry.hints.openWorld}};
}

const char* typeWord(const Json& schema) {
    const std::string& type = schema["type"].get_ref<const std::string&>();
    if (type == "boolean") return "a boolean";
    if (type == "number") return "a number";
    return "a string";
}

// Puts `value` where the parameter of `property` keeps its value, as the parser would have
// put the word typed for it. Returns why it does not fit, naming the property, or nullopt.
std::optional<std::string> assign(const Property& property, const cli::Parameter& p,
                                  const Json& value) {
    std::optional<std::string> refusal;
    const auto wrongType = [&] {
        refusal = std::string(property.name) + " must be " + typeWord(valueSchema(p));
    };
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, bool*>) {
                if (!value.is_boolean()) return wrongType();
                *target = value.get<bool>();
            } else if constexpr (std::is_same_v<T, double*> ||
                                 std::is_same_v<T, std::optional<double>*>) {
                if (!value.is_number()) return wrongType();
                *target = value.get<double>();
            } else if constexpr (std::is_same_v<T, cli::Choice>) {
                if (!value.is_string()) return wrongType();
                const std::string& word = value.get_ref<const std::string&>();
                const auto& words = target.words;
                if (std::find(words.begin(), words.end(), word) == words.end()) {
                    refusal = std::string(property.name) + ": " +
                              cli::unknownChoice(word, words, p.choiceNoun);
                    return;
                }
                target.assign(word);
            } else if constexpr (std::is_same_v<T, std::string*> ||
                                 std::is_same_v<T, std::optional<std::string>*>) {
                if (!value.is_string()) return wrongType();
                *target = value.get<std::string>();
            } else if constexpr (std::is_same_v<T, std::vector<std::string>*>) {
                if (!value.is_string()) return wrongType();
                target->assign(1, value.get<std::string>());
            } else {
                throw std::logic_error("no tool takes the parameter " + p.names.front());
            }
        },
        p.target);
    return refusal;
}

void setFlag(const cli::Command& leaf, const char* name, bool value) {
    if (const cli::Parameter* p = parameterNamed(leaf, name)) *std::get<bool*>(p->target) = value;
}

// Buffers in place of the standard streams: a tool call has no terminal and no input, and
// each note it writes on standard error goes on as progress.
class BufferStreams final : public Streams {
public:
    explicit BufferStreams(const std::function<void(std::string_view)>& onNote) : onNote_(onNote) {}
    std::string readAll() override { return {}; }
    std::optional<std::string> readLine() override { return std::nullopt; }
    int inputDescriptor() override { throw InputError(EBADF); }
    bool isTerminal(StandardStream) const override { return false; }
    void flush() override {}

    std::string out;

protected:
    void writeOut(std::string_view bytes) override { out.append(bytes); }
    void writeErr(std::string_view bytes) override {
        if (!onNote_) return;
        if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
        if (!bytes.empty()) onNote_(bytes);
    }
    void setInterruptBytes(std::string) override {}

private:
    const std::function<void(std::string_view)>& onNote_;
};

// A call's own stop requests: the call's cancellation is the stop asked for, and there is
// nothing to wake on, since no tool runs a watch.
class CallStops final : public StopRequests {
public:
    explicit CallStops(const ExchangeAbandon* abandon) : abandon_(abandon) {}
    int keep() override { return -1; }
    int requested() const override { return abandon_ != nullptr ? abandon_->signal() : 0; }
    void setStopNote(const std::string&) override {}

private:
    const ExchangeAbandon* abandon_;
};

// A failure as the model is to read it: the command's parameters named as the tool's
// arguments, and a repair only the user can make said as theirs to make.
std::string failureText(const ToolEntry& entry, const Failure& failure) {
    switch (failure.kind) {
        case Failure::Kind::Error:
        case Failure::Kind::Usage:
            break;
        case Failure::Kind::Output:
        case Failure::Kind::Input:
            return std::string("Could not use the call's buffers: ") + std::strerror(failure.error);
        case Failure::Kind::OutOfMemory:
            return "Out of memory";
        case Failure::Kind::Stopped:
            return "The call was cancelled before it finished";
    }
    const auto argumentFor = [&entry](const std::string& parameter) {
        for (const Property& property : entry.properties)
            if (parameter == property.parameter) return std::string(property.name);
        return parameter;
    };
    std::string text = failure.wording.text(argumentFor);
    if (failure.repair)
        text +=
            ". Ask the user to " + failure.repair->action + " (" + failure.repair->command + ")";
    for (const std::string& line : failure.details) text += "\n  " + line;
    return text;
}

Json textContent(std::string text) {
    return Json::array({{{"type", "text"}, {"text", std::move(text)}}});
}

// The words for what is at a path that is no regular file.
std::string notRegularFile(const std::string& path, FileKind kind) {
    switch (kind) {
        case FileKind::Directory:
            return path + " is a directory, not a regular file";
        case FileKind::NamedPipe:
            return path + " is a pipe, not a regular file";
        case FileKind::Socket:
            return path + " is a socket, not a regular file";
        case FileKind::Device:
            return path + " is a device, not a regular file";
        case FileKind::Regular:
        case FileKind::Other:
            break;
    }
    return path + " is not a regular file";
}

// The path a call's argument names: a leading ~ the user's home, and a relative path from
// the directory the server started in, which no other call can move.
std::optional<std::string> absolutePath(const std::string& given, const Platform& platform) {
    std::string path = text::expandTilde(given, platform.homeDirectory());
    if (!path.empty() && path.front() == '/') return path;
    const std::string start = platform.workingDirectory();
    if (start.empty()) return std::nullopt;
    return start + (start.back() == '/' ? "" : "/") + path;
}

}  // namespace

Json toolList() {
    Json tools = Json::array();
    for (const ToolEntry& entry : entries()) {
        const auto root = makeRootCommand(entry.words);
        const cli::Command& leaf = *leafOf(*root, entry.words);
        Json tool = {{"name", entry.name},
                     {"title", entry.title},
                     {"description", entry.description},
                     {"inputSchema", inputSchema(entry, leaf)},
                     {"annotations", annotations(entry)}};
        if (entry.outputSchema) tool["outputSchema"] = Json::parse(entry.outputSchema);
        tools.push_back(std::move(tool));
    }
    return {{"tools", std::move(tools)}};
}

std::optional<std::string> progressNote(std::string_view name) {
    const ToolEntry* entry = entryNamed(name);
    if (entry == nullptr || entry->progress == nullptr) return std::nullopt;
    return entry->progress;
}

Json errorResult(std::string message) {
    return {{"content", textContent(std::move(message))}, {"isError", true}};
}

ToolCall::ToolCall(const std::string& name, const Json& arguments,
                   const std::optional<std::string>& socketPath)
    : name_(name), entry_(entryNamed(name)) {
    if (entry_ == nullptr) throw InvalidParams("Unknown tool: " + name);
    if (!arguments.is_object()) throw InvalidParams("arguments must be an object");
    root_ = makeRootCommand(entry_->words);
    leaf_ = leafOf(*root_, entry_->words);
    refusal_ = [&]() -> std::optional<std::string> {
        for (const auto& item : arguments.items()) {
            const std::string& key = item.key();
            const auto& properties = entry_->properties;
            if (std::none_of(properties.begin(), properties.end(),
                             [&key](const Property& p) { return key == p.name; })) {
                std::vector<std::string> names;
                for (const Property& p : properties) names.emplace_back(p.name);
                std::string message = "Unknown argument: " + key + "; " + name_ + " takes ";
                if (names.empty()) return message + "none";
                message += text::joined(names, ", ");
                if (auto near = cli::nearestName(key, names))
                    message += ". Did you mean '" + *near + "'?";
                return message;
            }
        }
        for (const Property& property : entry_->properties) {
            const auto given = arguments.find(property.name);
            // Null stands for leaving it out, as it does in the app's records.
            const bool absent = given == arguments.end() || given->is_null();
            if (absent && property.required) return std::string(property.name) + " is required";
            const Json& value = absent ? property.fallback : *given;
            if (value.is_null()) continue;
            if (property.file) {
                if (!value.is_string()) return std::string(property.name) + " must be a string";
                if (value == "-")
                    return std::string(property.name) +
                           ": a tool call has no standard input; name a file";
                // Resolved and opened when the call runs.
                path_ = value.get<std::string>();
                pathProperty_ = &property;
                continue;
            }
            if (auto refused = assign(property, *parameterNamed(*leaf_, property.parameter), value))
                return refused;
            // Subtitles are text whatever --json says: the result holds them as its text.
            if (entry_->output == Output::Transcript &&
                property.parameter == std::string_view("--format") &&
                (value == "srt" || value == "vtt"))
                subtitles_ = true;
        }
        setFlag(*leaf_, "--json", entry_->output != Output::Text);
        setFlag(*leaf_, "--quiet", entry_->quiet);
        if (socketPath)
            if (const cli::Parameter* p = parameterNamed(*leaf_, kSocketOption))
                *std::get<std::optional<std::string>*>(p->target) = *socketPath;
        return std::nullopt;
    }();
}

ToolCall::~ToolCall() = default;

Json ToolCall::run(const Context& outside, ExchangeAbandon* abandon,
                   const std::function<void(std::string_view)>& onNote) {
    if (refusal_) return errorResult(*refusal_);
    std::optional<HandedFile> handed;
    if (path_) {
        const Property& property = *pathProperty_;
        const auto path = absolutePath(*path_, outside.platform);
        if (!path)
            return errorResult(std::string(property.name) + ": " + *path_ +
                               " is relative, and the server's working directory is unknown; "
                               "give an absolute path");
        // Opened without waiting, before the command runs; the command reads what was opened.
        handed.emplace(outside.files, *path);
        if (const auto kind = handed->refused())
            return errorResult(std::string(property.name) + ": " + notRegularFile(*path, *kind));
        // Anything else (nothing there, no right to read it) the command says itself.
        assign(property, *parameterNamed(*leaf_, property.parameter), *path);
    }
    BufferStreams streams(onNote);
    CallStops stops(abandon);
    Context context{streams, outside.clock, outside.platform, handed ? *handed : outside.files,
                    stops};
    // The client the command makes from its options is the one a cancellation abandons.
    if (GlobalOptions* shared = leaf_->sharedOptions()) shared->abandon = abandon;
    std::optional<Failure> failure = runCatchingFailure([&] {
        if (const auto& check = leaf_->check()) check();
        leaf_->work()(context);
    });
    if (failure) {
        stopped_ = failure->kind == Failure::Kind::Stopped;
        return errorResult(failureText(*entry_, *failure));
    }
    std::string text = std::move(streams.out);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (entry_->output == Output::Text)
        return {{"content", textContent(std::move(text))}, {"isError", false}};
    Json record;
    if (subtitles_) {
        record = {{"text", std::move(text)}};
    } else {
        record = Json::parse(text, nullptr, false);
        // The record holds it all now: let the printed form go before the compact one is
        // made, so a call holds its reply twice at most, not three times.
        std::string().swap(text);
        if (!record.is_object()) return errorResult("The app's reply is not a JSON object");
    }
    return {{"content", textContent(record.dump(-1, ' ', false, Json::error_handler_t::replace))},
            {"structuredContent", std::move(record)},
            {"isError", false}};
}

}  // namespace kestrova::Mcp

#include "commands/mcp/tools.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "cli/cli_error.h"
#include "cli/error_boundary.h"
#include "cli/global_options.h"
#include "cli/suggestion.h"
#include "client/abandon.h"
#include "commands/commands.h"

namespace kestrova::Mcp {

// One argument of a tool: the parameter of the command it fills, and what the agent is
// told of it when the parameter's own help would not do.
struct Property {
    const char* name;
    const char* parameter;              // an option's long name, or a positional argument's name
    const char* description = nullptr;  // none: the parameter's help
    bool required = false;
    bool file = false;  // a path, which cannot be "-": a call has no standard input
};

// What a tool makes of a command's standard output.
enum class Output {
    Text,    // the text itself
    Record,  // the JSON that --json prints, as structured content and as text
};

struct ToolEntry {
    const char* name;
    std::vector<std::string> words;  // the command, as typed after `kestrova`
    const char* description;
    std::vector<Property> properties;
    Output output = Output::Text;
    const char* outputSchema = nullptr;  // for a record
    const char* textKey = nullptr;       // the member of the record given as text
    // What progress a call reports while it lasts, before the command says more; none for
    // a call too short to need any.
    const char* progress = nullptr;
    // The command's notes are for a person at a terminal ("Ctrl-C to abort"), not progress.
    bool quiet = false;
};

namespace {

const std::vector<ToolEntry>& entries() {
    static const std::vector<ToolEntry> table = {
        {"status",
         {"status"},
         "The Kestrova dictation app's state: its version, what it is doing, the speech model "
         "and its phase, whether it is recording or processing, and its local API server. "
         "Fails with a message to act on when the app is not running.",
         {},
         Output::Record,
         R"({"type": "object", "properties": {
               "app_version": {"type": "string"}, "pid": {"type": "integer"},
               "uptime_seconds": {"type": "integer"}, "status_message": {"type": "string"},
               "selected_model_id": {"type": "string"}, "is_recording": {"type": "boolean"},
               "is_processing": {"type": "boolean"}, "server": {"type": "object"},
               "stt_model": {"type": "object"}}})"},
        {"listen",
         {"listen"},
         "Record one spoken turn from the user's microphone through the Kestrova app and "
         "return its transcript. Recording stops on its own once the user pauses, so use it "
         "to ask the user something and wait for the spoken answer; a turn may last minutes. "
         "Fails when nothing was said before the time-out.",
         {{"silence_seconds", "--silence",
           "Seconds of trailing silence that end the turn. Defaults to the app's auto-stop "
           "setting."},
          {"timeout_seconds", "--timeout",
           "Seconds to wait for the turn before giving up. Defaults to 120."},
          {"raw", "--raw", "Skip the app's AI post-processing of the transcript."}},
         Output::Record,
         R"({"type": "object", "properties": {
               "text": {"type": "string", "description": "The transcript of the turn."},
               "duration_seconds": {"type": "number",
                                    "description": "How long the turn lasted."}},
             "required": ["text", "duration_seconds"]})",
         "text",
         "Recording; the turn ends when the user pauses",
         true},
        {"transcribe",
         {"transcribe"},
         "Transcribe an audio or video file on this machine with the Kestrova app's speech "
         "model and return the transcript as text (or subtitles, with a format).",
         {{"path", "file",
           "Path of the audio or video file; a leading ~ stands for the user's home.", true, true},
          {"format", "--format"},
          {"model", "--model",
           "Speech model id (or an unambiguous part of one) to transcribe with; loaded first "
           "if it is not resident. Defaults to the app's selected model."},
          {"language", "--language", "Spoken language hint, such as en."},
          {"prompt", "--prompt"},
          {"clean", "--clean"},
          {"preset", "--preset",
           "AI preset name or id to clean the transcript with; implies clean."}},
         Output::Text,
         nullptr,
         nullptr,
         "Transcribing"},
        {"clean",
         {"clean"},
         "Run text through the Kestrova app's AI post-processing (punctuation, filler words "
         "and false starts removed, the style of a preset) and return the cleaned text.",
         {{"text", "text", "The text to clean.", true},
          {"preset", "--preset",
           "Preset name or id (see the presets tool). Defaults to the app's selected preset."}},
         Output::Text},
        {"dictate",
         {"dictate"},
         "Drive the Kestrova app's own dictation, as its hotkey does: the transcript lands "
         "wherever the app puts it (the cursor, the clipboard or a file), not here. Returns the "
         "app's status message. To get a transcript back instead, use listen.",
         {{"action", "action", "What to do: start, stop, toggle or cancel.", true},
          {"raw", "--raw", "Skip AI post-processing for this dictation."}},
         Output::Text},
        {"models",
         {"models", "list"},
         "Every speech and AI model the Kestrova app knows, with its state (downloaded, "
         "loaded, selected) and any downloads under way.",
         {},
         Output::Record,
         R"({"type": "object", "properties": {
               "models": {"type": "array", "items": {"type": "object"}},
               "downloading": {"type": "array", "items": {"type": "object"}}}})"},
        {"presets",
         {"presets"},
         "The Kestrova app's AI post-processing presets, which one is selected, and whether "
         "post-processing is on and with which backend.",
         {},
         Output::Record,
         R"({"type": "object", "properties": {
               "presets": {"type": "array", "items": {"type": "object"}},
               "enabled": {"type": "boolean"}, "backend": {"type": "string"}}})"},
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

// The JSON Schema of a parameter's values.
Json valueSchema(const cli::Parameter& p) {
    Json schema = Json::object();
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, bool*>) {
                schema["type"] = "boolean";
            } else if constexpr (std::is_same_v<T, std::int32_t*> ||
                                 std::is_same_v<T, std::optional<std::int64_t>*>) {
                schema["type"] = "integer";
            } else if constexpr (std::is_same_v<T, double*> ||
                                 std::is_same_v<T, std::optional<double>*>) {
                schema["type"] = "number";
            } else if constexpr (std::is_same_v<T, cli::Choice>) {
                schema["type"] = "string";
                schema["enum"] = target.words;
            } else {
                schema["type"] = "string";
                if (!p.choices.empty()) schema["enum"] = p.choices;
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
        properties[property.name] = std::move(schema);
        if (property.required) required.push_back(property.name);
    }
    Json schema = {
        {"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

const char* typeWord(const Json& schema) {
    const std::string& type = schema["type"].get_ref<const std::string&>();
    if (type == "boolean") return "a boolean";
    if (type == "integer") return "an integer";
    if (type == "number") return "a number";
    return "a string";
}

// Puts `value` where the parameter of `property` keeps its value, as the parser would have
// put the word typed for it; throws InvalidParams naming the property when it does not fit.
void assign(const Property& property, const cli::Parameter& p, const Json& value) {
    auto wrongType = [&] {
        return InvalidParams(std::string(property.name) + " must be " + typeWord(valueSchema(p)));
    };
    std::visit(
        [&](const auto& target) {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, bool*>) {
                if (!value.is_boolean()) throw wrongType();
                *target = value.get<bool>();
            } else if constexpr (std::is_same_v<T, std::int32_t*> ||
                                 std::is_same_v<T, std::optional<std::int64_t>*>) {
                using Number = std::conditional_t<std::is_same_v<T, std::int32_t*>, std::int32_t,
                                                  std::int64_t>;
                if (!value.is_number_integer()) throw wrongType();
                if (value.is_number_unsigned()
                        ? value.get<std::uint64_t>() >
                              static_cast<std::uint64_t>(std::numeric_limits<Number>::max())
                        : value.get<std::int64_t>() < std::numeric_limits<Number>::min() ||
                              value.get<std::int64_t>() > std::numeric_limits<Number>::max())
                    throw InvalidParams(std::string(property.name) + " is out of range");
                *target = static_cast<Number>(value.get<std::int64_t>());
            } else if constexpr (std::is_same_v<T, double*> ||
                                 std::is_same_v<T, std::optional<double>*>) {
                if (!value.is_number()) throw wrongType();
                *target = value.get<double>();
            } else {
                if (!value.is_string()) throw wrongType();
                const std::string& word = value.get_ref<const std::string&>();
                if constexpr (std::is_same_v<T, cli::Choice>) {
                    const auto& words = target.words;
                    if (std::find(words.begin(), words.end(), word) == words.end())
                        throw InvalidParams(std::string(property.name) + ": " +
                                            cli::unknownChoice(word, words, p.choiceNoun));
                    target.assign(word);
                } else if constexpr (std::is_same_v<T, std::vector<std::string>*>) {
                    target->assign(1, word);
                } else {
                    *target = word;
                }
            }
        },
        p.target);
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

    std::string out, err;

protected:
    void writeOut(std::string_view bytes) override { out.append(bytes); }
    void writeErr(std::string_view bytes) override {
        err.append(bytes);
        if (!onNote_) return;
        if (!bytes.empty() && bytes.back() == '\n') bytes.remove_suffix(1);
        if (!bytes.empty() && bytes.rfind("error: ", 0) != 0) onNote_(bytes);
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

// The message of the last "error: " (or the parser's "Error: ") line of `err`, with the
// indented lines that follow it.
std::string errorMessage(const std::string& err) {
    std::string found;
    bool continuing = false;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos) end = err.size();
        const std::string_view line(err.data() + start, end - start);
        bool opens = false;
        for (std::string_view prefix : {"error: ", "Error: "}) {
            if (line.rfind(prefix, 0) == 0) {
                found = line.substr(prefix.size());
                opens = true;
            }
        }
        // Indented lines go on with the error above them, as the candidates of a name do.
        if (opens)
            continuing = true;
        else if (continuing && line.rfind("  ", 0) == 0)
            (found += '\n') += line;
        else
            continuing = false;
        start = end + 1;
    }
    if (!found.empty()) return found;
    std::string_view rest = err;
    while (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
    return std::string(rest);
}

Json textContent(std::string text) {
    return Json::array({{{"type", "text"}, {"text", std::move(text)}}});
}

}  // namespace

Json toolList() {
    Json tools = Json::array();
    for (const ToolEntry& entry : entries()) {
        const auto root = makeRootCommand(entry.words);
        const cli::Command& leaf = *leafOf(*root, entry.words);
        Json tool = {{"name", entry.name},
                     {"description", entry.description},
                     {"inputSchema", inputSchema(entry, leaf)}};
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

ToolCall::ToolCall(const std::string& name, const Json& arguments,
                   const std::optional<std::string>& socketPath)
    : name_(name), entry_(entryNamed(name)) {
    if (entry_ == nullptr) throw InvalidParams("Unknown tool: " + name);
    if (!arguments.is_object()) throw InvalidParams("arguments must be an object");
    root_ = makeRootCommand(entry_->words);
    leaf_ = leafOf(*root_, entry_->words);
    for (const auto& [key, value] : arguments.items()) {
        bool known = false;
        for (const Property& property : entry_->properties) known |= key == property.name;
        if (!known) throw InvalidParams("Unknown argument: " + key);
    }
    for (const Property& property : entry_->properties) {
        const auto given = arguments.find(property.name);
        // Null stands for leaving it out, as it does in the app's records.
        if (given == arguments.end() || given->is_null()) {
            if (property.required) throw InvalidParams(std::string(property.name) + " is required");
            continue;
        }
        if (property.file && *given == "-")
            throw InvalidParams(std::string(property.name) +
                                ": a tool call has no standard input; name a file");
        assign(property, *parameterNamed(*leaf_, property.parameter), *given);
    }
    setFlag(*leaf_, "--json", entry_->output == Output::Record);
    setFlag(*leaf_, "--quiet", entry_->quiet);
    if (socketPath)
        if (const cli::Parameter* p = parameterNamed(*leaf_, kSocketOption))
            *std::get<std::optional<std::string>*>(p->target) = *socketPath;
    if (const auto& check = leaf_->check()) {
        try {
            check();
        } catch (const UsageError& error) {
            // The command's check names its option; the agent knows the argument.
            for (const Property& property : entry_->properties) {
                const std::string option = std::string(property.parameter) + " ";
                if (option.rfind("--", 0) == 0 && error.message.rfind(option, 0) == 0)
                    throw InvalidParams(property.name + error.message.substr(option.size() - 1));
            }
            throw InvalidParams(error.message);
        }
    }
}

ToolCall::~ToolCall() = default;

Json ToolCall::run(const Context& outside, ExchangeAbandon* abandon,
                   const std::function<void(std::string_view)>& onNote) {
    BufferStreams streams(onNote);
    CallStops stops(abandon);
    Context context{streams, outside.clock, outside.platform, outside.files, stops, abandon};
    int status = ExitCode::failure;
    try {
        status = runReportingErrors(context, [&] { leaf_->work()(context); });
    } catch (const UsageError& error) {
        // Found by the work before it sent anything, as the command line reports it.
        streams.err += "Error: " + error.message + "\n";
        status = ExitCode::usage;
    } catch (const std::exception& error) {
        streams.err += std::string("error: ") + error.what() + "\n";
        status = ExitCode::failure;
    }
    return toolResult(status, streams.out, streams.err, entry_->output == Output::Record,
                      entry_->textKey ? entry_->textKey : "");
}

Json toolResult(int status, const std::string& out, const std::string& err, bool structured,
                std::string_view textKey) {
    if (status != ExitCode::success)
        return {{"content", textContent(errorMessage(err))}, {"isError", true}};
    std::string text = out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!structured) return {{"content", textContent(std::move(text))}, {"isError", false}};
    Json record = Json::parse(out, nullptr, false);
    if (!record.is_object())
        return {{"content", textContent("The app's reply is not a JSON object")},
                {"isError", true}};
    if (!textKey.empty()) {
        const auto member = record.find(std::string(textKey));
        if (member != record.end() && member->is_string()) text = member->get<std::string>();
    }
    return {{"content", textContent(std::move(text))},
            {"structuredContent", std::move(record)},
            {"isError", false}};
}

}  // namespace kestrova::Mcp

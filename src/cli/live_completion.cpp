#include "cli/live_completion.h"

#include "cli/cli_error.h"
#include "cli/global_options.h"
#include "client/control_client.h"
#include "protocol/endpoints.h"
#include "text/terminal_safe.h"

namespace kestrova::cli {

namespace {

using ControlAPI::ControlModel;
namespace Endpoints = ControlAPI::Endpoints;

struct LiveSet {
    ValueCompletion completion;
    std::string_view word;
};

constexpr LiveSet kLiveSets[] = {
    {ValueCompletion::Models, "models"},
    {ValueCompletion::DownloadedModels, "downloaded-models"},
    {ValueCompletion::NotDownloadedModels, "not-downloaded-models"},
    {ValueCompletion::SpeechModels, "speech-models"},
    {ValueCompletion::AIModels, "ai-models"},
    {ValueCompletion::Presets, "presets"},
};

std::optional<ValueCompletion> liveSetNamed(std::string_view word) {
    for (const LiveSet& set : kLiveSets)
        if (set.word == word) return set.completion;
    return std::nullopt;
}

bool inSet(ValueCompletion set, const ControlModel& model) {
    switch (set) {
        case ValueCompletion::DownloadedModels:
            return model.downloaded;
        case ValueCompletion::NotDownloadedModels:
            return !model.downloaded;
        case ValueCompletion::SpeechModels:
            return model.role == ControlAPI::speechModelRole;
        case ValueCompletion::AIModels:
            return model.role == ControlAPI::aiModelRole;
        default:
            return true;
    }
}

// The shells read one value a line, and show what they offer on the terminal: a value
// with a line break or another control character (C0, DEL or C1) in it cannot be offered
// whole, and could move the cursor or recolour the screen, and one with a format character
// (U+202E, say) or a line separator would show as something it is not, so it is left out.
// So is an empty one.
bool offerable(std::string_view value) {
    return !value.empty() && value.find_first_of("\n\t") == std::string_view::npos &&
           !text::hasControls(value);
}

std::vector<std::string> valuesOf(ValueCompletion set, const ControlClient& client) {
    std::vector<std::string> values;
    if (set == ValueCompletion::Presets) {
        const auto presets =
            client.record(Endpoints::presets.withTimeout(ControlAPI::Timeouts::liveCompletion));
        for (const auto& preset : presets.presets) values.push_back(preset.name);
        return values;
    }
    const auto models =
        client.record(Endpoints::models.withTimeout(ControlAPI::Timeouts::liveCompletion));
    for (const auto& model : models.models)
        if (inSet(set, model)) values.push_back(model.id);
    return values;
}

// `__complete <set> [--socket <path> | --socket=<path>]...`: the set, and the last socket
// named. Nothing for anything else.
struct Request {
    ValueCompletion set;
    GlobalOptions options;
};

std::optional<Request> parsed(const std::vector<std::string>& args) {
    if (args.size() < 2) return std::nullopt;
    auto set = liveSetNamed(args[1]);
    if (!set) return std::nullopt;
    Request request{*set, {}};
    const std::string socket = kSocketOption, socketIs = socket + "=";
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == socket && i + 1 < args.size()) {
            request.options.socketPath = args[++i];
        } else if (args[i].rfind(socketIs, 0) == 0) {
            request.options.socketPath = args[i].substr(socketIs.size());
        } else {
            return std::nullopt;
        }
    }
    return request;
}

}  // namespace

std::optional<std::string_view> liveSetWord(ValueCompletion completion) {
    for (const LiveSet& set : kLiveSets)
        if (set.completion == completion) return set.word;
    return std::nullopt;
}

std::optional<int> runLiveCompletion(const std::vector<std::string>& args, Context& context) {
    if (args.empty() || args.front() != kLiveCompletionCommand) return std::nullopt;
    try {
        auto request = parsed(args);
        if (!request) return ExitCode::success;
        const ControlClient client = request->options.client(context);
        std::string lines;
        for (const auto& value : valuesOf(request->set, client))
            if (offerable(value)) lines += value + "\n";
        context.io.out(lines);
        context.io.flush();
    } catch (...) {
        // Whatever it was, the shell offers nothing rather than an error.
    }
    return ExitCode::success;
}

}  // namespace kestrova::cli

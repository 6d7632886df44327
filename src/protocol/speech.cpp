#include "protocol/speech.h"

#include <charconv>

namespace kestrova::ControlAPI {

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

bool isSubtitleFormat(TranscriptFormat format) {
    return format == TranscriptFormat::srt || format == TranscriptFormat::vtt;
}

bool producesFormat(std::string_view modelId, TranscriptFormat format) {
    return !isSubtitleFormat(format) || modelId.find("whisper") != std::string_view::npos;
}

std::string temperatureText(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Only a plain integer needs a fraction part; "inf" and "nan" stay as they are.
    if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
    return text;
}

namespace {

// Lists each field of a form that is present, under its wire name, as the form spells it.
struct FieldLister {
    FormFields& fields;

    void operator()(const char* name, TranscriptFormat value) {
        fields.emplace_back(snakeCase(name), std::string(rawValue(value)));
    }
    void operator()(const char* name, const std::optional<std::string>& value) {
        if (value) fields.emplace_back(snakeCase(name), *value);
    }
    void operator()(const char* name, const std::optional<double>& value) {
        if (value) fields.emplace_back(snakeCase(name), temperatureText(*value));
    }
};

}  // namespace

FormFields formFields(const ControlTranscriptionForm& form) {
    FormFields fields;
    FieldLister lister{fields};
    ControlTranscriptionForm copy = form;  // describe takes a record it could fill
    describe(lister, copy);
    return fields;
}

std::string_view rawValue(DictateAction action) {
    switch (action) {
        case DictateAction::start:
            return "start";
        case DictateAction::stop:
            return "stop";
        case DictateAction::toggle:
            return "toggle";
        case DictateAction::cancel:
            return "cancel";
    }
    return "toggle";
}

}  // namespace kestrova::ControlAPI

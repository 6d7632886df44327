// The upload form: fields and a file through the writer the upload uses, read back by a
// reader of our own (split at the delimiters first, then each part's headers) with the
// boundary taken from the content type.
//
// Input: the first byte's low three bits give the number of fields; the rest is split at
// NUL bytes into the file name, then each field's name and value, then the file's bytes
// (the remainder, NULs and all). "{B}" anywhere stands for the boundary of the upload, which
// is random and so could not otherwise reach a field or the file.
//
// Field names and values are inserted verbatim and the file's bytes unchanged, so the form
// is ambiguous exactly where one of them holds a delimiter: "\r\n--" + boundary inside a
// name, or inside a value or the file's bytes with a line break put before them. Such a
// body is checked to be, byte for byte, the layout of the form with everything verbatim.
// Otherwise the body splits into exactly one part per field plus the file part. A name
// holding a double quote, CR or LF cannot be read back as itself from its quoted parameter;
// for that field the part is checked to be the layout with the name verbatim. Every other
// field reads back with its exact name and value. The file name is escaped, so the file part
// always reads back: name "file", a filename parameter free of quotes and line breaks that
// decodes (%22, %0D, %0A) to the name as given (when the name held none of those three
// sequences itself, which decode too), its content type, and the file's bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "client/multipart.h"

using namespace kestrova;

namespace {

constexpr std::string_view kPlaceholder = "{B}";

std::string replacedAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t pos = 0;;) {
        std::size_t at = text.find(from, pos);
        out.append(text.substr(pos, at == std::string_view::npos ? at : at - pos));
        if (at == std::string_view::npos) return out;
        out.append(to);
        pos = at + from.size();
    }
}

bool contains(std::string_view text, std::string_view piece) {
    return text.find(piece) != std::string_view::npos;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool isHexUpper(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// "----kestrova-" and a version 4 UUID in canonical upper-case form.
bool isKestrovaBoundary(std::string_view boundary) {
    constexpr std::string_view prefix = "----kestrova-";
    if (boundary.substr(0, prefix.size()) != prefix) return false;
    std::string_view uuid = boundary.substr(prefix.size());
    if (uuid.size() != 36) return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !isHexUpper(uuid[i])) return false;
    }
    return uuid[14] == '4' && contains("89AB", uuid.substr(19, 1));
}

// A header or parameter value, trimmed of blanks.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// `type; key=value; key="quoted value"`. Quoted values run to the next double quote: forms
// percent-encode quotes in names rather than escaping them with a backslash.
std::optional<std::pair<std::string, Params>> parseHeaderValue(std::string_view value) {
    std::size_t semicolon = value.find(';');
    std::pair<std::string, Params> out{std::string(trimmed(value.substr(0, semicolon))), {}};
    std::size_t pos = semicolon;
    while (pos != std::string_view::npos) {
        ++pos;  // past ';'
        std::size_t equals = value.find('=', pos);
        if (equals == std::string_view::npos) return std::nullopt;
        std::string key(trimmed(value.substr(pos, equals - pos)));
        for (const auto& [seen, unused] : out.second)
            if (sameWord(seen, key)) return std::nullopt;
        std::size_t start = equals + 1;
        while (start < value.size() && value[start] == ' ')
            ++start;
        std::string param;
        if (start < value.size() && value[start] == '"') {
            std::size_t close = value.find('"', start + 1);
            if (close == std::string_view::npos) return std::nullopt;
            param = value.substr(start + 1, close - start - 1);
            pos = close + 1;
            while (pos < value.size() && value[pos] == ' ')
                ++pos;
            if (pos < value.size() && value[pos] != ';') return std::nullopt;
            if (pos == value.size()) pos = std::string_view::npos;
        } else {
            std::size_t end = value.find(';', start);
            param = trimmed(value.substr(start, end == std::string_view::npos ? end : end - start));
            pos = end;
        }
        out.second.emplace_back(std::move(key), std::move(param));
    }
    return out;
}

std::optional<std::string> boundaryOf(std::string_view contentType) {
    auto parsed = parseHeaderValue(contentType);
    if (!parsed || !sameWord(parsed->first, "multipart/form-data")) return std::nullopt;
    for (const auto& [key, value] : parsed->second)
        if (sameWord(key, "boundary")) return value;
    return std::nullopt;
}

struct Form {
    std::string_view preamble;
    std::vector<std::string_view> encapsulations;  // each part's headers and content
    std::string_view epilogue;
};

// Splits a body at "--" + boundary (at the start) and "\r\n--" + boundary lines, up to the
// close delimiter. Nothing when the body has no close delimiter.
std::optional<Form> split(std::string_view body, std::string_view boundary) {
    const std::string dashBoundary = "--" + std::string(boundary);
    const std::string delimiter = "\r\n" + dashBoundary;
    Form form;
    std::size_t after = 0;
    if (body.substr(0, dashBoundary.size()) == dashBoundary) {
        after = dashBoundary.size();
    } else {
        std::size_t at = body.find(delimiter);
        if (at == std::string_view::npos) return std::nullopt;
        form.preamble = body.substr(0, at);
        after = at + delimiter.size();
    }
    for (;;) {
        if (body.substr(after, 2) == "--") {
            form.epilogue = body.substr(after + 2);
            return form;
        }
        while (after < body.size() && (body[after] == ' ' || body[after] == '\t'))
            ++after;
        if (body.substr(after, 2) != "\r\n") return std::nullopt;
        std::size_t start = after + 2;
        std::size_t next = body.find(delimiter, start);
        if (next == std::string_view::npos) return std::nullopt;
        form.encapsulations.push_back(body.substr(start, next - start));
        after = next + delimiter.size();
    }
}

struct Part {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string_view content;

    const std::string* header(std::string_view name) const {
        for (const auto& [key, value] : headers)
            if (sameWord(key, name)) return &value;
        return nullptr;
    }
};

std::optional<Part> parsePart(std::string_view encapsulation) {
    Part part;
    std::string_view head;
    if (encapsulation.substr(0, 2) == "\r\n") {
        part.content = encapsulation.substr(2);
    } else {
        std::size_t end = encapsulation.find("\r\n\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        head = encapsulation.substr(0, end);
        part.content = encapsulation.substr(end + 4);
    }
    for (std::size_t pos = 0; pos < head.size();) {
        std::size_t end = head.find("\r\n", pos);
        std::string_view line = head.substr(pos, end == std::string_view::npos ? end : end - pos);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t')
            return std::nullopt;
        part.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trimmed(line.substr(colon + 1))));
        pos = end == std::string_view::npos ? head.size() : end + 2;
    }
    return part;
}

// The form-data parameters of a part's Content-Disposition.
std::optional<Params> disposition(const Part& part) {
    const std::string* value = part.header("Content-Disposition");
    if (!value) return std::nullopt;
    auto parsed = parseHeaderValue(*value);
    if (!parsed || !sameWord(parsed->first, "form-data")) return std::nullopt;
    return parsed->second;
}

// The filename parameter's three escapes undone; everything else as it stands.
std::string decodedFilename(std::string_view parameter) {
    std::string out;
    for (std::size_t i = 0; i < parameter.size(); ++i) {
        std::string_view code = parameter.substr(i, 3);
        char c = code == "%22" ? '"' : code == "%0D" ? '\r' : code == "%0A" ? '\n' : '\0';
        if (c != '\0') {
            out.push_back(c);
            i += 2;
        } else {
            out.push_back(parameter[i]);
        }
    }
    return out;
}

// The form as laid out, every name, value and byte verbatim.
std::string layout(std::string_view boundary, const FormFields& fields, std::string_view file,
                   std::string_view filenameParameter) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + std::string(boundary) + "\r\nContent-Disposition: form-data; name=\"" +
                name + "\"\r\n\r\n" + value + "\r\n";
    body += "--" + std::string(boundary) +
            "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
            std::string(filenameParameter) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    body += std::string(file) + "\r\n--" + std::string(boundary) + "--\r\n";
    return body;
}

void checkFilePart(std::string_view encapsulation, std::string_view filename,
                   std::string_view bytes) {
    auto part = parsePart(encapsulation);
    FUZZ_REQUIRE(part.has_value());
    FUZZ_REQUIRE(part->headers.size() == 2);
    auto params = disposition(*part);
    FUZZ_REQUIRE(params && params->size() == 2);
    FUZZ_REQUIRE(sameWord((*params)[0].first, "name") && (*params)[0].second == "file");
    FUZZ_REQUIRE(sameWord((*params)[1].first, "filename"));
    const std::string& parameter = (*params)[1].second;
    FUZZ_REQUIRE(parameter.find_first_of("\"\r\n") == std::string::npos);
    // Decoding the parameter undoes the escapes; it also decodes those sequences where the
    // name held them itself, exactly as it decodes them in the name as given.
    FUZZ_REQUIRE(decodedFilename(parameter) == decodedFilename(filename));
    if (!contains(filename, "%22") && !contains(filename, "%0D") && !contains(filename, "%0A"))
        FUZZ_REQUIRE(decodedFilename(parameter) == filename);
    const std::string* type = part->header("Content-Type");
    FUZZ_REQUIRE(type && *type == "application/octet-stream");
    FUZZ_REQUIRE(part->content == bytes);
}

void checkBody(std::string_view contentType, std::string_view body, const FormFields& fields,
               std::string_view filename, std::string_view bytes) {
    auto boundary = boundaryOf(contentType);
    FUZZ_REQUIRE(boundary.has_value());
    const std::string delimiter = "\r\n--" + *boundary;

    bool ambiguous = contains("\r\n" + std::string(bytes), delimiter);
    for (const auto& [name, value] : fields)
        ambiguous = ambiguous || contains(name, delimiter) || contains("\r\n" + value, delimiter);
    if (ambiguous) {
        // Only the file name is escaped, and its escape keeps every delimiter out of it.
        std::string parameter =
            replacedAll(replacedAll(replacedAll(filename, "\"", "%22"), "\r", "%0D"), "\n", "%0A");
        FUZZ_REQUIRE(body == layout(*boundary, fields, bytes, parameter));
        return;
    }

    auto form = split(body, *boundary);
    FUZZ_REQUIRE(form.has_value());
    FUZZ_REQUIRE(form->preamble.empty());
    FUZZ_REQUIRE(form->epilogue == "\r\n");
    FUZZ_REQUIRE(form->encapsulations.size() == fields.size() + 1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const auto& [name, value] = fields[i];
        std::string_view encapsulation = form->encapsulations[i];
        if (name.find_first_of("\"\r\n") != std::string::npos) {
            FUZZ_REQUIRE(encapsulation ==
                         "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value);
            continue;
        }
        auto part = parsePart(encapsulation);
        FUZZ_REQUIRE(part.has_value());
        FUZZ_REQUIRE(part->headers.size() == 1);
        auto params = disposition(*part);
        FUZZ_REQUIRE(params && params->size() == 1);
        FUZZ_REQUIRE(sameWord((*params)[0].first, "name") && (*params)[0].second == name);
        FUZZ_REQUIRE(part->content == value);
    }
    checkFilePart(form->encapsulations.back(), filename, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t fieldCount = data[0] % 8;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string_view> pieces;
    while (pieces.size() < 1 + 2 * fieldCount) {
        std::size_t end = rest.find('\0');
        pieces.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const std::string_view filename = pieces[0];
    FormFields fields;
    for (std::size_t i = 0; i < fieldCount; ++i)
        fields.emplace_back(pieces[1 + 2 * i], pieces[2 + 2 * i]);
    const std::string_view bytes = rest;

    const MultipartFrame frame = multipartFrame(fields, filename);
    const MultipartFrame other = multipartFrame(fields, filename);
    auto boundary = boundaryOf(frame.contentType);
    auto otherBoundary = boundaryOf(other.contentType);
    FUZZ_REQUIRE(boundary && otherBoundary);
    FUZZ_REQUIRE(frame.contentType == "multipart/form-data; boundary=" + *boundary);
    FUZZ_REQUIRE(isKestrovaBoundary(*boundary) && isKestrovaBoundary(*otherBoundary));
    FUZZ_REQUIRE(boundary->size() <= 70);  // the longest boundary a reader has to accept
    FUZZ_REQUIRE(*boundary != *otherBoundary);
    // The frame is the head and tail of its boundary, so the pieces below are the upload's.
    FUZZ_REQUIRE(frame.head == multipartHead(*boundary, fields, filename));
    FUZZ_REQUIRE(frame.tail == multipartTail(*boundary));

    checkBody(frame.contentType, frame.head + std::string(bytes) + frame.tail, fields, filename,
              bytes);
    checkBody(other.contentType, other.head + std::string(bytes) + other.tail, fields, filename,
              bytes);

    // The same upload with the boundary put where the input asked for it.
    bool placed = contains(filename, kPlaceholder) || contains(bytes, kPlaceholder);
    FormFields withBoundary;
    for (const auto& [name, value] : fields) {
        placed = placed || contains(name, kPlaceholder) || contains(value, kPlaceholder);
        withBoundary.emplace_back(replacedAll(name, kPlaceholder, *boundary),
                                  replacedAll(value, kPlaceholder, *boundary));
    }
    if (placed) {
        std::string name = replacedAll(filename, kPlaceholder, *boundary);
        std::string file = replacedAll(bytes, kPlaceholder, *boundary);
        checkBody(frame.contentType,
                  multipartHead(*boundary, withBoundary, name) + file + multipartTail(*boundary),
                  withBoundary, name, file);
    }
    return 0;
}

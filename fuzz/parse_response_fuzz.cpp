// Any bytes the app may send, split into status and body and framed as the header says:
// the split either succeeds with the status of the first line and the body its framing
// gives (as many bytes after the blank line as its Content-Length says, or all of them
// when it says none; or, for a chunked body, its chunks joined), or
// fails with one of the reader's errors. A second, plainer reading of the same bytes
// decides which: the status line, the Content-Length and the chunks are read again here
// without the incremental reader. The bytes handed over in pieces (their size taken from
// the first byte) give the same outcome as all at once, and small limits change it only
// into a limit's error, and only when the reply passes one. Turning a result into an
// error never fails.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "check.h"
#include "cli/cli_error.h"
#include "cli/error_boundary.h"
#include "client/control_client.h"
#include "client/reply_reader.h"
#include "text/unicode.h"

using namespace kestrova;

namespace {

// The second blank-separated piece of the status line as a signed 64-bit decimal.
std::optional<std::int64_t> statusOf(std::string_view header) {
    std::string_view line = header.substr(0, header.find("\r\n"));
    std::string piece;
    int pieces = 0;
    for (std::size_t i = 0; i <= line.size() && pieces < 2; ++i) {
        if (i < line.size() && line[i] != ' ') {
            if (pieces == 1) piece.push_back(line[i]);
            continue;
        }
        if (i > 0 && line[i - 1] != ' ') ++pieces;
    }
    if (pieces < 2) return std::nullopt;
    static const std::regex decimal("[+-]?[0-9]+");
    if (!std::regex_match(piece, decimal)) return std::nullopt;
    errno = 0;
    long long value = std::strtoll(piece.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

const std::string kMalformed = "Malformed response from app";
const std::string kBadStatusLine = "Malformed status line from app";
const std::string kEndedEarly = "The app's reply ended early";

struct Outcome {
    std::int64_t status = 0;
    std::string body;
    std::string error;
    ClientError::Kind kind = ClientError::Kind::Malformed;
    bool operator==(const Outcome& o) const {
        return status == o.status && body == o.body && error == o.error;
    }
};

Outcome readInPieces(std::string_view reply, std::size_t piece, ReplyReader::Limits limits) {
    ReplyReader reader(limits);
    try {
        for (std::size_t at = 0; at < reply.size() && !reader.done(); at += piece)
            reader.take(reply.substr(at, piece));
        std::int64_t status = reader.finish();
        return {status, reader.takeBody(), "", {}};
    } catch (const ClientError& error) {
        return {0, "", error.message, error.kind};
    }
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view blanksTrimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// What the plain reading expects: a body and the header bytes it took (with the
// trailer's), or an error.
struct Expected {
    std::string body;
    std::string error;
    std::size_t headerBytes = 0;
    std::optional<std::string> announced;  // a Content-Length, its digits without leading zeros
};

// Each element of each Content-Length line, all the same number; "" when there is none.
std::optional<std::string> lengthOf(const std::vector<std::string_view>& values) {
    static const std::regex digits("[0-9]+");
    std::optional<std::string> length;
    for (std::string_view value : values) {
        std::size_t start = 0;
        for (;;) {
            std::size_t comma = value.find(',', start);
            std::string element(blanksTrimmed(value.substr(start, comma - start)));
            if (!std::regex_match(element, digits)) return std::nullopt;
            element.erase(0, std::min(element.find_first_not_of('0'), element.size() - 1));
            if (length && *length != element) return std::nullopt;
            length = element;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return length.value_or("");
}

Expected dechunked(std::string_view rest, std::size_t headerBytes) {
    static const std::regex sizeLine("([0-9A-Fa-f]+)[ \t]*(;[^\n]*)?");
    Expected expected{"", "", headerBytes, {}};
    std::size_t pos = 0;
    auto line = [&](std::string& out) -> std::optional<std::string> {
        std::size_t feed = rest.find('\n', pos);
        if (feed == std::string_view::npos) return kEndedEarly;
        if (feed == pos || rest[feed - 1] != '\r') return kMalformed;
        out = std::string(rest.substr(pos, feed - 1 - pos));
        pos = feed + 1;
        return std::nullopt;
    };
    for (;;) {
        std::string text;
        if (auto error = line(text)) return {"", *error, 0, {}};
        std::smatch match;
        if (!std::regex_match(text, match, sizeLine)) return {"", kMalformed, 0, {}};
        std::string hex = match[1].str();
        hex.erase(0, std::min(hex.find_first_not_of('0'), hex.size() - 1));
        if (hex.size() > 16) return {"", "body", 0, {}};  // past any limit
        std::uint64_t size = std::strtoull(hex.c_str(), nullptr, 16);
        if (size > ControlAPI::BodyLimits::text - expected.body.size()) return {"", "body", 0, {}};
        if (size == 0) break;
        if (rest.size() - pos < size) return {"", kEndedEarly, 0, {}};
        expected.body.append(rest.substr(pos, size));
        pos += size;
        if (pos < rest.size() && rest[pos] != '\r') return {"", kMalformed, 0, {}};
        if (pos + 1 < rest.size() && rest[pos + 1] != '\n') return {"", kMalformed, 0, {}};
        if (pos + 2 > rest.size()) return {"", kEndedEarly, 0, {}};
        pos += 2;
    }
    for (;;) {
        std::string text;
        if (auto error = line(text)) return {"", *error, 0, {}};
        expected.headerBytes += text.size() + 2;
        if (text.empty()) return expected;
    }
}

Expected plainReading(std::string_view reply) {
    std::size_t end = reply.find("\r\n\r\n");
    if (end == std::string_view::npos) return {"", kMalformed, 0, {}};
    std::string_view header = reply.substr(0, end);
    if (!text::isValidUTF8(header)) return {"", kMalformed, 0, {}};
    if (!statusOf(header)) return {"", kBadStatusLine, 0, {}};
    std::vector<std::string_view> lengths;
    std::optional<std::string> lastCoding;
    for (std::size_t start = header.find("\r\n"); start != std::string_view::npos;) {
        start += 2;
        std::size_t stop = header.find("\r\n", start);
        std::string_view field = header.substr(start, stop - start);
        start = stop;
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = lowered(field.substr(0, colon));
        std::string_view value = field.substr(colon + 1);
        if (name == "content-length") lengths.push_back(value);
        if (name != "transfer-encoding") continue;
        if (!lastCoding) lastCoding = "";
        std::size_t from = 0;
        for (;;) {
            std::size_t comma = value.find(',', from);
            std::string_view coding = blanksTrimmed(value.substr(from, comma - from));
            if (!coding.empty()) lastCoding = lowered(coding);
            if (comma == std::string_view::npos) break;
            from = comma + 1;
        }
    }
    std::string_view rest = reply.substr(end + 4);
    if (lastCoding) {
        if (*lastCoding == "chunked") return dechunked(rest, end + 4);
        return {std::string(rest), "", end + 4, {}};
    }
    std::optional<std::string> length = lengthOf(lengths);
    if (!length) return {"", kMalformed, 0, {}};
    if (length->empty()) return {std::string(rest), "", end + 4, {}};
    if (length->size() > 9) return {"", "body", 0, {}};  // past 256 MiB
    if (std::stoull(*length) > ControlAPI::BodyLimits::text) return {"", "body", 0, {}};
    if (rest.size() < std::stoull(*length)) return {"", kEndedEarly, 0, *length};
    return {std::string(rest.substr(0, std::stoull(*length))), "", end + 4, *length};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view reply(reinterpret_cast<const char*>(data), size);
    Outcome whole;
    try {
        HTTPResult result = ControlClient::parseResponse(reply);
        whole = {result.statusCode, result.body, "", {}};
        std::size_t end = reply.find("\r\n\r\n");
        FUZZ_REQUIRE(end != std::string_view::npos);
        FUZZ_REQUIRE(statusOf(reply.substr(0, end)) == result.statusCode);

        CLIError error = cliErrorFor(result.asError());
        FUZZ_REQUIRE(!error.message.empty());
        FUZZ_REQUIRE(error.exitCode == (result.statusCode == 403 ? 3 : 1));
    } catch (const ClientError& error) {
        whole = {0, "", error.message, error.kind};
        FUZZ_REQUIRE(error.kind == ClientError::Kind::Malformed ||
                     error.kind == ClientError::Kind::TooLarge);
        FUZZ_REQUIRE(cliErrorFor(error).exitCode == 1);
    }

    // Replies that pass no limit of the client's are read again plainly.
    if (size < kReplyHeaderLimit) {
        Expected expected = plainReading(reply);
        if (expected.error == "body") {
            FUZZ_REQUIRE(whole.kind == ClientError::Kind::TooLarge);
        } else {
            FUZZ_REQUIRE(whole.error == expected.error);
            FUZZ_REQUIRE(whole.body == expected.body);
        }
    }

    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
    FUZZ_REQUIRE(readInPieces(reply, piece, {}) == whole);

    // Small limits: the same outcome, or the error of the limit the reply passes.
    const ReplyReader::Limits small{64, 32};
    Outcome limited = readInPieces(reply, piece, small);
    if (limited.kind == ClientError::Kind::TooLarge && !limited.error.empty()) {
        if (whole.error.empty()) {
            Expected expected = plainReading(reply);
            const bool announcedPast = expected.announced && (expected.announced->size() > 2 ||
                                                              std::stoul(*expected.announced) > 32);
            FUZZ_REQUIRE(expected.headerBytes > 64 || whole.body.size() > 32 || announcedPast);
        }
    } else if (limited != whole) {
        // A chunk-size line may be no longer than a header: one past 64 bytes is refused.
        FUZZ_REQUIRE(limited.error == kMalformed);
        std::size_t longest = 0, run = 0;
        for (char c : reply.substr(reply.find("\r\n\r\n") + 4)) {
            run = c == '\n' ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        FUZZ_REQUIRE(longest >= 64);
    }
    return 0;
}

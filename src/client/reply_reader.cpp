#include "client/reply_reader.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <optional>

#include "client/client_error.h"
#include "text/unicode.h"

namespace kestrova {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

ClientError malformed(const char* message = "Malformed response from app") {
    return ClientError(ClientError::Kind::Malformed, message);
}

// 65536 as "64 KiB", 268435456 as "256 MiB".
std::string sizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// "The app's reply header is larger than 64 KiB", "The app's reply is larger than 16 MiB".
ClientError tooLarge(std::string_view part, std::size_t limit) {
    return ClientError(ClientError::Kind::TooLarge, "The app's reply " + std::string(part) +
                                                        "is larger than " + sizeText(limit));
}

ClientError headerTooLarge(std::size_t limit) {
    return tooLarge("header ", limit);
}

ClientError bodyTooLarge(std::size_t limit) {
    return tooLarge("", limit);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmedBlanks(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t");
    if (start == std::string_view::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// An optional sign and one or more decimal digits within the signed 64-bit range.
std::optional<std::int64_t> parseStatusCode(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (magnitude > max + (negative ? 1 : 0)) return std::nullopt;
    if (negative)
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                                    : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

std::int64_t statusOf(std::string_view statusLine) {
    // Pieces are separated by single blanks; runs of blanks count as one separator.
    std::string_view pieces[2];
    std::size_t count = 0;
    std::size_t pos = 0;
    while (count < 2 && pos < statusLine.size()) {
        std::size_t start = statusLine.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) break;
        std::size_t stop = statusLine.find(' ', start);
        if (stop == std::string_view::npos) stop = statusLine.size();
        pieces[count++] = statusLine.substr(start, stop - start);
        pos = stop;
    }
    if (count < 2) throw malformed("Malformed status line from app");
    auto status = parseStatusCode(pieces[1]);
    if (!status) throw malformed("Malformed status line from app");
    return *status;
}

// One or more decimal digits; a value past 64 bits saturates, which is past any limit.
std::optional<std::uint64_t> parseLength(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                    ? std::numeric_limits<std::uint64_t>::max()
                    : value * 10 + digit;
    }
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void ReplyReader::take(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t used = 0;
        switch (framing_) {
            case Framing::Header:
                used = takeHeader(bytes);
                break;
            case Framing::ToClose:
                appendBody(bytes);
                used = bytes.size();
                break;
            case Framing::Length:
                // Bytes past the length are not the reply's, and are not looked at.
                appendBody(bytes.substr(0, static_cast<std::size_t>(length_ - received_)));
                return;
            case Framing::Chunked:
                if (done()) return;
                used = takeChunked(bytes);
                break;
        }
        bytes.remove_prefix(used);
    }
}

bool ReplyReader::done() const {
    switch (framing_) {
        case Framing::Header:
        case Framing::ToClose:
            return false;
        case Framing::Length:
            return received_ == length_;
        case Framing::Chunked:
            return chunk_ == ChunkState::Done;
    }
    return false;
}

bool ReplyReader::whole() const {
    return framing_ == Framing::ToClose || done();
}

std::int64_t ReplyReader::finish() {
    if (framing_ == Framing::Header) throw malformed();
    if (!whole()) throw ClientError(ClientError::Kind::Malformed, "The app's reply ended early");
    return status_;
}

// Keeps header bytes, never more than the limit, until the blank line that ends them.
std::size_t ReplyReader::takeHeader(std::string_view bytes) {
    const std::size_t before = header_.size();
    header_.append(bytes.substr(0, limits_.header - before));
    // The blank line may have begun in an earlier piece.
    std::size_t end = header_.find(kHeaderEnd, before < 3 ? 0 : before - 3);
    if (end == std::string::npos) {
        if (header_.size() >= limits_.header) throw headerTooLarge(limits_.header);
        return bytes.size();
    }
    const std::size_t used = end + kHeaderEnd.size() - before;
    header_.resize(end);
    readHeader(header_);
    trailerBytes_ = end + kHeaderEnd.size();  // the trailer shares the header's limit
    header_ = std::string();
    return used;
}

void ReplyReader::readHeader(std::string_view header) {
    if (!text::isValidUTF8(header)) throw malformed();
    std::size_t lineEnd = header.find("\r\n");
    status_ = statusOf(header.substr(0, lineEnd));

    std::optional<std::uint64_t> length;
    bool lengthSeen = false;
    std::string_view lengthDigits;
    bool lengthsBroken = false;  // matters only when no transfer coding overrides them
    bool transferCoded = false;
    std::string_view lastCoding;
    while (lineEnd != std::string_view::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = header.find("\r\n", start);
        std::string_view line = header.substr(
            start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        if (equalsIgnoringCase(name, "Transfer-Encoding")) {
            transferCoded = true;
            // The last coding is the one applied last, so the one to undo first.
            for (std::size_t comma; (comma = value.find(',')) != std::string_view::npos;
                 value.remove_prefix(comma + 1))
                if (!trimmedBlanks(value.substr(0, comma)).empty())
                    lastCoding = trimmedBlanks(value.substr(0, comma));
            if (!trimmedBlanks(value).empty()) lastCoding = trimmedBlanks(value);
        } else if (equalsIgnoringCase(name, "Content-Length")) {
            // Repeated lengths, in one line or several, must all agree, digit for digit
            // (leading zeros aside), even past 64 bits.
            for (std::size_t comma = 0; comma != std::string_view::npos;) {
                comma = value.find(',');
                std::string_view digits = trimmedBlanks(value.substr(0, comma));
                auto announced = parseLength(digits);
                digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
                if (!announced || (lengthSeen && digits != lengthDigits)) lengthsBroken = true;
                length = announced;
                lengthDigits = digits;
                lengthSeen = true;
                if (comma != std::string_view::npos) value.remove_prefix(comma + 1);
            }
        }
    }

    // A transfer coding overrides any length. A body coded otherwise than chunked runs to
    // the close, and would not decode anyway.
    if (transferCoded) {
        framing_ = equalsIgnoringCase(lastCoding, "chunked") ? Framing::Chunked : Framing::ToClose;
    } else if (lengthsBroken) {
        throw malformed();
    } else if (length) {
        if (*length > limits_.body) throw bodyTooLarge(limits_.body);
        length_ = *length;
        framing_ = Framing::Length;
    } else {
        framing_ = Framing::ToClose;
    }
    streaming_ = streamed_ != nullptr && streamIf_(status_);
}

std::size_t ReplyReader::takeChunked(std::string_view bytes) {
    const std::size_t size = bytes.size();
    switch (chunk_) {
        case ChunkState::Size:
            // A size line is as long as a header may be, at most.
            if (takeLine(bytes, limits_.header)) chunkSizeLine();
            break;
        case ChunkState::Data: {
            const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLeft_, size));
            appendBody(bytes.substr(0, piece));
            chunkLeft_ -= piece;
            if (chunkLeft_ == 0) chunk_ = ChunkState::DataEnd;
            return piece;
        }
        case ChunkState::DataEnd:
            if (bytes.front() != "\r\n"[dataEnd_]) throw malformed();
            if (++dataEnd_ == 2) {
                dataEnd_ = 0;
                chunk_ = ChunkState::Size;
            }
            return 1;
        case ChunkState::Trailer:
            if (takeLine(bytes, limits_.header - trailerBytes_)) {
                trailerBytes_ += line_.size();
                if (line_ == "\r\n") chunk_ = ChunkState::Done;  // trailer fields are not used
                line_.clear();
            }
            break;
        case ChunkState::Done:
            return size;
    }
    return size - bytes.size();
}

bool ReplyReader::takeLine(std::string_view& bytes, std::size_t limit) {
    const std::size_t feed = bytes.find('\n');
    const std::size_t count = feed == std::string_view::npos ? bytes.size() : feed + 1;
    if (count > limit - line_.size()) {
        if (chunk_ == ChunkState::Trailer) throw headerTooLarge(limits_.header);
        throw malformed();
    }
    line_.append(bytes.substr(0, count));
    bytes.remove_prefix(count);
    if (feed == std::string_view::npos) return false;
    if (line_.size() < 2 || line_[line_.size() - 2] != '\r') throw malformed();
    return true;
}

// Hexadecimal digits, then perhaps blanks and extensions after a semicolon, which mean
// nothing to this reader.
void ReplyReader::chunkSizeLine() {
    std::string_view line(line_);
    line.remove_suffix(2);
    std::size_t digits = 0;
    while (digits < line.size() && hexDigit(line[digits]) >= 0) ++digits;
    std::string_view rest = line.substr(digits);
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    if (digits == 0 || (!rest.empty() && rest.front() != ';')) throw malformed();
    std::uint64_t value = 0;
    for (char c : line.substr(0, digits)) {
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 4))
            throw bodyTooLarge(limits_.body);
        value = (value << 4) | static_cast<std::uint64_t>(hexDigit(c));
    }
    if (value > limits_.body - received_) throw bodyTooLarge(limits_.body);
    line_.clear();
    chunkLeft_ = value;
    chunk_ = value == 0 ? ChunkState::Trailer : ChunkState::Data;
}

// Grows the body to the next power of two, never past the limit: a copy while growing
// then holds at most as much again as the body had, so a body at the limit never takes
// more than the limit, however it arrived.
void ReplyReader::appendBody(std::string_view bytes) {
    if (bytes.size() > limits_.body - received_) throw bodyTooLarge(limits_.body);
    received_ += bytes.size();
    if (streaming_) {
        streamed_->append(bytes);
        return;
    }
    // A body of a known length takes its room at once.
    if (framing_ == Framing::Length && body_.capacity() < length_)
        body_.reserve(static_cast<std::size_t>(length_));
    const std::size_t needed = body_.size() + bytes.size();
    if (needed > body_.capacity())
        body_.reserve(
            std::min(limits_.body, std::bit_ceil(std::max(needed, 2 * body_.capacity()))));
    body_.append(bytes);
}

}  // namespace kestrova

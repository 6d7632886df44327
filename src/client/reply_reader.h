// Taking a reply apart as its bytes arrive: the status line, the framing its header
// announces (a Content-Length, the chunked transfer coding, or neither, when the body runs
// to the close), and limits on what is kept, so no reply can grow memory past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/endpoints.h"

namespace kestrova {

// The most a reply's header section may hold, with any trailer fields of a chunked body.
inline constexpr std::size_t kReplyHeaderLimit = 64 * 1024;

class ReplyReader {
public:
    // Past either limit the exchange fails at once, without reading further. The body's is
    // its endpoint's (ControlAPI::BodyLimits); by default the largest of them.
    struct Limits {
        std::size_t header = kReplyHeaderLimit;
        std::size_t body = ControlAPI::BodyLimits::text;
    };
    ReplyReader() = default;
    explicit ReplyReader(Limits limits) : limits_(limits) {}

    // Takes the next bytes of the reply. Throws a ClientError as soon as they break the
    // framing (Malformed) or pass a limit (TooLarge).
    void take(std::string_view bytes);

    // The body is complete without waiting for the close: it holds as many bytes as its
    // Content-Length announced, or the last chunk and the trailer of a chunked body have
    // arrived. Whatever follows is not part of the reply, and is not taken.
    bool done() const;
    // The body holds all its framing announced; one that runs to the close always does.
    bool whole() const;

    // At the end of the connection: the status, and the body moved out. Fails when the
    // header never ended or the body ended before its framing said it would.
    std::int64_t finish();
    std::string takeBody() { return std::move(body_); }

    // Hands the body, as it arrives, to `pieces` instead of keeping it, when `when` takes
    // the reply's status; asked once the header has arrived. Each piece is appended; the
    // caller empties `pieces` as it uses them.
    void streamBody(std::function<bool(std::int64_t status)> when, std::string& pieces) {
        streamIf_ = std::move(when);
        streamed_ = &pieces;
    }
    // Whether the body goes to the pieces rather than being kept.
    bool streaming() const { return streaming_; }

private:
    enum class Framing { Header, ToClose, Length, Chunked };
    enum class ChunkState { Size, Data, DataEnd, Trailer, Done };

    std::size_t takeHeader(std::string_view bytes);
    void readHeader(std::string_view header);
    std::size_t takeChunked(std::string_view bytes);
    // Moves bytes up to a line feed into `line_`, which may grow to `limit`; true when it
    // holds a whole line, which must end in CR LF.
    bool takeLine(std::string_view& bytes, std::size_t limit);
    void chunkSizeLine();
    void appendBody(std::string_view bytes);

    Limits limits_;
    Framing framing_ = Framing::Header;
    std::string header_;  // the header until its blank line arrives
    std::int64_t status_ = 0;
    std::uint64_t length_ = 0;  // the announced Content-Length
    std::size_t received_ = 0;  // body bytes so far, kept or handed on
    std::string body_;
    std::function<bool(std::int64_t)> streamIf_;
    std::string* streamed_ = nullptr;
    bool streaming_ = false;
    ChunkState chunk_ = ChunkState::Size;
    std::uint64_t chunkLeft_ = 0;  // bytes of the current chunk still to come
    std::size_t dataEnd_ = 0;      // bytes of the CR LF after a chunk's data seen so far
    std::string line_;             // a chunk-size or trailer line in the making
    std::size_t trailerBytes_ = 0;
};

}  // namespace kestrova

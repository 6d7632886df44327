/*
 * Feeds HTTP replies written as strings to ReplyReader and compares the status, body or error that
 * comes out. read() drives most checks: it cuts a reply into pieces, calls take() until the reader
 * is done, then finish() and takeBody(), and turns a thrown ClientError into an Outcome, so
 * successes and failures compare alike. The framing and small-limit tables run with the body both
 * kept and handed on, and expect the same result. The other tests cover the statuses a body is
 * handed on for and the wording of the limits.
 */
#include "client/reply_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/client_error.h"

namespace kestrova {
namespace {

// A failure keeps status 0 and an empty body, so whatever arrived before the error plays no part
// in the comparison.
struct Outcome {
    std::int64_t status = 0;
    std::string body;
    std::string error;  // the failure's message, empty on success

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.status << " [" << o.body << "] " << o.error;
}

// The reply fed in pieces of `piece` bytes, as reads would hand it over. `streamed`: the
// body is handed on as it comes rather than kept, and the outcome's body is what was
// handed on.
Outcome read(std::string_view reply, std::size_t piece,
             ReplyReader::Limits limits = ReplyReader::Limits{}, bool streamed = false) {
    ReplyReader reader(limits);
    std::string handed;
    if (streamed) reader.streamBody([](std::int64_t) { return true; }, handed);
    try {
        // `piece` must be above zero, or the loop never advances. With small pieces, stopping at
        // done() keeps the bytes after the reply from being offered; with one whole piece the
        // reader itself has to drop them.
        for (std::size_t at = 0; at < reply.size() && !reader.done(); at += piece)
            reader.take(reply.substr(at, piece));
        // finish() stands for the close of the connection: it completes a body that runs to the
        // close, and throws when an announced length or the last chunk hasn't come.
        std::int64_t status = reader.finish();
        std::string kept = reader.takeBody();
        // This message matches no expected row, so a body both handed on and kept shows as a
        // failed comparison.
        if (streamed && !kept.empty()) return {0, "", "a streamed body was kept too"};
        return {status, streamed ? handed : kept, ""};
    } catch (const ClientError& error) {
        return {0, "", error.message};
    }
}

Outcome success(std::string body) {
    return {200, std::move(body), ""};
}
Outcome failure(std::string message) {
    return {0, "", std::move(message)};
}

const std::string kEndedEarly = "The app's reply ended early";
const std::string kMalformed = "Malformed response from app";

TEST(ReplyReader, FramesTheBodyAsTheHeaderSaysHoweverItIsSplit) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Chunk sizes are hexadecimal, so `A` and `00A` both announce ten bytes. Chunks are decoded
    // only where chunked is the last coding: after "chunked, gzip" the size line stays in the body
    // as plain bytes, up to the close.
    struct Row {
        const char* name;
        // The two huge lengths are 2^64 and 2^64 + 1. A reader that clamped both to the largest
        // 64-bit value would take them for equal, so they must be told apart without that.
        std::string reply;
        Outcome expected;
    } rows[] = {
        {"to the close", ok + "\r\nabc", success("abc")},
        {"exact length", ok + "Content-Length: 3\r\n\r\nabc", success("abc")},
        {"bytes after the length are not the reply's", ok + "Content-Length: 1\r\n\r\nabc",
         success("a")},
        {"an empty body by its length", ok + "Content-Length: 0\r\n\r\nabc", success("")},
        {"less than announced", ok + "Content-Length: 4\r\n\r\nabc", failure(kEndedEarly)},
        {"no body where one is announced", ok + "Content-Length: 1\r\n\r\n", failure(kEndedEarly)},
        {"the name in any case, blanks around the value", ok + "content-LENGTH:  3 \r\n\r\nabc",
         success("abc")},
        {"a repeated length that agrees",
         ok + "Content-Length: 3, 3\r\nContent-Length: 3\r\n\r\nabc", success("abc")},
        {"lengths that disagree", ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         failure(kMalformed)},
        {"lengths past 64 bits that differ",
         ok + "Content-Length: 18446744073709551616, 18446744073709551617\r\n\r\n",
         failure(kMalformed)},
        {"a signed length", ok + "Content-Length: +3\r\n\r\nabc", failure(kMalformed)},
        {"an empty length", ok + "Content-Length:\r\n\r\nabc", failure(kMalformed)},
        {"chunks",
         ok + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n",
         success("abc0123456789")},
        {"upper-case hex, extensions, blanks and a trailer",
         ok + "Transfer-Encoding: Chunked\r\n\r\n00A ;x=\"y\"\r\n0123456789\r\n0;end\r\nX-A: 1\r\n"
              "X-B: 2\r\n\r\n",
         success("0123456789")},
        {"bytes after the last chunk are not the reply's",
         ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\ngarbage", success("a")},
        {"chunked as the last of two codings",
         ok + "Transfer-Encoding: gzip, chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", success("a")},
        {"another coding after chunked runs to the close",
         ok + "Transfer-Encoding: chunked, gzip\r\n\r\n1\r\na", success("1\r\na")},
        {"a transfer coding wins over a length",
         ok + "Content-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n",
         success("a")},
        {"chunked, closed inside a chunk", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab",
         failure(kEndedEarly)},
        {"chunked, closed before the last chunk",
         ok + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n", failure(kEndedEarly)},
        {"chunked, closed inside the trailer",
         ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: 1\r\n", failure(kEndedEarly)},
        {"chunk data without its line break",
         ok + "Transfer-Encoding: chunked\r\n\r\n1\r\nab\r\n0\r\n\r\n", failure(kMalformed)},
        {"a size line ended by a bare line feed", ok + "Transfer-Encoding: chunked\r\n\r\n1\na\r\n",
         failure(kMalformed)},
        {"an empty size line", ok + "Transfer-Encoding: chunked\r\n\r\n\r\n", failure(kMalformed)},
        {"a size with a 0x prefix", ok + "Transfer-Encoding: chunked\r\n\r\n0x1\r\na\r\n0\r\n\r\n",
         failure(kMalformed)},
        {"a trailer line ended by a bare line feed",
         ok + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: 1\n\r\n", failure(kMalformed)},
        {"the header never ends", ok + "Content-Length: 3\r\n", failure(kMalformed)},
    };
    for (const auto& row : rows) {
        // The whole reply at once, then pieces of seven, then single bytes, which split each CR LF
        // pair and each chunk size. The result must not depend on the split.
        for (std::size_t piece : {row.reply.size(), std::size_t{7}, std::size_t{1}}) {
            EXPECT_EQ(read(row.reply, piece), row.expected) << row.name << ", pieces of " << piece;
            EXPECT_EQ(read(row.reply, piece, {}, true), row.expected)
                << row.name << ", pieces of " << piece << ", handed on";
        }
    }
}

// The body is handed on only when the status asks for it; otherwise it is kept.
TEST(ReplyReader, HandsTheBodyOnOnlyForTheStatusesAsked) {
    for (int status : {200, 404}) {
        ReplyReader reader;
        std::string handed;
        // The predicate accepts 200 and not 404, so the same two-byte body lands in `handed` for
        // the first and in takeBody() for the second, never in both.
        reader.streamBody([](std::int64_t code) { return code == 200; }, handed);
        reader.take("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 2\r\n\r\nok");
        EXPECT_EQ(reader.streaming(), status == 200) << status;
        EXPECT_EQ(reader.finish(), status);
        EXPECT_EQ(reader.takeBody(), status == 200 ? "" : "ok") << status;
        EXPECT_EQ(handed, status == 200 ? "ok" : "") << status;
    }
}

TEST(ReplyReader, FailsAtOnceAtEachLimit) {
    const ReplyReader::Limits limits{64, 16};
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const std::string header = "The app's reply header is larger than 64 bytes";
    const std::string body = "The app's reply is larger than 16 bytes";
    // Header lines that make the header section exactly `size` bytes long.
    auto headerOf = [&](std::size_t size) {
        // The status line's 17 bytes and 7 for "X: " and the two line breaks leave size - 24 for
        // the filler, 40 of them for a size of 64. A size under 24 would wrap the unsigned
        // subtraction.
        return status + "X: " + std::string(size - status.size() - 7, 'x') + "\r\n\r\n";
    };
    // An announced size fails before its data is in: chunks of 8 and 9 make 17, and the bound of
    // 70 comes before the seventeenth data byte, at index 71. A chunk size of 1 and sixteen zeros
    // is 2^64, which would wrap to 0 and pass for the last chunk. The trailer takes 47 bytes,
    // under 64 by itself, so its failure shows that it counts together with the header's 47.
    struct Row {
        const char* name;
        std::string reply;
        std::string error;  // empty: within the limits
        // Bytes after which the reader must have failed; what follows is never looked at.
        std::size_t failsWithin;
    } rows[] = {
        {"a header of the limit", headerOf(64) + std::string(16, 'b'), "", 0},
        {"a header past it", headerOf(65), header, 64},
        {"a header that never ends", status + std::string(1000, 'x'), header, 64},
        {"a body of the limit", headerOf(40) + std::string(16, 'b'), "", 0},
        {"a body past it", headerOf(40) + std::string(1000, 'b'), body, 40 + 17},
        {"a length past it", status + "Content-Length: 17\r\n\r\n" + std::string(17, 'b'), body,
         status.size() + 24},
        {"a length past 64 bits",
         status + "Content-Length: 99999999999999999999999\r\n\r\n" + std::string(17, 'b'), body,
         status.size() + 45},
        {"chunks past it",
         status + "Transfer-Encoding: chunked\r\n\r\n8\r\n01234567\r\n9\r\n012345678\r\n0\r\n\r\n",
         body, 70},
        {"a chunk size past 64 bits",
         status + "Transfer-Encoding: chunked\r\n\r\n1" + std::string(16, '0') + "\r\n", body,
         status.size() + 30 + 19},
        {"a trailer past the header's limit",
         status + "Transfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(40, 't') + "\r\n\r\n",
         header, 200},
        {"a size line longer than a header may be",
         status + "Transfer-Encoding: chunked\r\n\r\n1;" + std::string(100, 'e') +
             "\r\na\r\n0\r\n\r\n",
         kMalformed, 200},
    };
    for (const auto& row : rows) {
        Outcome whole = read(row.reply, row.reply.size(), limits);
        EXPECT_EQ(whole.error, row.error) << row.name;
        EXPECT_EQ(read(row.reply, row.reply.size(), limits, true).error, row.error) << row.name;
        if (row.error.empty()) continue;
        // Byte by byte: the failure comes as soon as the limit is passed.
        ReplyReader reader(limits);
        // When take() throws, the increment hasn't run, so this is the index of the byte that
        // failed.
        std::size_t taken = 0;
        try {
            for (; taken < row.reply.size(); ++taken) reader.take(row.reply.substr(taken, 1));
            reader.finish();
            ADD_FAILURE() << row.name << ": taken byte by byte, it did not fail";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.message, row.error) << row.name;
            EXPECT_EQ(error.kind, row.error == kMalformed ? ClientError::Kind::Malformed
                                                          : ClientError::Kind::TooLarge)
                << row.name;
        }
        // For the 65-byte header the bound is 64: at the sixty-fourth byte, index 63, the header
        // hasn't ended, so it can no longer fit and the reader needn't wait for another byte.
        EXPECT_LT(taken, row.failsWithin) << row.name;
    }
}

TEST(ReplyReader, NamesTheLimitsOfTheClientInTheirUnits) {
    EXPECT_EQ(read("HTTP/1.1 200 OK\r\n" + std::string(70000, 'x'), 70000).error,
              "The app's reply header is larger than 64 KiB");
    const ReplyReader::Limits control{kReplyHeaderLimit, ControlAPI::BodyLimits::control};
    // 16777216 is 16 MiB and 268435456 is 256 MiB. No body follows, so a length that is accepted
    // shows up as a reply that ended early, while one byte more fails from the header alone.
    struct Row {
        const char* length;
        ReplyReader::Limits limits;
        std::string error;
    } rows[] = {
        // At the limit itself, a length is taken.
        {"16777216", control, kEndedEarly},
        {"16777217", control, "The app's reply is larger than 16 MiB"},
        {"268435456", {}, kEndedEarly},
        {"268435457", {}, "The app's reply is larger than 256 MiB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(read("HTTP/1.1 200 OK\r\nContent-Length: " + std::string(row.length) + "\r\n\r\n",
                       100, row.limits)
                      .error,
                  row.error)
            << row.length;
}

}  // namespace
}  // namespace kestrova

// Apps that answer badly, and what the tool makes of each: the exact error line and exit
// status, each against a real socket. Most rows end the connection with the scripted
// reply, a few keep it open after it; the rows of endless, trickling and early answers, of other
// users' sockets and of control characters have tests of their own below. The transport rows
// (silence past the time-out, closing before any byte or after a partial header, a peer that closes
// during a large upload, a reset, stale sockets, directories and regular files as socket paths)
// live with the client's tests; the reader's framing and limits, piece by piece, with its
// own; a redrawn progress line shorter than the one before with the download command's;
// output that cannot be written and memory that runs out with the process tests; plain
// 403 and 500 replies and a reply of the wrong shape with the status command's.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/error_boundary.h"
#include "client/control_client.h"
#include "platform/unix_socket.h"
#include "protocol/models.h"
#include "support/foreign_socket.h"
#include "support/nested_json.h"
#include "support/status_fixture.h"
#include "support/temp_dir.h"
#include "support/test_context.h"
#include "support/test_endpoints.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::kStatus;
using testing::nestedJSON;
using testing::TempDir;
using testing::TestContext;

// The status fixture with the value of its first member named `key` replaced; rows below
// break one thing in it at a time.
std::string withField(const std::string& key, const std::string& value) {
    std::size_t at = kStatus.find("\"" + key + "\":");
    if (at == std::string::npos) throw std::logic_error("no key " + key + " in the fixture");
    std::size_t start = at + key.size() + 3;
    std::size_t end = kStatus.find_first_of(",}", start);
    if (kStatus[start] == '"') end = kStatus.find('"', start + 1) + 1;
    return kStatus.substr(0, start) + value + kStatus.substr(end);
}

std::string reply(const std::string& statusLine, const std::string& body) {
    return statusLine + "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body;
}

// A 200 reply with the given framing headers.
std::string framed(const std::string& body, const std::string& framing) {
    return "HTTP/1.1 200 OK\r\n" + framing + "\r\nConnection: close\r\n\r\n" + body;
}

std::string hex(std::size_t n) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%zx", n);
    return digits;
}

// A chunked body of the given chunks, then the last chunk and an empty trailer.
std::string chunked(const std::vector<std::string>& chunks) {
    std::string out;
    for (const auto& chunk : chunks) out += hex(chunk.size()) + "\r\n" + chunk + "\r\n";
    return out + "0\r\n\r\n";
}

TEST(MisbehavingApp, StatusCommandReportsEachFault) {
    const std::string undecodable = "error: Could not decode status response\n";
    const std::string malformed = "error: Malformed response from app\n";
    const std::string badStatusLine = "error: Malformed status line from app\n";
    const std::string endedEarly = "error: The app's reply ended early\n";
    const std::string tooLarge = "error: The app's reply is larger than 16 MiB\n";
    struct Row {
        const char* name;
        std::string bytes;  // everything the app sends before it closes
        std::string err;
        int exitCode;
        bool keptOpen = false;  // the app sends the bytes and keeps the connection open
    } rows[] = {
        {"header ended by bare line feeds",
         "HTTP/1.1 200 OK\nContent-Type: application/json\n\n" + kStatus, malformed, 1},
        {"header that is not UTF-8", "HTTP/1.1 200 OK\r\nServer: caf\xe9\r\n\r\n" + kStatus,
         malformed, 1},
        {"status line of one piece", reply("HTTP/1.1", kStatus), badStatusLine, 1},
        {"letters in the code", reply("HTTP/1.1 2OO OK", kStatus), badStatusLine, 1},
        {"code past the 64-bit range", reply("HTTP/1.1 18446744073709551816 OK", kStatus),
         badStatusLine, 1},
        {"204 with an empty body", "HTTP/1.1 204 No Content\r\n\r\n",
         "error: Request failed with HTTP 204\n", 1},
        {"body announced longer than sent", framed(kStatus.substr(0, 80), "Content-Length: 500"),
         endedEarly, 1},
        {"body announced shorter than sent ends at its length",
         framed(kStatus, "Content-Length: 2"), undecodable, 1},
        {"length-framed reply on a connection kept open, bytes after it",
         framed(kStatus + "HTTP/1.1 200 OK\r\n\r\n",
                "Content-Length: " + std::to_string(kStatus.size())),
         "", 0, true},
        {"lengths that disagree", framed(kStatus, "Content-Length: 261, 262"), malformed, 1},
        {"length that is no number", framed(kStatus, "Content-Length: 0x105"), malformed, 1},
        {"length past the body limit", framed(kStatus, "Content-Length: 1073741824"), tooLarge, 1},
        {"length one past the body limit", framed(kStatus, "Content-Length: 16777217"), tooLarge,
         1},
        {"length of the body limit", framed(kStatus, "Content-Length: 16777216"), endedEarly, 1},
        {"header past its limit", framed(kStatus, "X-Filler: " + std::string(70000, 'h')),
         "error: The app's reply header is larger than 64 KiB\n", 1},
        {"chunked body is decoded",
         framed(chunked({kStatus.substr(0, 100), kStatus.substr(100)}),
                "Transfer-Encoding: chunked"),
         "", 0},
        {"chunked body with extensions and a trailer",
         framed(
             hex(kStatus.size()) + ";name=value\r\n" + kStatus + "\r\n0\r\nX-Checksum: 1\r\n\r\n",
             "Transfer-Encoding: chunked"),
         "", 0},
        {"chunked body on a connection kept open",
         framed(chunked({kStatus}) + "garbage", "Transfer-Encoding: chunked"), "", 0, true},
        {"chunked body that wins over a length",
         framed(chunked({kStatus}), "Content-Length: 3\r\nTransfer-Encoding: chunked"), "", 0},
        {"chunked body that ends before its last chunk",
         framed(hex(kStatus.size()) + "\r\n" + kStatus + "\r\n", "Transfer-Encoding: chunked"),
         endedEarly, 1},
        {"chunk size that is not hexadecimal",
         framed("z\r\n" + kStatus + "\r\n0\r\n\r\n", "Transfer-Encoding: chunked"), malformed, 1},
        {"chunk without its line break",
         framed(hex(kStatus.size()) + "\r\n" + kStatus + "0\r\n\r\n", "Transfer-Encoding: chunked"),
         malformed, 1},
        {"chunk past the body limit", framed("1000001\r\n", "Transfer-Encoding: chunked"), tooLarge,
         1},
        {"403 without an envelope", reply("HTTP/1.1 403 Forbidden", "Forbidden"),
         "error: Request failed with HTTP 403\n", 3},
        {"500 with an envelope",
         reply("HTTP/1.1 500 Internal Server Error",
               R"({"error":{"message":"Model crashed","type":"internal"}})"),
         "error: Model crashed\n", 1},
        {"envelope without a message",
         reply("HTTP/1.1 500 Internal Server Error",
               R"({"error":{"type":"internal","code":"E42"}})"),
         "error: Request failed with HTTP 500\n", 1},
        {"envelope whose message is not text",
         reply("HTTP/1.1 403 Forbidden", R"({"error":{"message":42}})"),
         "error: Request failed with HTTP 403\n", 3},
        {"envelope that is a bare string",
         reply("HTTP/1.1 500 Internal Server Error", R"({"error":"boom"})"),
         "error: Request failed with HTTP 500\n", 1},
        {"string for an integer", reply("HTTP/1.1 200 OK", withField("pid", R"("7")")), undecodable,
         1},
        {"number for a bool", reply("HTTP/1.1 200 OK", withField("is_recording", "0")), undecodable,
         1},
        {"null for a required field", reply("HTTP/1.1 200 OK", withField("status_message", "null")),
         undecodable, 1},
        {"null for a required nested field", reply("HTTP/1.1 200 OK", withField("running", "null")),
         undecodable, 1},
        {"pid past 32 bits", reply("HTTP/1.1 200 OK", withField("pid", "2147483648")), undecodable,
         1},
        {"uptime past 64 bits",
         reply("HTTP/1.1 200 OK", withField("uptime_seconds", "9223372036854775808")), undecodable,
         1},
        {"negative byte count", reply("HTTP/1.1 200 OK", withField("footprint_bytes", "-1")),
         undecodable, 1},
        {"fraction for an integer", reply("HTTP/1.1 200 OK", withField("uptime_seconds", "42.5")),
         undecodable, 1},
        {"number past the double range",
         reply("HTTP/1.1 200 OK", withField("uptime_seconds", "1e400")), undecodable, 1},
        {"invalid UTF-8 inside a string",
         reply("HTTP/1.1 200 OK", withField("status_message", "\"Re\xc3\"")), undecodable, 1},
        {"lone surrogate escape inside a string",
         reply("HTTP/1.1 200 OK", withField("status_message", R"("\ud800")")), undecodable, 1},
        {"a million nested arrays", reply("HTTP/1.1 200 OK", nestedJSON(1000000, "[", "", "]")),
         undecodable, 1},
        {"a million nested objects",
         reply("HTTP/1.1 200 OK", nestedJSON(1000000, R"({"server":)", "{}", "}")), undecodable, 1},
    };
    for (const auto& row : rows) {
        FakeApp app;
        if (row.keptOpen)
            app.on("GET", "/control/status").heldOpen(row.bytes);
        else
            app.on("GET", "/control/status").raw(row.bytes);
        TestContext t;
        auto result = t.run({"status"}, app);
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(result.status, row.exitCode) << row.name;
        if (row.exitCode == 0)
            EXPECT_EQ(result.out.rfind("Kestrova 1.6.2 (pid 7, up 42s)\n", 0), 0u) << row.name;
        else
            EXPECT_EQ(result.out, "") << row.name;
    }
}

// An app that hangs up before the first byte of its answer has quit when its socket is gone
// then (exit 2, as for one not running) and has only closed the connection when it still
// serves; one whose answer began and was cut short sent a broken reply.
TEST(MisbehavingApp, AnAppThatHangsUpBeforeItAnswersQuitOrClosedTheConnection) {
    TempDir dir;
    std::ofstream(dir.file("a.wav"), std::ios::binary) << "RIFF";
    std::ofstream(dir.file("long.wav"), std::ios::binary) << std::string(1u << 20, 'a');
    const std::string quit = "error: Kestrova quit before it answered\n";
    const std::string closed = "error: Kestrova closed the connection before it answered\n";
    const std::vector<std::string> status = {"status"};
    const std::vector<std::string> transcribe = {"transcribe", dir.file("a.wav"), "-q"};
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* method;
        const char* path;
        std::function<void(FakeApp::Script&)> script;
        std::string err;
        int exitCode;
    } rows[] = {
        {"a quit", status, "GET", "/control/status", [](auto& s) { s.close().thenStop(); }, quit,
         2},
        {"a quit with a reset", status, "GET", "/control/status",
         [](auto& s) { s.reset().thenStop(); }, quit, 2},
        {"a close on a socket still served", status, "GET", "/control/status",
         [](auto& s) { s.close(); }, closed, 1},
        {"a quit after part of the header", status, "GET", "/control/status",
         [](auto& s) { s.raw("HTTP/1.1 200 OK\r\nContent-Type: application/json").thenStop(); },
         "error: Malformed response from app\n", 1},
        {"a quit in the middle of the body", status, "GET", "/control/status",
         [](auto& s) { s.raw(framed(kStatus.substr(0, 80), "Content-Length: 500")).thenStop(); },
         "error: The app's reply ended early\n", 1},
        {"a quit while transcribing", transcribe, "POST", "/v1/audio/transcriptions",
         [](auto& s) { s.close().thenStop(); }, quit, 2},
        {"a quit while taking an upload",
         {"transcribe", dir.file("long.wav"), "-q"},
         "POST",
         "/v1/audio/transcriptions",
         [](auto& s) { s.closeBeforeBody().thenStop(); },
         quit,
         2},
        {"a close while transcribing", transcribe, "POST", "/v1/audio/transcriptions",
         [](auto& s) { s.close(); }, closed, 1},
        {"a quit while listening",
         {"listen", "-q"},
         "POST",
         "/control/listen",
         [](auto& s) { s.close().thenStop(); },
         quit,
         2},
    };
    for (const auto& row : rows) {
        FakeApp app;
        row.script(app.on(row.method, row.path));
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(result.status, row.exitCode) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
    }

    // A batch ends at the quit: the files after it are not sent.
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions").close().thenStop();
    TestContext t;
    auto batch = t.run(
        {"transcribe", dir.file("a.wav"), dir.file("long.wav"), "--output-dir", dir.file("out")},
        app);
    EXPECT_EQ(batch.err, quit);  // long.wav was never tried, or it would have found no app
    EXPECT_EQ(batch.status, 2);
}

// Apps that never stop sending, or send too slowly: each exchange ends at a limit, at
// once, and holds no more memory than the limit.
TEST(MisbehavingApp, EndlessAndTricklingRepliesEndAtTheirLimits) {
    FakeApp app;
    app.on("GET", "/header-lines")
        .endless("HTTP/1.1 200 OK\r\n", "X-Filler: " + std::string(90, 'h') + "\r\n");
    app.on("GET", "/endless-body").endless("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, '{'));
    app.on("GET", "/announced-gigabyte")
        .endless("HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", std::string(65536, '{'));
    // Each byte comes well within the time-out, the whole reply long after it.
    app.on("GET", "/trickle").slow(testing::httpReply(200, kStatus), 1, 20);
    // A limit of size must be met whatever time reading to it takes on a loaded machine, so
    // those rows have a time-out far beyond it; only the trickle is to meet its deadline.
    struct Row {
        const char* path;
        std::string message;
        std::int32_t timeout;
    } rows[] = {
        {"/header-lines", "The app's reply header is larger than 64 KiB", 600},
        {"/endless-body", "The app's reply is larger than 256 MiB", 600},
        {"/announced-gigabyte", "The app's reply is larger than 256 MiB", 600},
        {"/trickle", "Timed out after 1s waiting for the app to respond", 1},
    };
    for (const auto& row : rows) {
        try {
            testing::clientOf(app.socketPath(), row.timeout)
                .httpResult("GET", row.path, std::nullopt);
            ADD_FAILURE() << row.path << " succeeded";
        } catch (const ClientError& error) {
            EXPECT_EQ(cliErrorFor(error).message, row.message) << row.path;
            EXPECT_EQ(cliErrorFor(error).exitCode, 1) << row.path;
        }
    }
}

// Each endpoint takes a body up to its own limit: the control JSON 16 MiB, the text of
// transcription and clean-up 256 MiB. A length at a limit is taken (and the reply then ends
// early); one past it fails before any of the body is read.
TEST(MisbehavingApp, EachEndpointTakesABodyUpToItsOwnLimit) {
    TempDir dir;
    std::ofstream(dir.file("a.wav"), std::ios::binary) << "RIFF";
    const std::string endedEarly = "error: The app's reply ended early\n";
    struct Row {
        std::vector<std::string> args;
        const char* method;
        const char* path;
        const char* length;
        std::string err;
    } rows[] = {
        {{"status"},
         "GET",
         "/control/status",
         "16777217",
         "error: The app's reply is larger than 16 MiB\n"},
        {{"models", "list"},
         "GET",
         "/control/models",
         "16777217",
         "error: The app's reply is larger than 16 MiB\n"},
        {{"models", "list"}, "GET", "/control/models", "16777216", endedEarly},
        {{"transcribe", dir.file("a.wav"), "-q"},
         "POST",
         "/v1/audio/transcriptions",
         "16777217",
         endedEarly},
        {{"transcribe", dir.file("a.wav"), "-q"},
         "POST",
         "/v1/audio/transcriptions",
         "268435457",
         "error: The app's reply is larger than 256 MiB\n"},
        {{"clean", "hi"}, "POST", "/control/clean", "268435456", endedEarly},
        {{"clean", "hi"},
         "POST",
         "/control/clean",
         "268435457",
         "error: The app's reply is larger than 256 MiB\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on(row.method, row.path).raw(framed("{", "Content-Length: " + std::string(row.length)));
        TestContext t;
        auto result = t.run(row.args, app);
        EXPECT_EQ(result.err, row.err) << row.path << " " << row.length;
        EXPECT_EQ(result.status, 1) << row.path << " " << row.length;
        EXPECT_EQ(result.out, "") << row.path << " " << row.length;
    }

    // A body that never ends fails as it passes the limit, while it is being decoded.
    FakeApp app;
    app.on("GET", "/control/status").endless("HTTP/1.1 200 OK\r\n\r\n", std::string(65536, ' '));
    TestContext t;
    auto result = t.run({"status"}, app);
    EXPECT_EQ(result.err, "error: The app's reply is larger than 16 MiB\n");
    EXPECT_EQ(result.status, 1);
}

// A time-out of 0 or less waits as long as the app takes.
TEST(MisbehavingApp, ATimeOutOfZeroOrLessWaitsWithoutALimit) {
    TempDir dir;
    std::ofstream(dir.file("a.wav"), std::ios::binary) << "RIFF";
    for (const char* timeout : {"-1", "0"}) {
        FakeApp app;
        app.on("POST", "/v1/audio/transcriptions")
            .slow(testing::httpReply(200, "Hello there.\n", "text/plain"), 1000, 300);
        TestContext t;
        auto result = t.run({"transcribe", dir.file("a.wav"), "--timeout", timeout, "-q"}, app);
        EXPECT_EQ(result.err, "") << timeout;
        EXPECT_EQ(result.out, "Hello there.\n") << timeout;
        EXPECT_EQ(result.status, 0) << timeout;
    }
}

// An app that refuses an upload before taking all of it: its answer is what the user sees.
TEST(MisbehavingApp, AnAnswerBeforeTheUploadEndsIsHeard) {
    TempDir dir;
    std::ofstream(dir.file("long.wav"), std::ios::binary) << std::string(16u << 20, 'a');
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions")
        .replyBeforeBody(413, R"({"error":{"message":"File too large: the limit is 8 MB"}})");
    TestContext t;
    auto result = t.run({"transcribe", dir.file("long.wav"), "-q"}, app);
    EXPECT_EQ(result.err, "error: File too large: the limit is 8 MB\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");

    // A success answered before the upload ended cannot be about the whole file.
    FakeApp hasty;
    hasty.on("POST", "/v1/audio/transcriptions").replyBeforeBody(200, "Partial words.");
    auto cut = t.run({"transcribe", dir.file("long.wav"), "-q"}, hasty);
    EXPECT_EQ(cut.err, "error: Failed to send request\n");
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "");
}

// Only a process of this user or of root is told anything.
TEST(MisbehavingApp, ASocketServedByAnotherUserIsSentNothing) {
    if (!testing::ForeignSocket::canServe()) GTEST_SKIP() << "serving as another user needs root";
    TempDir dir;
    testing::ForeignSocket foreign(dir.file("control.sock"));
    const std::string& path = foreign.path();

    TestContext t;
    t.io.stdin_ = "the text to clean";
    auto result = t.run({"clean", "--socket", path});
    const std::string refusal = "error: The control socket at " + path +
                                " is served by another user (uid 65534); nothing was sent\n";
    EXPECT_EQ(result.err, refusal);
    EXPECT_EQ(result.status, 1);
    // Neither taken for a missing app to launch, nor asked to quit.
    for (const char* verb : {"start", "stop"}) {
        auto app = t.run({"app", verb, "--socket", path});
        EXPECT_EQ(app.err, refusal) << verb;
        EXPECT_EQ(app.status, 1) << verb;
    }
    EXPECT_TRUE(t.platform.launches.empty());
    // doctor says so on its socket line, and asks nothing more.
    auto doctor = t.run({"doctor", "--socket", path});
    EXPECT_EQ(doctor.out.substr(0, doctor.out.find('\n')),
              "FAIL  control socket: " + refusal.substr(7, refusal.size() - 8) +
                  "; the path is from --socket \u2014 start the app as this user, or name your own "
                  "socket with --socket");
    EXPECT_EQ(doctor.status, 1);
    // The connections wait in the listener's queue: none carried a byte.
    int connections = 0;
    EXPECT_TRUE(foreign.connectionsCarriedNothing(connections));
    EXPECT_EQ(connections, 4);
}

// Text from the app reaches a terminal with its control characters in plain sight, so it
// cannot retitle the window, clear the screen, write the clipboard or hide a link; a pipe
// gets it byte for byte.
TEST(MisbehavingApp, TextFromTheAppReachesATerminalWithoutControls) {
    TempDir dir;
    std::ofstream(dir.file("a.wav"), std::ios::binary) << "RIFF";
    const std::string model =
        R"({"models":[{"backend":"mlx","role":"stt","id":"tiny\u001b[2J","display_name":"Tiny",)"
        R"("downloaded":true,"loaded":true,"selected":true}],"downloading":[]})";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string method, path, reply;
        bool toStandardError;
        std::string raw, shown;  // as a pipe and as a terminal get it
    } rows[] = {
        {"a status message that retitles the window",
         {"status"},
         "GET",
         "/control/status",
         testing::httpReply(200, withField("status_message", R"("Ready\u001b]0;owned\u0007")")),
         false,
         "Ready\x1b]0;owned\x07\n",
         "Ready^[]0;owned^G\n"},
        {"a model name that clears the screen",
         {"models"},
         "GET",
         "/control/models",
         testing::httpReply(200, model),
         false,
         "tiny\x1b[2J",
         "tiny^[[2J"},
        {"an error message that writes the clipboard",
         {"status"},
         "GET",
         "/control/status",
         testing::httpReply(500, R"({"error":{"message":"\u001b]52;c;ZXZpbA==\u0007Busy\rDone"}})"),
         true,
         "error: \x1b]52;c;ZXZpbA==\x07"
         "Busy\rDone\n",
         "error: ^[]52;c;ZXZpbA==^GBusy^MDone\n"},
        {"a transcript with an eight-bit control sequence and DEL",
         {"transcribe", dir.file("a.wav"), "-q"},
         "POST",
         "/v1/audio/transcriptions",
         testing::httpReply(200,
                            "Hello \xc2\x9b"
                            "31mthere\x7f\tend\n",
                            "text/plain"),
         false,
         "Hello \xc2\x9b"
         "31mthere\x7f\tend\n",
         "Hello ^[[31mthere^?\tend\n"},
        // A carriage return right before a line feed moves the cursor nowhere the line
        // feed does not, also where the app's text ends and the tool's line feed follows.
        {"a status message that ends in a carriage return",
         {"status"},
         "GET",
         "/control/status",
         testing::httpReply(200, withField("status_message", R"("Ready\r")")),
         false,
         "  state:      Ready\r\n  model:",
         "  state:      Ready\r\n  model:"},
        {"a transcript with CR LF line ends",
         {"transcribe", dir.file("a.wav"), "-q"},
         "POST",
         "/v1/audio/transcriptions",
         testing::httpReply(200, "one\r\ntwo\r\n", "text/plain"),
         false,
         "one\r\ntwo\r\n",
         "one\r\ntwo\r\n"},
        // Characters a terminal draws as nothing, or that turn the text after them around.
        {"a model id shown reversed",
         {"models"},
         "GET",
         "/control/models",
         testing::httpReply(
             200,
             R"({"models":[{"backend":"mlx","role":"stt","id":"tiny\u202ev3-egral\u202c",)"
             R"("display_name":"Tiny\u2028","downloaded":true,"loaded":true,"selected":true}],)"
             R"("downloading":[]})"),
         false,
         "tiny\u202ev3-egral\u202c",
         "tiny<U+202E>v3-egral<U+202C>"},
        {"cleaned text with a hidden link",
         {"clean", "hi", "-q"},
         "POST",
         "/control/clean",
         testing::httpReply(
             200,
             R"({"text":"\u001b]8;;http://x\u001b\\link\u001b]8;;\u001b\\","preset":"Clean up",)"
             R"("backend":"mlx","model":"qwen3-4b"})"),
         false,
         "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\\n",
         "^[]8;;http://x^[\\link^[]8;;^[\\\n"},
    };
    for (const auto& row : rows) {
        for (bool terminal : {false, true}) {
            FakeApp app;
            app.on(row.method, row.path).raw(row.reply);
            TestContext t;
            t.io.stdoutTerminal = t.io.stderrTerminal = terminal;
            auto result = t.run(row.args, app);
            const std::string& written = row.toStandardError ? result.err : result.out;
            const std::string& expected = terminal ? row.shown : row.raw;
            EXPECT_NE(written.find(expected), std::string::npos)
                << row.name << (terminal ? " on a terminal: " : " on a pipe: ") << written;
        }
    }
}

// JSON output escapes U+0080 to U+009F, which a terminal may read as controls, wherever
// it goes; the value stays the same.
TEST(MisbehavingApp, JSONOutputEscapesEightBitControls) {
    FakeApp app;
    app.on("GET", "/control/status")
        .reply(200, withField("status_message", R"("\u009b2J\u0085 \u00a0Ready")"));
    TestContext t;
    auto result = t.run({"status", "--json"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find(R"("status_message" : "\u009b2J\u0085 )"
                              "\xc2\xa0"
                              "Ready\""),
              std::string::npos)
        << result.out;
}

// Replies that only the model commands decode, through the client those commands use.
TEST(MisbehavingApp, ClientRejectsModelRepliesItCannotDecode) {
    const std::string model =
        R"({"backend":"whisperkit","role":"stt","id":"tiny","display_name":"Tiny",)"
        R"("downloaded":false,"loaded":false,"selected":false})";
    auto models = [&](const std::string& fraction) {
        return R"({"models":[)" + model + R"(],"downloading":[{"model_id":"tiny","fraction":)" +
               fraction + R"(,"status":"Downloading"}]})";
    };
    FakeApp app;
    app.on("GET", "/good").reply(200, models("0.25"));
    app.on("GET", "/nan").reply(200, models("NaN"));
    app.on("GET", "/infinite").reply(200, models("1e999"));
    app.on("GET", "/text").reply(200, models(R"("0.25")"));
    app.on("GET", "/deep").reply(200, nestedJSON(1000000, R"({"models":)", "[]", "}"));
    app.on("POST", "/control/models/select").raw("HTTP/1.1 204 No Content\r\n\r\n");
    const ControlClient client = testing::clientOf(app.socketPath(), 15);

    using testing::getting;
    EXPECT_EQ(client.reply(getting<ControlAPI::ControlModelsResponse>("/good"))
                  .record.downloading.front()
                  .fraction,
              0.25);
    for (const char* path : {"/nan", "/infinite", "/text", "/deep"}) {
        try {
            client.reply(getting<ControlAPI::ControlModelsResponse>(path));
            ADD_FAILURE() << path << " decoded";
        } catch (const ClientError& error) {
            EXPECT_EQ(cliErrorFor(error).message, "Could not decode the app's response") << path;
            EXPECT_EQ(cliErrorFor(error).exitCode, 1) << path;
        }
    }
    // 204 is a success for a POST, but there is no reply record to read from it.
    try {
        client.reply(
            testing::posting<ControlAPI::ControlModelRequest,
                             ControlAPI::ControlModelActionResponse>("/control/models/select"),
            ControlAPI::ControlModelRequest{"tiny"});
        ADD_FAILURE() << "an empty 204 decoded";
    } catch (const ClientError& error) {
        EXPECT_EQ(cliErrorFor(error).message, "Could not decode the app's response");
        EXPECT_EQ(cliErrorFor(error).exitCode, 1);
    }
}

}  // namespace
}  // namespace kestrova

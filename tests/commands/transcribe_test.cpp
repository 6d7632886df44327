#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "commands/transcribe.h"
#include "support/fed_pipe.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::RecordedRequest;
using testing::TestContext;

constexpr const char* kModels = R"({
  "models": [
    {"backend": "whisperkit", "role": "stt", "id": "whisper-large-v3-turbo",
     "display_name": "Whisper Large v3 Turbo", "downloaded": true, "loaded": false, "selected": false},
    {"backend": "fluidaudio", "role": "stt", "id": "parakeet-tdt-0.6b-v3",
     "display_name": "Parakeet TDT 0.6B", "downloaded": true, "loaded": true, "selected": true},
    {"backend": "mlx", "role": "chat", "id": "qwen3-4b-instruct-4bit",
     "display_name": "Qwen3 4B", "downloaded": true, "loaded": false, "selected": true}
  ],
  "downloading": []
})";

constexpr const char* kLoaded = R"({"ok": true, "message": "Loaded whisper-large-v3-turbo"})";

// The fields and the file part of a recorded upload, with its own boundary put back in.
std::string expectedForm(const RecordedRequest& request,
                         const std::vector<std::pair<std::string, std::string>>& fields,
                         const std::string& filename, const std::string& content) {
    std::string type = request.header("Content-Type").value_or("");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(
        type, match, std::regex("multipart/form-data; boundary=(----kestrova-[-0-9A-F]{36})")))
        << type;
    const std::string b = match.size() > 1 ? match[1].str() : "?";
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    return body + "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
           filename + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" +
           b + "--\r\n";
}

class TranscribeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(t.platform.home);
        std::ofstream(t.root.file("talk.wav"), std::ios::binary)
            << std::string("RIFF\0\0\0\0WAVE", 12);
    }

    const std::string audio = std::string("RIFF\0\0\0\0WAVE", 12);
    FakeApp app;
    TestContext t;
};

TEST_F(TranscribeTest, UploadsTheFileAndPrintsTheTranscript) {
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Hello there.\n\n");
    auto result = t.run({"transcribe", "talk.wav"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Hello there.\n\n");  // only one trailing line feed goes
    EXPECT_EQ(result.err, "Transcribing talk.wav...\n");
    ASSERT_EQ(app.requests().size(), 1u);
    const auto request = app.requests()[0];
    EXPECT_EQ(request.path, "/v1/audio/transcriptions");
    EXPECT_EQ(request.body,
              expectedForm(request, {{"response_format", "text"}}, "talk.wav", audio));
}

TEST_F(TranscribeTest, StandardInputIsSentUnderTheGivenName) {
    app.on("POST", "/v1/audio/transcriptions").reply(200, "From a pipe.");
    for (auto [args, name] :
         {std::pair{std::vector<std::string>{"transcribe", "-", "--name", "clip.mp3"}, "clip.mp3"},
          std::pair{std::vector<std::string>{"transcribe", "-"}, "audio.wav"}}) {
        t.io.stdin_ = "ID3 audio bytes";
        t.io.stdinRead_ = 0;
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "From a pipe.\n");
        EXPECT_EQ(result.err, std::string("Transcribing ") + name + "...\n");
        const auto request = app.requests().back();
        EXPECT_EQ(request.body,
                  expectedForm(request, {{"response_format", "text"}}, name, "ID3 audio bytes"));
    }
}

// Audio is not typed: a terminal on standard input is refused before anything is read or sent.
TEST_F(TranscribeTest, ATerminalOnStandardInputIsNoAudio) {
    t.io.stdinTerminal = true;
    t.io.stdin_ = "typed";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"transcribe", "-"},
                                                 {"transcribe", "-", "--name", "a.mp3", "-q"}}) {
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: No audio on stdin: it is a terminal\n");
    }
    EXPECT_EQ(t.io.stdinRead_, 0u);
    EXPECT_TRUE(app.requests().empty());

    // A file named on the line is read whatever standard input is.
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Hello.");
    auto named = t.run({"transcribe", "talk.wav", "-q"}, app);
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "Hello.\n");
}

TEST_F(TranscribeTest, APipePastTheMemoryLimitIsSpooledOrFailsWithTheReason) {
    const std::string piped(kInputMemoryLimit + 1, 'a');
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Long.");
    {
        testing::FedPipe pipe(piped);
        t.io.stdinDescriptor = pipe.fd();
        auto result = t.run({"transcribe", "-", "-q"}, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Long.\n");
        const auto request = app.requests().at(0);
        EXPECT_EQ(request.body,
                  expectedForm(request, {{"response_format", "text"}}, "audio.wav", piped));
    }
    t.platform.temporary = t.root.file("gone");
    testing::FedPipe pipe(piped);
    t.io.stdinDescriptor = pipe.fd();
    auto result = t.run({"transcribe", "-"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "error: Could not spool standard input: No such file or directory\n");
    EXPECT_EQ(app.requests().size(), 1u) << "nothing is sent";
    t.io.stdinDescriptor = -1;
}

// What is spooled leaves the disk under TMPDIR a reserve, however long the input runs.
TEST_F(TranscribeTest, ASpoolStopsBeforeItTakesTheDisk) {
    t.files.freeSpace = kSpoolReserve + (1u << 20);
    const std::string limit =
        ": the disk under TMPDIR (" + t.platform.temporary + ") would have less than 1 GiB free\n";
    testing::FedPipe pipe(std::string(kInputMemoryLimit + (2u << 20), 'a'));
    t.io.stdinDescriptor = pipe.fd();
    auto piped = t.run({"transcribe", "-"}, app);
    t.io.stdinDescriptor = -1;
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "error: Stopped spooling standard input" + limit);

    // A device that never ends.
    auto endless = t.run({"transcribe", "/dev/zero", "-q"}, app);
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.err, "error: Stopped spooling /dev/zero" + limit);
    EXPECT_TRUE(app.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(t.platform.temporary));
}

TEST_F(TranscribeTest, ATildePathIsReadFromHomeButNamedAsTyped) {
    std::ofstream(t.platform.home + "/memo.m4a") << "m4a";
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Memo.");
    auto found = t.run({"transcribe", "~/memo.m4a", "-q"}, app);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, "Memo.\n");
    EXPECT_EQ(found.err, "");
    const auto request = app.requests().back();
    EXPECT_EQ(request.body,
              expectedForm(request, {{"response_format", "text"}}, "memo.m4a", "m4a"));

    auto missing = t.run({"transcribe", "~/gone.m4a"}, app);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: No such file: ~/gone.m4a\n");
}

TEST_F(TranscribeTest, FailuresBeforeAndAfterTheUpload) {
    std::filesystem::create_directory(t.root.file("folder"));
    struct Row {
        std::vector<std::string> args;
        int replyStatus;
        std::string replyBody;
        int exit;
        std::string err;
        std::size_t requests;
    } rows[] = {
        // The format check comes before the input is read, even for a missing file.
        {{"transcribe", "nope.m4a", "--format", "srt", "--clean"},
         200,
         "",
         1,
         "error: --clean only applies to --format text\n",
         0},
        {{"transcribe", "nope.m4a", "--format", "verbose_json", "--preset", "formal"},
         200,
         "",
         1,
         "error: --clean only applies to --format text\n",
         0},
        {{"transcribe", "nope.m4a"}, 200, "", 1, "error: No such file: nope.m4a\n", 0},
        {{"transcribe", "-"}, 200, "", 1, "error: No audio on stdin\n", 0},
        {{"transcribe", "talk.wav", "--format", "srt", "-q"},
         400,
         R"({"error": {"message": "parakeet-tdt-0.6b-v3 cannot produce srt subtitles", "type": "unsupported_format"}})",
         1,
         "error: parakeet-tdt-0.6b-v3 cannot produce srt subtitles\n",
         1},
        {{"transcribe", "talk.wav", "-q"},
         403,
         R"({"error": {"message": "Transcription is disabled"}})",
         3,
         "error: Transcription is disabled\n",
         1},
        {{"transcribe", "talk.wav", "-q"},
         201,
         "Hello",
         1,
         "error: Request failed with HTTP 201\n",
         1},
        {{"transcribe", "talk.wav", "-q"},
         200,
         "caf\xC3",
         1,
         "error: Transcript was not valid UTF-8\n",
         1},
    };
    for (const auto& row : rows) {
        FakeApp fresh;
        if (row.requests > 0)
            fresh.on("POST", "/v1/audio/transcriptions").reply(row.replyStatus, row.replyBody);
        t.io.stdin_.clear();
        auto result = t.run(row.args, fresh);
        EXPECT_EQ(result.status, row.exit) << row.args[1];
        EXPECT_EQ(result.out, "") << row.args[1];
        EXPECT_EQ(result.err, row.err) << row.args[1];
        EXPECT_EQ(fresh.requests().size(), row.requests) << row.args[1];
    }
}

TEST_F(TranscribeTest, ModelIsResolvedLoadedAndSentByItsFullId) {
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/load").reply(200, kLoaded);
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Subtitles.");
    auto result =
        t.run({"transcribe", "talk.wav", "--model", "TURBO", "--language", "en", "--prompt",
               "Priya, \"Kestrova\"", "--temperature", "0", "--format", "json"},
              app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "Loading whisper-large-v3-turbo...\nTranscribing talk.wav...\n");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].raw,
              "GET /control/models HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(requests[1].path, "/control/models/load");
    EXPECT_EQ(requests[1].body, R"({"id":"whisper-large-v3-turbo"})");
    EXPECT_EQ(requests[2].body, expectedForm(requests[2],
                                             {{"response_format", "json"},
                                              {"model", "whisper-large-v3-turbo"},
                                              {"language", "en"},
                                              {"prompt", "Priya, \"Kestrova\""},
                                              {"temperature", "0.0"}},
                                             "talk.wav", audio));
}

TEST_F(TranscribeTest, ALoadedModelIsNotLoadedAgain) {
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Fine.");
    auto result = t.run({"transcribe", "talk.wav", "--model", "parakeet"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "Transcribing talk.wav...\n");
    EXPECT_TRUE(app.requestsTo("/control/models/load").empty());
    const auto upload = app.requestsTo("/v1/audio/transcriptions").at(0);
    EXPECT_EQ(upload.body,
              expectedForm(upload, {{"response_format", "text"}, {"model", "parakeet-tdt-0.6b-v3"}},
                           "talk.wav", audio));
}

TEST_F(TranscribeTest, ModelFailuresStopBeforeTheUpload) {
    struct Row {
        std::string model;
        int loadStatus;
        std::string err;
    } rows[] = {
        {"qwen", 200, "error: qwen3-4b-instruct-4bit is an AI model, not a speech model\n"},
        {"nothing", 200, "error: Unknown model 'nothing'. Run `kestrova models` for the list.\n"},
        {"e", 200,
         "error: 'e' matches several models:\n  whisper-large-v3-turbo\n  parakeet-tdt-0.6b-v3\n  "
         "qwen3-4b-instruct-4bit\n"},
        {"whisper", 500, "error: Not enough memory to load whisper-large-v3-turbo\n"},
    };
    for (const auto& row : rows) {
        FakeApp fresh;
        fresh.on("GET", "/control/models").reply(200, kModels);
        // Only a speech model that resolves is loaded.
        if (row.loadStatus != 200)
            fresh.on("POST", "/control/models/load")
                .reply(
                    row.loadStatus,
                    R"({"error": {"message": "Not enough memory to load whisper-large-v3-turbo"}})");
        auto result = t.run({"transcribe", "talk.wav", "--model", row.model, "-q"}, fresh);
        EXPECT_EQ(result.status, 1) << row.model;
        EXPECT_EQ(result.err, row.err) << row.model;
        EXPECT_TRUE(fresh.requestsTo("/v1/audio/transcriptions").empty()) << row.model;
    }
}

TEST_F(TranscribeTest, CleaningSendsTheTrimmedTranscriptAndPrintsTheCleanText) {
    app.on("POST", "/v1/audio/transcriptions").reply(200, "  um so we ship friday \n");
    app.on("POST", "/control/clean")
        .reply(
            200,
            R"({"text": "So we ship Friday.\n", "preset": "Formal", "backend": "mlx", "model": "qwen3"})");
    auto cleaned = t.run({"transcribe", "talk.wav", "--clean"}, app);
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    EXPECT_EQ(cleaned.out, "So we ship Friday.\n");
    EXPECT_EQ(cleaned.err, "Transcribing talk.wav...\nCleaning with AI...\n");
    EXPECT_EQ(app.requestsTo("/control/clean").at(0).body, R"({"text":"um so we ship friday"})");

    auto quiet = t.run({"transcribe", "talk.wav", "--preset", "formal", "--quiet", "--json"}, app);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "{\n  \"text\" : \"So we ship Friday.\"\n}\n");
    EXPECT_EQ(app.requestsTo("/control/clean").at(1).body,
              R"({"text":"um so we ship friday","preset":"formal"})");

    FakeApp refusing;
    refusing.on("POST", "/v1/audio/transcriptions").reply(200, "words");
    refusing.on("POST", "/control/clean")
        .reply(503, R"({"error": {"message": "AI post-processing is off"}})");
    auto failed = t.run({"transcribe", "talk.wav", "--clean", "-q"}, refusing);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "error: AI post-processing is off\n");
}

TEST_F(TranscribeTest, JsonOutputDependsOnTheFormat) {
    app.on("POST", "/v1/audio/transcriptions").reply(200, "  Spaced out.\n");
    auto wrapped = t.run({"transcribe", "talk.wav", "--json", "-q"}, app);
    EXPECT_EQ(wrapped.out, "{\n  \"text\" : \"Spaced out.\"\n}\n");

    FakeApp json;
    json.on("POST", "/v1/audio/transcriptions").reply(200, "{\"text\":\"As sent.\"}\n");
    auto asSent = t.run({"transcribe", "talk.wav", "--json", "--format", "json", "-q"}, json);
    EXPECT_EQ(asSent.out, "{\"text\":\"As sent.\"}\n");
}

TEST(TranscriptFormat, AWordOutsideTheFormatsIsAUsageError) {
    TestContext t;
    auto result = t.run({"transcribe", "talk.wav", "--format", "docx"});
    EXPECT_EQ(result.status, 64);
}

}  // namespace
}  // namespace kestrova

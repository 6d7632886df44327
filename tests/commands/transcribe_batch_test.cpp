// `transcribe` with --output-dir: many files, one transcript file each, written whole or
// not at all, and a run that goes on past a file that fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "commands/transcribe.h"
#include "support/foreign_socket.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TestContext;

constexpr const char* kTranscriptions = "/v1/audio/transcriptions";

constexpr const char* kModels = R"({
  "models": [
    {"backend": "whisperkit", "role": "stt", "id": "whisper-large-v3-turbo",
     "display_name": "Whisper Large v3 Turbo", "downloaded": true, "loaded": false, "selected": false}
  ],
  "downloading": []
})";

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every name in a directory, hidden ones too, so a leftover temporary file shows.
std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// The file name the form of a recorded upload announces.
std::string uploadedName(const testing::RecordedRequest& request) {
    const std::string marker = "filename=\"";
    std::size_t start = request.body.find(marker) + marker.size();
    return request.body.substr(start, request.body.find('"', start) - start);
}

class TranscribeBatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(at("memos"));
        for (const char* name : {"a.wav", "b.m4a", "memos/c.wav"})
            std::ofstream(at(name), std::ios::binary) << "audio of " << name;
    }
    // Where the tool finds a relative path: the context's working directory.
    std::string at(const std::string& relative) const { return t.root.file(relative); }

    FakeApp app;
    TestContext t;
};

TEST_F(TranscribeBatchTest, EachFileGoesToItsOwnTranscriptInOrder) {
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("POST", "/control/models/load").reply(200, R"({"ok": true, "message": "Loaded"})");
    app.on("POST", kTranscriptions)
        .reply(200, "One.\n")
        .reply(200, "Two.\n\n")
        .reply(200, "Three.");
    auto result = t.run({"transcribe", "a.wav", "b.m4a", "memos/c.wav", "--output-dir", "out/subs",
                         "--model", "turbo", "--language", "en"},
                        app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Standard error is no terminal: no progress lines, only the one loading note.
    EXPECT_EQ(result.err, "Loading whisper-large-v3-turbo...\n");

    EXPECT_EQ(namesIn(at("out/subs")), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(contentOf(at("out/subs/a.txt")), "One.\n");
    EXPECT_EQ(contentOf(at("out/subs/b.txt")),
              "Two.\n\n");  // as printed: one line feed less, one more
    EXPECT_EQ(contentOf(at("out/subs/c.txt")), "Three.\n");

    // The model is looked up and loaded once; every upload carries it and the language.
    EXPECT_EQ(app.requestsTo("/control/models").size(), 1u);
    EXPECT_EQ(app.requestsTo("/control/models/load").size(), 1u);
    const auto uploads = app.requestsTo(kTranscriptions);
    ASSERT_EQ(uploads.size(), 3u);
    const char* names[] = {"a.wav", "b.m4a", "c.wav"};
    for (std::size_t i = 0; i < uploads.size(); ++i) {
        EXPECT_EQ(uploadedName(uploads[i]), names[i]);
        EXPECT_NE(uploads[i].body.find("name=\"model\"\r\n\r\nwhisper-large-v3-turbo\r\n"),
                  std::string::npos);
        EXPECT_NE(uploads[i].body.find("name=\"language\"\r\n\r\nen\r\n"), std::string::npos);
    }
}

TEST_F(TranscribeBatchTest, ATranscriptFileHoldsWhatStandardOutputWouldShow) {
    struct Row {
        std::vector<std::string> options;
        std::string reply;
        std::string file;
        std::string content;
    } rows[] = {
        {{}, "Plain.\n", "a.txt", "Plain.\n"},
        {{"--format", "json"}, "{\"text\":\"As sent.\"}\n", "a.json", "{\"text\":\"As sent.\"}\n"},
        {{"--format", "verbose_json"}, "{\"segments\":[]}", "a.json", "{\"segments\":[]}\n"},
        {{"--format", "srt"},
         "1\n00:00:00,000 --> 00:00:01,000\nHi.\n",
         "a.srt",
         "1\n00:00:00,000 --> 00:00:01,000\nHi.\n"},
        {{"--format", "vtt"}, "WEBVTT\n", "a.vtt", "WEBVTT\n"},
        // --json wraps a plain transcript, so the file is JSON and named so.
        {{"--json"}, "  Wrapped.\n", "a.json", "{\n  \"text\" : \"Wrapped.\"\n}\n"},
    };
    for (const auto& row : rows) {
        FakeApp fresh;
        fresh.on("POST", kTranscriptions).reply(200, row.reply);
        std::vector<std::string> args{"transcribe", "a.wav", "--output-dir", "out", "--overwrite"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        fs::remove_all(at("out"));
        auto result = t.run(args, fresh);
        EXPECT_EQ(result.status, 0) << row.file << result.err;
        EXPECT_EQ(result.out, "") << row.file;
        EXPECT_EQ(namesIn(at("out")), std::set<std::string>{row.file});
        EXPECT_EQ(contentOf(at("out/" + row.file)), row.content) << row.file;
    }
}

TEST(TranscriptFileName, IsTheInputNameWithTheFormatsExtension) {
    struct Row {
        std::string file, stdinName, extension, name;
    } rows[] = {
        {"talk.m4a", "audio.wav", "txt", "talk.txt"},
        {"memos/2026-01-05 stand-up.mp4", "audio.wav", "srt", "2026-01-05 stand-up.srt"},
        {"~/voice.memo.m4a", "audio.wav", "vtt", "voice.memo.vtt"},  // only the last extension
        {"noextension", "audio.wav", "txt", "noextension.txt"},
        {".hidden", "audio.wav", "txt", ".hidden.txt"},
        {"-", "clip.mp3", "json", "clip.json"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(transcriptFileName(row.file, row.stdinName, row.extension), row.name) << row.file;

    EXPECT_EQ(transcriptExtension(ControlAPI::TranscriptFormat::text, false), "txt");
    EXPECT_EQ(transcriptExtension(ControlAPI::TranscriptFormat::text, true), "json");
    EXPECT_EQ(transcriptExtension(ControlAPI::TranscriptFormat::verboseJSON, false), "json");
    EXPECT_EQ(transcriptExtension(ControlAPI::TranscriptFormat::srt, true), "srt");
}

TEST_F(TranscribeBatchTest, StandardInputAloneIsNamedByName) {
    app.on("POST", kTranscriptions).reply(200, "Piped.");
    t.io.stdin_ = "ID3 audio";
    auto result = t.run({"transcribe", "-", "--name", "clip.mp3", "--output-dir", "out"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(contentOf(at("out/clip.txt")), "Piped.\n");
}

TEST_F(TranscribeBatchTest, ClashesAreUsageErrorsBeforeAnyRequest) {
    struct Row {
        std::vector<std::string> args;
        std::string message;
    } rows[] = {
        {{"a.wav", "b.m4a"}, "2 files need --output-dir: standard output takes one transcript."},
        {{"a.wav", "-", "--output-dir", "out"},
         "'-' (standard input) cannot be one of several files."},
        {{"a.wav", "memos/a.mp3", "--output-dir", "out"},
         "a.wav and memos/a.mp3 would both write a.txt."},
        // Names that differ only in case are one file where macOS keeps them.
        {{"a.wav", "b.m4a", "memos/B.wav", "--output-dir", "out", "--format", "srt"},
         "b.m4a and memos/B.wav would both write B.srt."},
        {{"a.wav", "a.wav", "--output-dir", "out"}, "a.wav and a.wav would both write a.txt."},
        {{"a.wav", "--output-dir", ""}, "--output-dir needs a directory."},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args{"transcribe"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 64) << row.message;
        EXPECT_EQ(result.out, "") << row.message;
        EXPECT_EQ(result.err.rfind("Error: " + row.message + "\nUsage: kestrova transcribe", 0), 0u)
            << result.err;
    }
    EXPECT_TRUE(app.requests().empty());
    EXPECT_FALSE(fs::exists(at("out")));
}

TEST_F(TranscribeBatchTest, ProgressShowsOnATerminalOnly) {
    app.on("POST", kTranscriptions).reply(200, "Words.");
    struct Row {
        bool terminal;
        std::vector<std::string> extra;
        std::string err;
    } rows[] = {
        {true, {}, "[1/2] a.wav\n[2/2] memos/c.wav\n"},
        {true, {"--quiet"}, ""},
        {false, {}, ""},
    };
    for (const auto& row : rows) {
        t.io.stderrTerminal = row.terminal;
        std::vector<std::string> args{"transcribe",   "a.wav", "memos/c.wav",
                                      "--output-dir", "out",   "--overwrite"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, row.err) << row.terminal;
    }
}

TEST_F(TranscribeBatchTest, ExistingTranscriptsAreSkippedUnlessOverwrite) {
    fs::create_directories(at("out"));
    std::ofstream(at("out/a.txt")) << "done before\n";
    app.on("POST", kTranscriptions).reply(200, "New b.").reply(200, "New a.").reply(200, "New b.");

    auto again = t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out"}, app);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "Skipping a.wav: out/a.txt exists\n");
    EXPECT_EQ(contentOf(at("out/a.txt")), "done before\n");
    EXPECT_EQ(contentOf(at("out/b.txt")), "New b.\n");
    EXPECT_EQ(app.requests().size(), 1u);

    // All done: nothing is sent at all, not even the model lookup.
    auto quiet = t.run(
        {"transcribe", "a.wav", "b.m4a", "--output-dir", "out/", "-q", "--model", "turbo"}, app);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(app.requests().size(), 1u);

    auto replaced =
        t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out", "--overwrite"}, app);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(contentOf(at("out/a.txt")), "New a.\n");
    EXPECT_EQ(namesIn(at("out")), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(TranscribeBatchTest, AFileThatFailsIsReportedAndTheRunGoesOn) {
    fs::create_directory(at("folder"));
    app.on("POST", kTranscriptions)
        .reply(400, R"({"error": {"message": "b.m4a has no audio track"}})")
        .reply(200, "Fine.")
        .reply(403, R"({"error": {"message": "Transcription is disabled"}})");
    auto result = t.run({"transcribe", "missing.wav", "b.m4a", "a.wav", "folder", "memos/c.wav",
                         "--output-dir", "out"},
                        app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "error: missing.wav: No such file: missing.wav\n"
              "error: b.m4a: b.m4a has no audio track\n"
              "error: folder: Could not read folder\n"
              "error: memos/c.wav: Transcription is disabled\n"
              "error: 4 of 5 files failed\n");
    EXPECT_EQ(namesIn(at("out")), std::set<std::string>{"a.txt"});
    EXPECT_EQ(app.requestsTo(kTranscriptions).size(), 3u);

    // The failed ones are what a second run sends.
    FakeApp later;
    later.on("POST", kTranscriptions).reply(200, "Now fine.");
    auto rerun =
        t.run({"transcribe", "b.m4a", "a.wav", "memos/c.wav", "--output-dir", "out", "-q"}, later);
    EXPECT_EQ(rerun.status, 0) << rerun.err;
    EXPECT_EQ(later.requests().size(), 2u);
    EXPECT_EQ(namesIn(at("out")), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
}

TEST_F(TranscribeBatchTest, NoPartialTranscriptIsEverLeft) {
    // How the client words a broken exchange is its own tests' business; here it only
    // matters that the file failed and left nothing behind.
    struct Row {
        const char* name;
        std::function<void(FakeApp&)> script;
        std::vector<std::string> extra;
    } rows[] = {
        {"the app hangs up instead of replying",
         [](FakeApp& fake) { fake.on("POST", kTranscriptions).close(); },
         {}},
        {"the connection is reset",
         [](FakeApp& fake) { fake.on("POST", kTranscriptions).reset(); },
         {}},
        {"the clean-up after the transcript fails",
         [](FakeApp& fake) {
             fake.on("POST", kTranscriptions).reply(200, "words");
             fake.on("POST", "/control/clean")
                 .reply(503, R"({"error": {"message": "AI post-processing is off"}})");
         },
         {"--clean"}},
    };
    for (const auto& row : rows) {
        FakeApp fresh;
        row.script(fresh);
        std::vector<std::string> args{"transcribe", "a.wav", "--output-dir", "out", "-q"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, fresh);
        EXPECT_EQ(result.status, 1) << row.name;
        EXPECT_EQ(result.err.rfind("error: a.wav: ", 0), 0u) << row.name << ": " << result.err;
        const std::string summary = "\nerror: 1 of 1 files failed\n";
        EXPECT_EQ(result.err.find('\n'), result.err.size() - summary.size()) << result.err;
        EXPECT_TRUE(result.err.ends_with(summary)) << result.err;
        EXPECT_TRUE(namesIn(at("out")).empty()) << row.name;
    }

    // The rename into place fails (a directory holds the name): the hidden file goes too.
    fs::create_directories(at("out/a.txt"));
    app.on("POST", kTranscriptions).reply(200, "Whole.");
    auto blocked = t.run({"transcribe", "a.wav", "--output-dir", "out", "--overwrite"}, app);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(
        blocked.err,
        "error: a.wav: Could not write out/a.txt: Is a directory\nerror: 1 of 1 files failed\n");
    EXPECT_EQ(namesIn(at("out")), std::set<std::string>{"a.txt"});
    EXPECT_TRUE(fs::is_empty(at("out/a.txt")));
}

TEST_F(TranscribeBatchTest, AnAppThatStopsEndsTheRunAtOnce) {
    app.on("POST", kTranscriptions).reply(200, "First.").thenStop();
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "memos/c.wav", "--output-dir", "out", "-q"}, app);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "error: Kestrova is not running (no control socket at " +
                              app.socketPath() + "). Start it with: kestrova app start\n");
    EXPECT_EQ(namesIn(at("out")), std::set<std::string>{"a.txt"});
    EXPECT_EQ(contentOf(at("out/a.txt")), "First.\n");
}

// Another user's socket refuses every file alike, and nothing is sent to it: the run ends
// at the first file, not after trying each.
TEST_F(TranscribeBatchTest, AnotherUsersSocketEndsTheRunAtOnce) {
    // As root the fake app's socket is root's, which is trusted; then a child that is
    // nobody serves one. Otherwise the client is told this user is someone else.
    std::optional<testing::ForeignSocket> foreign;
    std::string socket = app.socketPath();
    std::uint32_t server = static_cast<std::uint32_t>(::geteuid());
    if (testing::ForeignSocket::canServe()) {
        socket = foreign.emplace(at("foreign.sock")).path();
        server = testing::ForeignSocket::kNobody;
    } else {
        t.platform.uid += 1;
    }
    auto result = t.run(
        {"transcribe", "a.wav", "b.m4a", "memos/c.wav", "--output-dir", "out", "--socket", socket});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: The control socket at " + socket +
                              " is served by another user (uid " + std::to_string(server) +
                              "); nothing was sent\n");
    EXPECT_TRUE(namesIn(at("out")).empty());
    EXPECT_TRUE(app.requests().empty());
    if (foreign) {
        int connections = 0;
        EXPECT_TRUE(foreign->connectionsCarriedNothing(connections));
        EXPECT_EQ(connections, 1);
    }
}

// The model is looked up once for the whole run, so a --model that names none ends it
// before any upload.
TEST_F(TranscribeBatchTest, AModelThatCannotBeFoundEndsTheRunBeforeAnyUpload) {
    app.on("GET", "/control/models").reply(200, kModels);
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out", "--model", "parakeet"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: Unknown model 'parakeet'. Run `kestrova models` for the list.\n");
    EXPECT_TRUE(app.requestsTo(kTranscriptions).empty());
    EXPECT_TRUE(namesIn(at("out")).empty());
}

// A skipped file is done, not failed: the count names only the ones that failed.
TEST_F(TranscribeBatchTest, SkippedAndFailedFilesAreCountedApart) {
    fs::create_directories(at("out"));
    std::ofstream(at("out/a.txt")) << "done before\n";
    app.on("POST", kTranscriptions)
        .reply(400, R"({"error": {"message": "b.m4a has no audio track"}})")
        .reply(200, "Fine.");
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "memos/c.wav", "--output-dir", "out"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "Skipping a.wav: out/a.txt exists\n"
              "error: b.m4a: b.m4a has no audio track\n"
              "error: 1 of 3 files failed\n");
    EXPECT_EQ(namesIn(at("out")), (std::set<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(contentOf(at("out/a.txt")), "done before\n");
    EXPECT_EQ(contentOf(at("out/c.txt")), "Fine.\n");
}

TEST_F(TranscribeBatchTest, ADirectoryThatCannotBeMadeEndsTheRunBeforeAnyRequest) {
    std::ofstream(at("taken")) << "a file";
    auto result = t.run({"transcribe", "a.wav", "--output-dir", "taken/out"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: Could not create the directory taken/out\n");
    EXPECT_TRUE(app.requests().empty());
}

TEST(WriteFileAtomically, ReplacesWholeWithAnOrdinaryFilesMode) {
    testing::TempDir dir;
    SystemFileSystem files;
    const std::string path = dir.file("t.txt");
    ASSERT_EQ(files.writeFileAtomically(path, "first"), 0);
    ASSERT_EQ(files.writeFileAtomically(path, "second, longer"), 0);
    EXPECT_EQ(contentOf(path), "second, longer");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.txt"});

    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    EXPECT_EQ(files.writeFileAtomically(dir.file("no/such/dir/t.txt"), "x"), ENOENT);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.txt"});
}

}  // namespace
}  // namespace kestrova

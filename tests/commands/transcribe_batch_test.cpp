// `transcribe` with --output-dir: many files, one transcript file each, written whole or
// not at all, and a run that goes on past a file that fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "commands/transcribe.h"
#include "commands/transcribe_batch.h"
#include "support/abandoned_file.h"
#include "support/foreign_socket.h"
#include "support/process.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TestContext;

constexpr const char* kTranscriptions = "/v1/audio/transcriptions";

// The one model is downloaded but not loaded, so a run that picks it has to ask for a load first.
// The short name turbo used by the tests resolves to its id.
constexpr const char* kModels = R"({
  "models": [
    {"backend": "whisperkit", "role": "stt", "id": "whisper-large-v3-turbo",
     "display_name": "Whisper Large v3 Turbo", "downloaded": true, "loaded": false, "selected": false}
  ],
  "downloading": []
})";

// The app's list when it would transcribe with a Whisper model, which makes subtitles.
constexpr const char* kWhisperSelected = R"({
  "models": [
    {"backend": "whisperkit", "role": "stt", "id": "whisper-large-v3-turbo",
     "display_name": "Whisper Large v3 Turbo", "downloaded": true, "loaded": true, "selected": true}
  ],
  "downloading": []
})";

// Reads in binary so that line feeds are compared byte for byte. A file that is absent gives an
// empty string, just as an empty file does, so use namesIn to prove that a file exists.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Every name in a directory, hidden ones too, so a leftover temporary file shows.
std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    // Looks at one level only, and subdirectories are listed by name like files. The iterator
    // throws when the directory is absent, so a test that expects an empty set also proves that
    // the directory was made.
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// The file name the form of a recorded upload announces.
std::string uploadedName(const testing::RecordedRequest& request) {
    const std::string marker = "filename=\"";
    // The name runs from just after the marker to the next quote: filename="a.wav" gives a.wav.
    // The marker has to be in the body for the offset to make sense.
    std::size_t start = request.body.find(marker) + marker.size();
    return request.body.substr(start, request.body.find('"', start) - start);
}

// Gives each test a fresh working directory with three inputs and a fake app. Tests script replies
// on app, run the tool through t and then inspect both the recorded requests and the files on
// disk. Replies to one route are used in the order they were scripted, and the last one goes on
// answering further requests, which is why some tests script a single reply for many uploads.
class TranscribeBatchTest : public ::testing::Test {
protected:
    // The folder has to exist before the loop, because an output stream does not create missing
    // directories and memos/c.wav would silently not be written.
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
    // Neither out nor out/subs exists yet, so the run has to create both levels itself.
    auto result = t.run({"transcribe", "a.wav", "b.m4a", "memos/c.wav", "--output-dir", "out/subs",
                         "--model", "turbo", "--language", "en"},
                        app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    // Standard error is no terminal: no progress lines, only the one loading note.
    EXPECT_EQ(result.err, "Loading whisper-large-v3-turbo...\n");

    EXPECT_EQ(namesIn(at("out/subs")), (std::set<std::string>{"a.txt", "b.txt", "c.txt"}));
    // One line feed is taken off the end of the reply and one is put back when it is written. So
    // One. keeps its single line feed, Two. keeps both of its own, and Three., which came without
    // any, gains one.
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
    // The uploads are compared by position, which proves the order of the inputs as well as the
    // names. The form announces the bare file name, so memos/c.wav arrives as c.wav.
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
    };
    for (const auto& row : rows) {
        FakeApp fresh;
        // Subtitles: the model that would make them is looked at first.
        if (row.file == "a.srt" || row.file == "a.vtt")
            fresh.on("GET", "/control/models").reply(200, kWhisperSelected);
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
        bool keepExtension = false;
    } rows[] = {
        {"talk.m4a", "audio.wav", "txt", "talk.txt"},
        {"memos/2026-01-05 stand-up.mp4", "audio.wav", "srt", "2026-01-05 stand-up.srt"},
        {"~/voice.memo.m4a", "audio.wav", "vtt", "voice.memo.vtt"},  // only the last extension
        {"noextension", "audio.wav", "txt", "noextension.txt"},
        {".hidden", "audio.wav", "txt", ".hidden.txt"},
        {"-", "clip.mp3", "json", "clip.json"},
        // --keep-extension: the whole name, whatever dots it has.
        {"memos/talk.m4a", "audio.wav", "txt", "talk.m4a.txt", true},
        {"~/voice.memo.m4a", "audio.wav", "vtt", "voice.memo.m4a.vtt", true},
        {"-", "clip.mp3", "txt", "clip.mp3.txt", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(transcriptFileName(row.file, row.stdinName, row.extension, row.keepExtension),
                  row.name)
            << row.file;

    EXPECT_EQ(transcriptExtension(ControlAPI::TranscriptFormat::text), "txt");
    EXPECT_EQ(transcriptExtension(ControlAPI::TranscriptFormat::verboseJSON), "json");
    EXPECT_EQ(transcriptExtension(ControlAPI::TranscriptFormat::srt), "srt");
}

// Without --name there would be no input name to derive the transcript from; here clip.mp3 leads
// to clip.txt.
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
         "a.wav and memos/a.mp3 would both write a.txt (--keep-extension writes a.wav.txt and "
         "a.mp3.txt)."},
        // Names that differ only in case are one file where macOS keeps them.
        {{"a.wav", "b.m4a", "memos/B.wav", "--output-dir", "out", "--format", "srt"},
         "b.m4a and memos/B.wav would both write B.srt (--keep-extension writes b.m4a.srt and "
         "B.wav.srt)."},
        // Kept whole, the names would still be one: nothing to suggest.
        {{"a.wav", "a.wav", "--output-dir", "out"}, "a.wav and a.wav would both write a.txt."},
        {{"memos/a.wav", "A.WAV", "--output-dir", "out"},
         "memos/a.wav and A.WAV would both write A.txt."},
        {{"a.wav", "a.wav", "--output-dir", "out", "--keep-extension"},
         "a.wav and a.wav would both write a.wav.txt."},
        {{"a.wav", "--keep-extension"}, "--keep-extension needs --output-dir."},
        {{"a.wav", "--output-dir", ""}, "--output-dir needs a directory."},
        // The names a directory's files mirror clash as well.
        {{"memos", "--output-dir", "out"},
         "memos/c.m4a and memos/c.wav would both write c.txt (--keep-extension writes c.m4a.txt "
         "and c.wav.txt)."},
        {{"memos/", "memos/c.wav", "--output-dir", "out"},
         "memos/c.m4a and memos/c.wav would both write c.txt (--keep-extension writes c.m4a.txt "
         "and c.wav.txt)."},
        {{"memos"}, "memos is a directory: its files need --output-dir."},
        {{"a.wav", "--output-dir", "out", "--watch"},
         "--watch needs a directory among the inputs."},
        {{"memos", "--watch"}, "--watch needs --output-dir."},
        {{"-", "--output-dir", "out", "--watch"}, "--watch cannot watch '-' (standard input)."},
        {{"a.wav", "--output-dir", "out", "--settle", "1"}, "--settle needs --watch."},
        {{"a.wav", "--output-dir", "out", "--poll", "5"}, "--poll needs --watch."},
        {{"memos", "--output-dir", "out", "--watch", "--settle", "-1"},
         "--settle takes 0 to 86400 seconds."},
        {{"memos", "--output-dir", "out", "--watch", "--poll", "0"},
         "--poll takes 0.1 to 86400 seconds."},
    };
    std::ofstream(at("memos/c.m4a")) << "audio";
    // What a walk or the watcher has to report waits until no usage error is left to tell.
    fs::create_directories(at("memos/locked"));
    t.files.refuseListing["memos/locked"] = EACCES;
    t.files.refuseKernelWatcher = ENOSPC;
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

TEST_F(TranscribeBatchTest, KeepExtensionWritesATranscriptForEachOfTwoNamesAlike) {
    fs::create_directories(at("talks/2026"));
    for (const char* name : {"talks/2026/talk.wav", "talks/2026/talk.m4a"})
        std::ofstream(at(name)) << "audio of " << name;
    auto refused = t.run({"transcribe", "talks", "--output-dir", "out"}, app);
    EXPECT_EQ(refused.status, 64);
    EXPECT_EQ(refused.err.rfind("Error: talks/2026/talk.m4a and talks/2026/talk.wav would both "
                                "write 2026/talk.txt (--keep-extension writes 2026/talk.m4a.txt "
                                "and 2026/talk.wav.txt).\n",
                                0),
              0u)
        << refused.err;

    app.on("POST", kTranscriptions).reply(200, "From m4a.").reply(200, "From wav.");
    auto kept = t.run({"transcribe", "talks", "--output-dir", "out", "--keep-extension"}, app);
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(namesIn(at("out/2026")), (std::set<std::string>{"talk.m4a.txt", "talk.wav.txt"}));
    EXPECT_EQ(contentOf(at("out/2026/talk.m4a.txt")), "From m4a.\n");
    EXPECT_EQ(contentOf(at("out/2026/talk.wav.txt")), "From wav.\n");
}

TEST_F(TranscribeBatchTest, WithJSONEachFileIsALineAndTheTranscriptsFollowTheFormat) {
    fs::create_directories(at("out"));
    std::ofstream(at("out/c.txt")) << "done before\n";
    fs::create_directories(at("folder/locked"));
    t.files.refuseListing["folder/locked"] = EACCES;
    app.on("POST", kTranscriptions)
        .reply(200, "  Plain a.\n")
        .meanwhile([this] { t.clock.seconds += 1.25; })  // the app takes its time
        .reply(400, R"({"error": {"message": "b.m4a has no audio track"}})");
    auto result = t.run(
        {"transcribe", "a.wav", "b.m4a", "memos/c.wav", "folder", "--output-dir", "out", "--json"},
        app);
    EXPECT_EQ(result.status, 1);
    // What cannot be read is found first, the transcripts already there next.
    EXPECT_EQ(result.out,
              "{\"input\":\"folder/locked\",\"ok\":false,\"error\":\"Permission denied\"}\n"
              "{\"input\":\"memos/c.wav\",\"output\":\"out/c.txt\",\"ok\":true,\"skipped\":true}\n"
              "{\"input\":\"a.wav\",\"output\":\"out/a.txt\",\"ok\":true,\"time\":1.25}\n"
              "{\"input\":\"b.m4a\",\"output\":\"out/b.txt\",\"ok\":false,"
              "\"error\":\"b.m4a has no audio track\",\"time\":0.0}\n");
    EXPECT_EQ(result.err,
              "error: folder/locked: Permission denied\n"
              "Skipping memos/c.wav: out/c.txt exists\n"
              "error: b.m4a has no audio track\n"
              "error: 2 of 4 files failed\n");
    // A plain transcript as --format has it, not wrapped in JSON.
    EXPECT_EQ(namesIn(at("out")), (std::set<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(contentOf(at("out/a.txt")), "  Plain a.\n");
}

// A name that is not UTF-8 still names its file in a JSON line: each byte outside UTF-8 is
// written \xHH, and a backslash of the name itself \\, so a script can have the bytes back.
TEST_F(TranscribeBatchTest, WithJSONANameThatIsNotUTF8NamesItsFileAllTheSame) {
    for (const char* name : {"memos/caf\xe9.wav", "memos/back\\slash.wav", "memos/gr\xc3\xbcn.wav"})
        std::ofstream(at(name)) << "audio";
    app.on("POST", kTranscriptions)
        .reply(200, "A.")
        .reply(200, "B.")
        .reply(200, "C.")
        .reply(200, "D.");
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--json"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              R"({"input":"memos/back\\\\slash.wav","output":"out/back\\\\slash.txt",)"
              R"("ok":true,"time":0.0})"
              "\n"
              R"({"input":"memos/c.wav","output":"out/c.txt","ok":true,"time":0.0})"
              "\n"
              R"({"input":"memos/caf\\xe9.wav","output":"out/caf\\xe9.txt","ok":true,"time":0.0})"
              "\n"
              "{\"input\":\"memos/gr\xc3\xbcn.wav\",\"output\":\"out/gr\xc3\xbcn.txt\",\"ok\":true,"
              "\"time\":0.0}\n");
    EXPECT_EQ(contentOf(at("out/caf\xe9.txt")), "C.\n");
}

TEST_F(TranscribeBatchTest, OnATerminalTheTranscriptsThereAreCountedInOneLine) {
    fs::create_directories(at("out"));
    std::ofstream(at("out/a.txt")) << "done before\n";
    std::ofstream(at("out/b.txt")) << "done before\n";
    app.on("POST", kTranscriptions).reply(200, "C.").reply(200, "C.");
    struct Row {
        bool terminal;
        std::vector<std::string> extra;
        std::string err;
    } rows[] = {
        {true, {}, "Skipped 2 files that have transcripts\n[3/3] memos/c.wav\n"},
        {true, {"--quiet"}, ""},
        // A log keeps the name of each.
        {false, {}, "Skipping a.wav: out/a.txt exists\nSkipping b.m4a: out/b.txt exists\n"},
    };
    for (const auto& row : rows) {
        fs::remove(at("out/c.txt"));
        t.io.stderrTerminal = row.terminal;
        std::vector<std::string> args{"transcribe",  "a.wav",        "b.m4a",
                                      "memos/c.wav", "--output-dir", "out"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, row.err) << row.terminal;
    }
    // One file: said so.
    fs::remove(at("out/b.txt"));
    FakeApp more;
    more.on("POST", kTranscriptions).reply(200, "B.");
    t.io.stderrTerminal = true;
    auto one = t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out"}, more);
    EXPECT_EQ(one.err, "Skipped 1 file that has a transcript\n[2/2] b.m4a\n");
}

TEST_F(TranscribeBatchTest, ADirectoryStandsForItsMediaFilesWithTheirFoldersMirrored) {
    fs::create_directories(at("memos/2026/jan"));
    fs::create_directories(at("memos/.sync"));
    fs::create_directories(at("memos/subs/2026"));
    for (const char* name : {"memos/2026/jan/a.m4a", "memos/2026/jan/B.WAV", "memos/a b.webm",
                             "memos/z.Mp4", "memos/notes.txt", "memos/.hidden.wav",
                             "memos/.sync/x.wav", "memos/subs/old.wav", "memos/subs/2026/c.wav"})
        std::ofstream(at(name)) << "audio of " << name;
    fs::create_directory_symlink("..", at("memos/loop"));  // followed, it would never end
    fs::create_symlink("../a.wav", at("memos/linked.wav"));
    app.on("POST", kTranscriptions).reply(200, "Words.");

    // The output directory lies inside the one walked: what it holds is never sent.
    auto result =
        t.run({"transcribe", "a.wav", "memos", "notes", "--output-dir", "memos/subs"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: No such file: notes\nerror: 1 of 8 files failed\n");
    std::vector<std::string> sent;
    for (const auto& upload : app.requestsTo(kTranscriptions)) sent.push_back(uploadedName(upload));
    // Named files where they stand among the inputs; a directory's files by path, byte-wise.
    EXPECT_EQ(sent, (std::vector<std::string>{"a.wav", "B.WAV", "a.m4a", "a b.webm", "c.wav",
                                              "linked.wav", "z.Mp4"}));
    EXPECT_EQ(namesIn(at("memos/subs")), (std::set<std::string>{"a.txt", "2026", "a b.txt", "c.txt",
                                                                "linked.txt", "z.txt", "old.wav"}));
    EXPECT_EQ(namesIn(at("memos/subs/2026")), (std::set<std::string>{"jan", "c.wav"}));
    EXPECT_EQ(namesIn(at("memos/subs/2026/jan")), (std::set<std::string>{"a.txt", "B.txt"}));
    EXPECT_EQ(contentOf(at("memos/subs/2026/jan/a.txt")), "Words.\n");

    // Run again, everything is there: only the missing file fails again.
    FakeApp later;
    auto again = t.run({"transcribe", "a.wav", "memos", "--output-dir", "memos/subs", "-q"}, later);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(later.requests().empty());
}

// The check looks at the name alone and opens nothing: none of these files exist.
TEST(MediaFileName, IsTakenByItsExtensionInAnyCase) {
    for (const char* name : {"a.wav", "b.MP3", "c.m4a", "d.aac", "e.flac", "f.ogg", "g.oga",
                             "h.opus", "i.caf", "j.aif", "k.AIFF", "l.amr", "m.3gp", "n.mp4",
                             "o.m4v", "p.mov", "q.webm", "r.mkv", "two.dots.wav"})
        EXPECT_TRUE(isMediaFileName(name)) << name;
    // Only the last extension counts, so a.wav.part is refused. The name .wav is a hidden file
    // without an extension, and a. has an empty one.
    for (const char* name : {"notes.txt", "wav", ".wav", "a.wav.part", "a.", "subs.srt"})
        EXPECT_FALSE(isMediaFileName(name)) << name;
}

// A progress line needs both a terminal on standard error and the absence of --quiet. It shows the
// position, the total and the path as typed.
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
        // The rows write the same two transcripts, so without --overwrite the later rows would
        // skip both files and print skip notes instead.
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
    // The replies are queued across the runs below. The first run skips a.wav and takes the first
    // reply for b.m4a, the second takes none, and the third takes the remaining two in input
    // order. An upload too many would shift the contents checked later.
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
    // Still 1, the upload of the first run. No reply for the model list is scripted either, as
    // none should be asked for.
    EXPECT_EQ(app.requests().size(), 1u);

    auto replaced =
        t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out", "--overwrite"}, app);
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(contentOf(at("out/a.txt")), "New a.\n");
    EXPECT_EQ(namesIn(at("out")), (std::set<std::string>{"a.txt", "b.txt"}));
}

TEST_F(TranscribeBatchTest, AFileThatFailsIsReportedAndTheRunGoesOn) {
    fs::create_directories(at("folder/locked"));
    std::ofstream(at("folder/locked/d.wav")) << "audio";
    t.files.refuseListing["folder/locked"] = EACCES;
    app.on("POST", kTranscriptions)
        .reply(400, R"({"error": {"message": "b.m4a has no audio track"}})")
        .reply(200, "Fine.")
        .reply(403, R"({"error": {"message": "Transcription is disabled"}})");
    auto result = t.run({"transcribe", "missing.wav", "b.m4a", "a.wav", "folder", "memos/c.wav",
                         "--output-dir", "out"},
                        app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    // A folder that cannot be read is one failure, found before anything is sent.
    EXPECT_EQ(result.err,
              "error: folder/locked: Permission denied\n"
              "error: No such file: missing.wav\n"
              "error: b.m4a has no audio track\n"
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

// A failure line names its file once, whether the app's message starts with the name it
// was sent under or the message names the file as typed; the JSON keeps the message.
TEST_F(TranscribeBatchTest, AFailureLineNamesItsFileOnce) {
    fs::create_directories(at("memos/2026"));
    std::ofstream(at("memos/2026/empty.wav"));
    std::ofstream(at("memos/2026/noisy.wav")) << "audio";
    app.on("POST", kTranscriptions)
        .reply(400, R"({"error": {"message": "empty.wav is empty"}})")
        .reply(400, R"({"error": {"message": "Cannot decode noisy.wav: bad header"}})")
        .reply(400, R"({"error": {"message": "wav files are not taken"}})");
    auto result = t.run({"transcribe", "memos/2026/empty.wav", "memos/2026/noisy.wav", "a.wav",
                         "gone.wav", "--output-dir", "out", "--json"},
                        app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "error: memos/2026/empty.wav is empty\n"
              "error: memos/2026/noisy.wav: Cannot decode noisy.wav: bad header\n"
              "error: a.wav: wav files are not taken\n"
              "error: No such file: gone.wav\n"
              "error: 4 of 4 files failed\n");
    EXPECT_NE(result.out.find("\"input\":\"memos/2026/empty.wav\",\"output\":\"out/empty.txt\","
                              "\"ok\":false,\"error\":\"empty.wav is empty\""),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\"error\":\"No such file: gone.wav\""), std::string::npos)
        << result.out;
}

TEST_F(TranscribeBatchTest, NoPartialTranscriptIsEverLeft) {
    // How the client words a broken exchange is its own tests' business; here it only
    // matters that the file failed and left nothing behind.
    struct Row {
        // Appears in the failure messages, to tell which row broke.
        const char* name;
        // Scripts the row's fresh app. The clean-up row lets the transcription succeed, so the
        // failure comes when there is already text that could have been written.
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
        // The summary begins with the line feed that ends the error line. If the first line feed
        // of the output is also that one, exactly one error line stands before the summary,
        // whatever its wording.
        EXPECT_EQ(result.err.find('\n'), result.err.size() - summary.size()) << result.err;
        EXPECT_TRUE(result.err.ends_with(summary)) << result.err;
        // The output directory is there but holds nothing, neither a transcript nor a hidden
        // temporary file. The next row starts from this empty directory.
        EXPECT_TRUE(namesIn(at("out")).empty()) << row.name;
    }

    // The rename into place fails (a directory holds the name): the hidden file goes too.
    fs::create_directories(at("out/a.txt"));
    app.on("POST", kTranscriptions).reply(200, "Whole.");
    auto blocked = t.run({"transcribe", "a.wav", "--output-dir", "out", "--overwrite"}, app);
    // Renaming a file onto a directory fails with EISDIR, even with --overwrite, and that error's
    // text ends the message. The directory in the way must be left as it was.
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(
        blocked.err,
        "error: a.wav: Could not write out/a.txt: Is a directory\nerror: 1 of 1 files failed\n");
    EXPECT_EQ(namesIn(at("out")), std::set<std::string>{"a.txt"});
    EXPECT_TRUE(fs::is_empty(at("out/a.txt")));
}

// A stopped app would fail each remaining file in the same way, so this error ends the run instead
// of being counted against a file. There is no file name in the message and no summary after it.
TEST_F(TranscribeBatchTest, AnAppThatStopsEndsTheRunAtOnce) {
    app.on("POST", kTranscriptions).reply(200, "First.").thenStop();
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "memos/c.wav", "--output-dir", "out", "-q"}, app);
    // Exit status 2 sets an app that is not running apart from files that failed, which give 1.
    // The transcript finished before the stop is kept.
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
    // The uid expected in the message is that of whoever serves the socket. Unless a foreign
    // server is started below, that is this process itself.
    std::uint32_t server = static_cast<std::uint32_t>(::geteuid());
    if (testing::ForeignSocket::canServe()) {
        socket = foreign.emplace(at("foreign.sock")).path();
        server = testing::ForeignSocket::kNobody;
    } else {
        // Moves the uid the client takes for its own, not the owner of the socket. The two then
        // differ just as they would with a real stranger's socket.
        t.platform.uid += 1;
    }
    // No app is passed to this run; the socket is named by option, so that it can be either of the
    // two.
    auto result = t.run(
        {"transcribe", "a.wav", "b.m4a", "memos/c.wav", "--output-dir", "out", "--socket", socket});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: The control socket at " + socket +
                              " is served by another user (uid " + std::to_string(server) +
                              "); nothing was sent\n");
    // The output directory is made before the socket is contacted, so it exists and must be empty.
    EXPECT_TRUE(namesIn(at("out")).empty());
    EXPECT_TRUE(app.requests().empty());
    if (foreign) {
        // With a real foreign server the connections can be counted as well. One for three files
        // shows that the run gave up at the first, and that connection must have carried no bytes.
        int connections = 0;
        EXPECT_TRUE(foreign->connectionsCarriedNothing(connections));
        EXPECT_EQ(connections, 1);
    }
}

// The model is looked up once for the whole run, so a --model that names none ends it
// before any upload.
TEST_F(TranscribeBatchTest, AModelThatCannotBeFoundEndsTheRunBeforeAnyUpload) {
    // The list holds only whisper-large-v3-turbo, which parakeet does not match. The error is
    // about the run, not a file, so it has neither a file name nor a summary line.
    app.on("GET", "/control/models").reply(200, kModels);
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out", "--model", "parakeet"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: Unknown model 'parakeet'. Run `kestrova models` for the list.\n");
    EXPECT_TRUE(app.requestsTo(kTranscriptions).empty());
    EXPECT_TRUE(namesIn(at("out")).empty());
}

// Subtitles from a model that has none would fail file by file: the run fails once,
// before any upload (and before loading a --model), naming a downloaded Whisper model.
TEST_F(TranscribeBatchTest, SubtitlesAModelCannotMakeFailTheRunOnceBeforeAnyUpload) {
    auto models = [](bool parakeetSelected, bool whisperDownloaded) {
        return std::string(R"({"models": [
          {"backend": "fluidaudio", "role": "stt", "id": "parakeet-tdt-0.6b-v3",
           "display_name": "Parakeet TDT 0.6B v3", "downloaded": true, "loaded": false,
           "selected": )") +
               (parakeetSelected ? "true" : "false") + R"(},
          {"backend": "whisperkit", "role": "stt", "id": "whisper-medium",
           "display_name": "Whisper Medium", "downloaded": true, "loaded": false,
           "selected": false, "install_state": "damaged"},
          {"backend": "whisperkit", "role": "stt", "id": "whisper-large-v3-turbo",
           "display_name": "Whisper Large v3 Turbo", "downloaded": )" +
               (whisperDownloaded ? "true" : "false") + R"(, "loaded": true, "selected": )" +
               (parakeetSelected ? "false" : "true") + R"(}
        ], "downloading": []})";
    };
    const std::string refusal =
        "error: parakeet-tdt-0.6b-v3 cannot produce srt subtitles; subtitle formats need a "
        "Whisper model";
    struct Row {
        std::string name;
        std::vector<std::string> options;
        std::string models;
        std::string err;  // empty: the files go
    } rows[] = {
        {"selected",
         {"--format", "srt"},
         models(true, true),
         refusal + ": try --model whisper-large-v3-turbo\n"},
        {"none downloaded",
         {"--format", "srt"},
         models(true, false),
         refusal + ", and none is downloaded\n"},
        {"--model",
         {"--format", "vtt", "--model", "parakeet"},
         models(false, true),
         "error: parakeet-tdt-0.6b-v3 cannot produce vtt subtitles; subtitle formats need a "
         "Whisper model: try --model whisper-large-v3-turbo\n"},
        {"a Whisper model selected", {"--format", "srt"}, models(false, true), ""},
        {"a Whisper --model", {"--format", "srt", "--model", "turbo"}, models(true, true), ""},
    };
    for (const auto& row : rows) {
        FakeApp fresh;
        fresh.on("GET", "/control/models").reply(200, row.models);
        if (row.err.empty()) fresh.on("POST", kTranscriptions).reply(200, "1\n").reply(200, "2\n");
        fs::remove_all(at("out"));
        std::vector<std::string> args{"transcribe", "a.wav", "b.m4a", "--output-dir", "out"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        auto result = t.run(args, fresh);
        EXPECT_EQ(result.status, row.err.empty() ? 0 : 1) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        // The model list, once, and nothing else when the run fails.
        const auto requests = fresh.requests();
        ASSERT_FALSE(requests.empty()) << row.name;
        EXPECT_EQ(requests.front().path, "/control/models") << row.name;
        EXPECT_EQ(requests.size(), row.err.empty() ? 3u : 1u) << row.name;
    }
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
              "error: b.m4a has no audio track\n"
              "error: 1 of 3 files failed\n");
    EXPECT_EQ(namesIn(at("out")), (std::set<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(contentOf(at("out/a.txt")), "done before\n");
    EXPECT_EQ(contentOf(at("out/c.txt")), "Fine.\n");
}

// A plain file stands where a parent directory is needed, so creating taken/out fails with
// ENOTDIR. No transcript could be stored anywhere, so this ends the run rather than failing file
// by file.
TEST_F(TranscribeBatchTest, ADirectoryThatCannotBeMadeEndsTheRunBeforeAnyRequest) {
    std::ofstream(at("taken")) << "a file";
    auto result = t.run({"transcribe", "a.wav", "--output-dir", "taken/out"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: Could not create the directory taken/out: Not a directory\n");
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(TranscribeBatchTest, AFolderThatCannotTakeAFileFailsItBeforeItIsSent) {
    fs::create_directories(at("out"));
    // Makes the creation of new files in out fail as on a full disk. The hidden file is opened
    // before the upload, so the error shows up while nothing has been sent yet.
    t.files.refuseNewFilesIn["out"] = ENOSPC;
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out", "--model", "turbo"}, app);
    // Unlike a directory that cannot be made, this is counted per file: both inputs are tried and
    // reported, and the summary follows.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "error: a.wav: Could not write out/a.txt: No space left on device\n"
              "error: b.m4a: Could not write out/b.txt: No space left on device\n"
              "error: 2 of 2 files failed\n");
    // Nothing was sent, not even the model lookup: no transcript could have been kept.
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(TranscribeBatchTest, ATranscriptThatAppearsMeanwhileIsKeptAndTheFileSkipped) {
    // Another run (or the user) writes the transcript while the app is still working.
    app.on("POST", kTranscriptions).reply(200, "Ours.").meanwhile([this] {
        // Runs during the exchange, after the check for an existing transcript has passed and
        // before the result is put in place. The output directory must already exist by then for
        // this write to succeed.
        std::ofstream(at("out/a.txt")) << "theirs\n";
    });
    app.on("POST", "/control/clean")
        .reply(200, R"({"text": "Ours, cleaned.", "preset": "default", "backend": "local"})");
    // With --clean there is one more request after the other transcript has appeared. The late
    // clash is still a skip, so the exit status is 0, and -q hides the note.
    auto result = t.run({"transcribe", "a.wav", "--output-dir", "out", "--clean", "-q"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(contentOf(at("out/a.txt")), "theirs\n");
    EXPECT_EQ(namesIn(at("out")), std::set<std::string>{"a.txt"});

    // The same clash without -q, on a second input and its own app: the note reads like the one
    // for a transcript that was there from the start.
    FakeApp noisy;
    noisy.on("POST", kTranscriptions).reply(200, "Ours.").meanwhile([this] {
        std::ofstream(at("out/b.txt")) << "theirs\n";
    });
    auto shown = t.run({"transcribe", "b.m4a", "--output-dir", "out"}, noisy);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "Skipping b.m4a: out/b.txt exists\n");
    EXPECT_EQ(contentOf(at("out/b.txt")), "theirs\n");
}

// Replacing puts a new file in the old one's place, so mode and owner have to be carried over on
// purpose. Otherwise a private transcript, 0600 here, could become readable by others after
// --overwrite.
TEST_F(TranscribeBatchTest, AReplacedTranscriptKeepsItsModeAndOwner) {
    fs::create_directories(at("out"));
    std::ofstream(at("out/a.txt")) << "private\n";
    ASSERT_EQ(::chmod(at("out/a.txt").c_str(), 0600), 0);
    // Only the superuser can hand a file to someone else, so only then is the owner shown.
    const bool canGiveAway = ::geteuid() == 0;
    if (canGiveAway) {
        ASSERT_EQ(::chown(at("out/a.txt").c_str(), 4321, 4322), 0);
    }
    app.on("POST", kTranscriptions).reply(200, "Replaced.");
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "--output-dir", "out", "--overwrite"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(contentOf(at("out/a.txt")), "Replaced.\n");
    struct stat replaced {};
    ASSERT_EQ(::stat(at("out/a.txt").c_str(), &replaced), 0);
    // The mask 07777 drops the file type bits and keeps the permissions along with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(replaced.st_mode & 07777, 0600u);
    if (canGiveAway) {
        EXPECT_EQ(replaced.st_uid, 4321u);
        EXPECT_EQ(replaced.st_gid, 4322u);
    }
    // A new transcript is an ordinary new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat created {};
    ASSERT_EQ(::stat(at("out/b.txt").c_str(), &created), 0);
    // b.txt did not exist before, so it gets the usual default: with a umask of 022, 0666 becomes
    // 0644. The umask can be read only by setting it, hence the two calls above.
    EXPECT_EQ(created.st_mode & 07777, 0666 & ~mask);
    EXPECT_EQ(created.st_uid, ::geteuid());
}

// A hidden file is removed only with proof that the tool made it and no run holds its lock:
// then the run that wrote it was killed outright. The proof is its name, which holds the
// file's own inode number; a name alone and an age prove nothing, so the user's own files
// that look like the tool's stay, however old. Nor is a link below the output folder
// followed to find such files.
TEST_F(TranscribeBatchTest, ARunRemovesOnlyTheHiddenFilesThatRunsKilledOutrightLeft) {
    for (const char* name : {"memos/2026/d.wav", "memos/linked/e.wav"}) {
        fs::create_directories(fs::path(at(name)).parent_path());
        std::ofstream(at(name)) << "audio";
    }
    fs::create_directories(at("out/2026"));
    fs::create_directories(at("elsewhere"));
    fs::create_directory_symlink("../elsewhere", at("out/linked"));
    std::ofstream(at("out/target")) << "the user's";
    // Only the superuser can hand a file to someone else.
    const bool canGiveAway = ::geteuid() == 0;
    enum Kind { Abandoned, Held, Foreign, File, Directory, Link };
    struct Row {
        std::string where;  // the directory, below the test's own
        std::string name;   // as made, for what is not Abandoned, Held or Foreign
        bool kept;
        Kind kind;
    } rows[] = {
        {"out", "", false, Abandoned},       // a killed run's
        {"out/2026", "", false, Abandoned},  // in a mirrored folder
        {"out", "", true, Held},             // locked: a run is writing it
        {"out", "", true, Foreign},          // another user's, unlocked
        {"elsewhere", "", true, Abandoned},  // reached only through the link out/linked
        // The user's own, named after transcripts of this run.
        {"out", ".a.txt.backup", true, File},
        {"out", ".a.txt.Ab3dE9", true, File},
        {"out/2026", ".d.txt.draft1", true, File},
        // Named as the tool names its files, but not for the file itself.
        {"out", ".kestrova-partial-MYNOTES12345", true, File},
        {"out", ".kestrova-partial-Ab3dE9xY12zQ", true, File},
        {"out", testing::hiddenNameFor(1), true, File},
        {"out", testing::hiddenNameFor(1) + "0", true, File},
        {"out", ".kestrova-partial-", true, File},
        // Only files are the tool's.
        {"out/2026", testing::hiddenNameFor(2), true, Directory},
        {"out", testing::hiddenNameFor(3), true, Link},
    };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<std::string> paths;
    int held = -1;
    for (auto& row : rows) {
        if (row.kind == Foreign && !canGiveAway) continue;
        const std::string directory = at(row.where);
        if (row.kind == Abandoned || row.kind == Held || row.kind == Foreign)
            row.name = testing::leaveAbandonedFile(directory);
        const std::string path = directory + "/" + row.name;
        paths.push_back(path);
        if (row.kind == Link) {
            fs::create_symlink("target", path);
            continue;
        }
        if (row.kind == Directory)
            fs::create_directory(path);
        else if (row.kind == File)
            std::ofstream(path) << "part of something";
        if (row.kind == Foreign) {
            ASSERT_EQ(::chown(path.c_str(), 4321, 4321), 0);
        }
        if (row.kind == Held) {
            held = ::open(path.c_str(), O_RDONLY);
            ASSERT_GE(held, 0);
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        fs::last_write_time(path, old);
    }
    std::ofstream(at("out/b.txt")) << "done before\n";

    app.on("POST", kTranscriptions).reply(200, "Words.").reply(200, "Words.").reply(200, "Words.");
    auto result =
        t.run({"transcribe", "a.wav", "b.m4a", "memos", "--output-dir", "out", "-q"}, app);
    ::close(held);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "error: memos/linked/e.wav: out/linked is a symbolic link; transcripts are not "
              "written through links below the output folder\n"
              "error: 1 of 5 files failed\n");
    std::size_t i = 0;
    for (const auto& row : rows) {
        if (row.kind == Foreign && !canGiveAway) continue;
        EXPECT_EQ(fs::exists(fs::symlink_status(paths[i++])), row.kept)
            << row.where << "/" << row.name << " (" << row.kind << ")";
    }
    for (const char* name : {"out/a.txt", "out/c.txt", "out/2026/d.txt", "out/target"})
        EXPECT_TRUE(fs::exists(at(name))) << name;
    EXPECT_FALSE(fs::exists(at("elsewhere/e.txt")));
    EXPECT_EQ(contentOf(at("out/.a.txt.backup")), "part of something");
}

// What a run writes stays inside the output folder: below it no symbolic link is followed
// for making folders, writing or replacing, whoever planted it. A folder that is a link fails
// its files and the run goes on; a transcript's own name that is a link is a name like any
// other, kept without --overwrite and replaced (the link, not what it points at) with it.
// The output folder itself may be a link: the user named it.
TEST_F(TranscribeBatchTest, NoLinkBelowTheOutputFolderIsFollowed) {
    const std::string refused =
        " is a symbolic link; transcripts are not written through links below the output "
        "folder\nerror: 1 of 3 files failed\n";
    struct Row {
        std::string name;
        std::string link, target;  // below the test's own directory
        std::string file;          // a file of memos/ besides c.wav, if any
        std::vector<std::string> extra;
        int uploads;
        int status;
        std::string err;
        std::string written = "out";  // where the transcripts are to be found
    } rows[] = {
        {"a mirrored folder",
         "out/sub",
         "../elsewhere",
         "memos/sub/x.wav",
         {},
         2,
         1,
         "error: memos/sub/x.wav: out/sub" + refused},
        {"a folder deeper down",
         "out/sub/deeper",
         "../../elsewhere",
         "memos/sub/deeper/x.wav",
         {},
         2,
         1,
         "error: memos/sub/deeper/x.wav: out/sub/deeper" + refused},
        {"a folder where the transcript is there through the link",
         "out/sub",
         "../elsewhere",
         "memos/sub/there.wav",
         {},
         2,
         1,
         "error: memos/sub/there.wav: out/sub" + refused},
        {"a link to nothing",
         "out/sub",
         "../nowhere",
         "memos/sub/x.wav",
         {"--overwrite"},
         2,
         1,
         "error: memos/sub/x.wav: out/sub" + refused},
        {"a transcript's name, kept",
         "out/c.txt",
         "../elsewhere/there.txt",
         "",
         {},
         1,
         0,
         "Skipping memos/c.wav: out/c.txt exists\n"},
        {"a transcript's name, replaced",
         "out/c.txt",
         "../elsewhere/there.txt",
         "",
         {"--overwrite"},
         2,
         0,
         ""},
        {"the output folder itself", "out", "elsewhere/real", "", {}, 2, 0, "", "elsewhere/real"},
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (const auto& row : rows) {
        for (const char* gone : {"out", "elsewhere", "nowhere", "memos/sub"})
            fs::remove_all(at(gone));
        fs::create_directories(at("elsewhere/real"));
        std::ofstream(at("elsewhere/there.txt")) << "theirs\n";
        ASSERT_EQ(::chmod(at("elsewhere/there.txt").c_str(), 0600), 0);
        if (!row.file.empty()) {
            fs::create_directories(fs::path(at(row.file)).parent_path());
            std::ofstream(at(row.file)) << "audio";
        }
        fs::create_directories(fs::path(at(row.link)).parent_path());
        fs::create_symlink(row.target, at(row.link));

        FakeApp fresh;
        for (int i = 0; i < row.uploads; ++i)
            fresh.on("POST", kTranscriptions).reply(200, "Words.");
        std::vector<std::string> args{"transcribe", "a.wav", "memos", "--output-dir", "out"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, fresh);
        EXPECT_EQ(result.status, row.status) << row.name << ": " << result.err;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(contentOf(at(row.written + "/a.txt")), "Words.\n") << row.name;
        // Outside the output folder nothing changed.
        EXPECT_EQ(namesIn(at("elsewhere")), (std::set<std::string>{"real", "there.txt"}))
            << row.name;
        EXPECT_EQ(contentOf(at("elsewhere/there.txt")), "theirs\n") << row.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(at("nowhere")))) << row.name;
        if (row.link != "out/c.txt") continue;
        // The link replaced is gone, its place taken by a new file of this run's, not one
        // that borrows the mode of what the link pointed at.
        const bool replaced = !row.extra.empty();
        EXPECT_EQ(fs::is_symlink(at("out/c.txt")), !replaced) << row.name;
        if (!replaced) continue;
        EXPECT_EQ(contentOf(at("out/c.txt")), "Words.\n");
        struct stat made {};
        ASSERT_EQ(::lstat(at("out/c.txt").c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0666 & ~mask);
    }
}

// Whenever the directory takes a transcript's name, the hidden file it is written under fits
// too. A name the directory does not take is told as that name's failure.
TEST_F(TranscribeBatchTest, NamesAsLongAsTheDirectoryTakesAreWritten) {
    fs::create_directories(at("out"));
    const long longest = ::pathconf(at("out").c_str(), _PC_NAME_MAX);
    ASSERT_GT(longest, 16);
    const auto most = static_cast<std::size_t>(longest);
    for (std::size_t length : {most - 7, most}) {
        const std::string stem(length - 4, 'x');
        std::ofstream(at(stem + ".wav")) << "audio";
        FakeApp fresh;
        fresh.on("POST", kTranscriptions).reply(200, "Long.");
        auto result = t.run({"transcribe", stem + ".wav", "--output-dir", "out", "-q"}, fresh);
        EXPECT_EQ(result.status, 0) << length << ": " << result.err;
        EXPECT_EQ(contentOf(at("out/" + stem + ".txt")), "Long.\n") << length;
    }
    // One byte more: ".json" is a byte longer than ".wav".
    const std::string stem(most - 4, 'y');
    std::ofstream(at(stem + ".wav")) << "audio";
    // Linux tells a name too long before anything is sent; elsewhere the rename tells.
    if (!testing::kOnLinux) app.on("POST", kTranscriptions).reply(200, "{\"text\": \"Long.\"}");
    auto tooLong =
        t.run({"transcribe", stem + ".wav", "--output-dir", "out", "--format", "json", "-q"}, app);
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.err, "error: " + stem + ".wav: Could not write out/" + stem +
                               ".json: File name too long\nerror: 1 of 1 files failed\n");
    EXPECT_EQ(namesIn(at("out")).size(), 2u);
}

TEST(PendingFile, IsPutInPlaceWholeAndReplacesOnlyWhenAsked) {
    testing::TempDir dir;
    SystemFileSystem files;
    const std::string path = dir.file("t.txt");
    auto start = [&](std::string_view content) {
        std::unique_ptr<PendingFile> file;
        EXPECT_EQ(files.createPendingFile(dir.path(), "t.txt", file), 0);
        if (file) {
            EXPECT_EQ(file->write(content), 0);
        }
        return file;
    };

    auto first = start("first");
    ASSERT_TRUE(first);
    EXPECT_FALSE(fs::exists(path));  // only the hidden file, until it is whole
    ASSERT_EQ(namesIn(dir.path()).size(), 1u);
    const std::string hidden = *namesIn(dir.path()).begin();
    // Named for the file itself: the proof a later run goes by that the tool made it.
    struct stat own {};
    ASSERT_EQ(::lstat(dir.file(hidden).c_str(), &own), 0);
    EXPECT_EQ(hidden, testing::hiddenNameFor(own.st_ino));
    // Locked while it is written, so a sweep of the directory leaves it be.
    const int other = ::open(dir.file(hidden).c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    files.removeAbandonedFiles(dir.path(), "");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{hidden});
    ASSERT_EQ(first->commit(false), 0);
    EXPECT_EQ(contentOf(path), "first");

    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);

    // Something is there now: without leave to replace it, it stays.
    auto second = start("second");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->commit(false), EEXIST);
    EXPECT_EQ(contentOf(path), "first");
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.txt"});

    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    auto third = start("third, longer");
    ASSERT_TRUE(third);
    ASSERT_EQ(third->commit(true), 0);
    EXPECT_EQ(contentOf(path), "third, longer");
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.txt"});

    // Given up before it is whole: nothing of it stays.
    start("abandoned").reset();
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{"t.txt"});

    std::unique_ptr<PendingFile> nowhere;
    EXPECT_EQ(files.createPendingFile(dir.path(), "no/such/dir/t.txt", nowhere), ENOENT);
    EXPECT_FALSE(nowhere);
    std::ofstream(dir.file("plain")) << "a file";
    EXPECT_EQ(files.createDirectories(dir.file("plain/sub")), ENOTDIR);
    EXPECT_EQ(files.createDirectories(dir.file("new/sub")), 0);
}

}  // namespace
}  // namespace kestrova

// `transcribe DIR --output-dir OUT --watch`, driven in process by a scripted watcher on the
// test clock: settling, changes, failures, the app leaving and coming back, and the stop.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "commands/transcribe.h"
#include "support/abandoned_file.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::FakeApp;
using testing::TestContext;
using testing::WatchStep;

constexpr const char* kTranscriptions = "/v1/audio/transcriptions";

// A file that is missing or empty reads as an empty string, so a transcript that was not written
// shows up as a failed comparison.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Takes the text between `filename="` and the next quote, so `filename="old.wav"` gives `old.wav`.
// The request must be an upload with a file part.
std::string uploadedName(const testing::RecordedRequest& request) {
    const std::string marker = "filename=\"";
    std::size_t start = request.body.find(marker) + marker.size();
    return request.body.substr(start, request.body.find('"', start) - start);
}

std::vector<std::string> uploadedNames(const FakeApp& app) {
    std::vector<std::string> names;
    for (const auto& upload : app.requestsTo(kTranscriptions))
        names.push_back(uploadedName(upload));
    return names;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the watcher reports the change. The first piece creates the file.
void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

class TranscribeWatchTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(at("memos")); }
    // Where the tool finds a relative path: the context's working directory.
    std::string at(const std::string& relative) const { return t.root.file(relative); }

    // Adds to the script the watcher plays during `t.run`, so it has to be called first. Each step
    // has a delay counted from the step before, an action, the paths reported as changed and, for
    // a stop, a signal.
    void script(std::vector<WatchStep> steps) {
        for (auto& step : steps) t.files.watching.steps.push_back(std::move(step));
    }
    // Ends a script. The watch has no end of its own, so the run returns through this signal and
    // exits with 128 plus its number.
    static WatchStep stop(double after, int signal = SIGINT) { return {after, {}, {}, signal}; }

    FakeApp app;
    TestContext t;
};

TEST_F(TranscribeWatchTest, AFileIsSentOnceWholeWhenItHasSettled) {
    std::ofstream(at("memos/old.wav")) << "old audio";
    double sentAt = 0;
    // Reads the test clock while a request is being answered; after the run it holds the time of
    // the last upload.
    app.on("POST", kTranscriptions).reply(200, "Old.").reply(200, "New.").meanwhile([&, this] {
        sentAt = t.clock.seconds;
    });
    const double start = t.clock.seconds;
    // The pieces land at 0.5, 2.0 and 3.9 seconds. The gaps of 1.5 and 1.9 stay under the settle
    // time of 2, so each piece starts the wait again and the upload is due at 3.9 + 2 = 5.9.
    script({
        // A recording copied in three pieces, each sooner than the settle time.
        {0.5, [this] { append(at("memos/new.wav"), "piece one,"); }, {"memos/new.wav"}},
        {1.5, [this] { append(at("memos/new.wav"), "piece two,"); }, {"memos/new.wav"}},
        {1.9, [this] { append(at("memos/new.wav"), "piece three"); }, {"memos/new.wav"}},
        stop(30),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, "Stopped watching: 2 files transcribed.\n");
    EXPECT_EQ(uploadedNames(app), (std::vector<std::string>{"old.wav", "new.wav"}));
    const auto uploads = app.requestsTo(kTranscriptions);
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_NE(uploads[1].body.find("piece one,piece two,piece three"), std::string::npos);
    EXPECT_EQ(contentOf(at("out/new.txt")), "New.\n");
    // Sent once the settle time had passed since the last piece, and not before.
    EXPECT_DOUBLE_EQ(sentAt, start + 0.5 + 1.5 + 1.9 + 2);
    // The folder is watched through kernel events here, under the relative name given on the
    // command line.
    EXPECT_TRUE(t.files.watching.kernel);
    EXPECT_EQ(t.files.watching.watched, std::set<std::string>{"memos"});
}

// Each file counts once in the summary, by how it fared last.
TEST_F(TranscribeWatchTest, AChangedFileIsSentAgainAndAFailedOneOnlyOnceItChanges) {
    std::ofstream(at("memos/a.wav")) << "first take";
    std::ofstream(at("memos/bad.wav")) << "noise";
    fs::create_directories(at("out"));
    std::ofstream(at("out/kept.txt")) << "someone else's\n";
    app.on("POST", kTranscriptions)
        .reply(200, "First.")
        .reply(400, R"({"error": {"message": "bad.wav has no audio track"}})")
        .reply(200, "Second.")
        .reply(200, "Fixed.");
    script({
        // Something else changes: the failed file is not sent again for it.
        {1, [this] { std::ofstream(at("memos/notes.txt")) << "not audio"; }, {"memos/notes.txt"}},
        {1, [this] { std::ofstream(at("memos/a.wav")) << "second, longer take"; }, {"memos/a.wav"}},
        {5, [this] { std::ofstream(at("memos/bad.wav")) << "now with audio"; }, {"memos/bad.wav"}},
        stop(5, SIGTERM),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch"}, app);
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_EQ(result.err,
              "error: memos/bad.wav has no audio track\n"
              "Stopped watching: 2 files transcribed.\n");
    EXPECT_EQ(uploadedNames(app),
              (std::vector<std::string>{"a.wav", "bad.wav", "a.wav", "bad.wav"}));
    // The transcript of a file that changed is replaced, without --overwrite.
    EXPECT_EQ(contentOf(at("out/a.txt")), "Second.\n");
    EXPECT_EQ(contentOf(at("out/bad.txt")), "Fixed.\n");
}

TEST_F(TranscribeWatchTest, NewFoldersAreWalkedAndWatchedAndPollingFindsWhatIsUnreported) {
    app.on("POST", kTranscriptions).reply(200, "Deep.");
    // Just the outer folder is reported, although a folder and a file were made inside it. The
    // file is found only if the new folder is walked, and later changes are seen only if each
    // level is watched too.
    script({
        {1,
         [this] {
             fs::create_directories(at("memos/2026/jan"));
             std::ofstream(at("memos/2026/jan/x.m4a")) << "audio";
         },
         {"memos/2026"}},
        stop(10),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "-q"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(contentOf(at("out/2026/jan/x.txt")), "Deep.\n");
    EXPECT_EQ(t.files.watching.watched,
              (std::set<std::string>{"memos", "memos/2026", "memos/2026/jan"}));

    // --poll: nothing is reported; the rescan on its period finds the file.
    TestContext polled;
    const std::string quiet = polled.root.file("memos/quiet.wav");
    fs::create_directories(polled.root.file("memos"));
    FakeApp fresh;
    fresh.on("POST", kTranscriptions).reply(200, "Found.");
    // The empty list means the change is not reported. The file appears at 1 second, the rescan at
    // 5 finds it, and with `--settle 1` it is due at 6, well before the stop.
    polled.files.watching.steps.push_back({1, [quiet] { std::ofstream(quiet) << "audio"; }, {}});
    polled.files.watching.steps.push_back(stop(30));
    auto poll = polled.run(
        {"transcribe", "memos", "--output-dir", "out", "--watch", "--poll", "5", "--settle", "1"},
        fresh);
    EXPECT_EQ(poll.status, 128 + SIGINT);
    EXPECT_EQ(contentOf(polled.root.file("out/quiet.txt")), "Found.\n");
    EXPECT_FALSE(polled.files.watching.kernel);
    // No wait may run past the poll period, or a rescan would come late.
    for (double wait : polled.files.watching.waits) EXPECT_LE(wait, 5.0);
}

TEST_F(TranscribeWatchTest, AFileGoneBeforeItSettledIsForgotten) {
    // `brief.wav` appears at 1 and is gone at 1.5, before it could settle at 3. `other.wav`
    // appears at 2.5 and is gone at 3. Its events name the folder rather than the file, so the
    // folder must be looked through both times.
    script({
        {1, [this] { std::ofstream(at("memos/brief.wav")) << "audio"; }, {"memos/brief.wav"}},
        // Removed with nothing reported: the watch finds it gone when it looks again.
        {0.5, [this] { fs::remove(at("memos/brief.wav")); }, {}},
        {1, [this] { std::ofstream(at("memos/other.wav")) << "audio"; }, {"memos"}},
        {0.5, [this] { fs::remove(at("memos/other.wav")); }, {"memos"}},
        stop(100),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "-q"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_TRUE(app.requests().empty());
    // No waiting in a loop on what is no longer there.
    EXPECT_LE(t.files.watching.waits.size(), 8u);
}

TEST_F(TranscribeWatchTest, IdleItWaitsOnTheKernelWithAFullRescanAMinute) {
    script({stop(200)});
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, "Stopped watching: 0 files transcribed.\n");
    // No timer ticks in between: one wait for each minute's rescan.
    EXPECT_EQ(t.files.watching.waits, (std::vector<double>{60, 60, 60, 60}));
    // A stop asked for is the watch's to act on, at a safe point.
    EXPECT_TRUE(t.stops.kept);
}

TEST_F(TranscribeWatchTest, TheAppLeavingAndComingBackIsWaitedFor) {
    std::ofstream(at("memos/a.wav")) << "audio a";
    const std::string socket = t.root.file("later.sock");
    std::unique_ptr<FakeApp> later;
    script({
        {7,
         [&] {
             later = std::make_unique<FakeApp>(socket);
             later->on("POST", kTranscriptions).reply(200, "A.").reply(200, "B.").thenStop();
         },
         {}},
        {10, [this] { std::ofstream(at("memos/b.wav")) << "audio b"; }, {"memos/b.wav"}},
        {10, [this] { std::ofstream(at("memos/c.wav")) << "audio c"; }, {"memos/c.wav"}},
        stop(20),
    });
    auto result = t.run(
        {"transcribe", "memos", "--output-dir", "out", "--watch", "--socket", socket, "--json"});
    EXPECT_EQ(result.status, 128 + SIGINT);
    // With --json the app's going and coming back are lines too, in their place among the
    // files'.
    EXPECT_EQ(result.out,
              "{\"app\":\"gone\"}\n"
              "{\"app\":\"back\"}\n"
              "{\"input\":\"memos/a.wav\",\"output\":\"out/a.txt\",\"ok\":true,\"time\":0.0}\n"
              "{\"input\":\"memos/b.wav\",\"output\":\"out/b.txt\",\"ok\":true,\"time\":0.0}\n"
              "{\"app\":\"gone\"}\n");
    // One note for each time the app is gone, however many tries it takes.
    EXPECT_EQ(result.err,
              "Waiting for Kestrova to start...\n"
              "Waiting for Kestrova to start...\n"
              "Stopped watching: 2 files transcribed.\n");
    ASSERT_TRUE(later);
    EXPECT_EQ(uploadedNames(*later), (std::vector<std::string>{"a.wav", "b.wav"}));
    EXPECT_EQ(contentOf(at("out/a.txt")), "A.\n");
    EXPECT_EQ(contentOf(at("out/b.txt")), "B.\n");
    EXPECT_FALSE(fs::exists(at("out/c.txt")));
    // While it is gone the watch asks again every few seconds, not all the time: the waits
    // are the retry period, the settle time, or up to the next event.
    const std::vector<double> expected{3, 3, 3, 2, 51, 2, 41, 2, 3, 3, 3, 3, 3, 3};
    EXPECT_EQ(t.files.watching.waits, expected);
}

// The user's own hidden files beside the transcripts stay, whatever their names and ages;
// only what a run killed outright left, named for itself as the tool names its files, goes.
TEST_F(TranscribeWatchTest, TheUsersOwnFilesBesideTheTranscriptsStay) {
    std::ofstream(at("memos/notes.wav")) << "audio";
    fs::create_directories(at("out"));
    testing::leaveAbandonedFile(at("out"));
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const char* name : {".notes.txt.backup", ".notes.txt.abc123", ".talk.txt.draft1",
                             ".kestrova-partial-LeftByAKill0"}) {
        std::ofstream(at(std::string("out/") + name)) << "the user's own";
        fs::last_write_time(at(std::string("out/") + name), old);
    }
    app.on("POST", kTranscriptions).reply(200, "Notes.");
    script({
        {1, [this] { std::ofstream(at("memos/talk.wav")) << "audio"; }, {"memos/talk.wav"}},
        stop(5),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "-q"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT) << result.err;
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(at("out")))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"notes.txt", "talk.txt", ".notes.txt.backup",
                                            ".notes.txt.abc123", ".talk.txt.draft1",
                                            ".kestrova-partial-LeftByAKill0"}));
}

// Without the kernel's notices the watch says so, once it is sure to run, and rescans.
TEST_F(TranscribeWatchTest, AWatchWithoutTheKernelsNoticesSaysSoAndRescans) {
    std::ofstream(at("memos/a.wav")) << "audio";
    t.files.refuseKernelWatcher = ENOSPC;
    app.on("POST", kTranscriptions).reply(200, "A.");
    script({stop(1)});
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err,
              "Rescanning every minute: the system reports no changes (No space left on device)\n"
              "Stopped watching: 1 file transcribed.\n");
    EXPECT_FALSE(t.files.watching.kernel);
    EXPECT_EQ(contentOf(at("out/a.txt")), "A.\n");
}

TEST_F(TranscribeWatchTest, EachFileDoneOrFailedIsALineOfJSONAndATerminalLine) {
    std::ofstream(at("memos/a.wav")) << "audio";
    std::ofstream(at("memos/b.wav")) << "audio";
    std::ofstream(at("memos/c.wav")) << "audio";
    fs::create_directories(at("out"));
    std::ofstream(at("out/c.txt")) << "done before\n";
    app.on("POST", kTranscriptions)
        .reply(200, "A.")
        .meanwhile([this] { t.clock.seconds += 2.5; })
        .reply(403, R"({"error": {"message": "Transcription is disabled"}})");
    script({stop(1)});
    t.io.stderrTerminal = true;
    t.clock.seconds = 13 * 3600 + 5 * 60 + 9;
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "--json"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.out,
              "{\"input\":\"memos/c.wav\",\"output\":\"out/c.txt\",\"ok\":true,\"skipped\":true}\n"
              "{\"input\":\"memos/a.wav\",\"output\":\"out/a.txt\",\"ok\":true,\"time\":2.5}\n"
              "{\"input\":\"memos/b.wav\",\"output\":\"out/b.txt\",\"ok\":false,"
              "\"error\":\"Transcription is disabled\",\"time\":0.0}\n");
    EXPECT_EQ(result.err,
              "Watching memos -> out (Ctrl-C to stop)\n"
              "Skipped 1 file that has a transcript\n"
              "13:05:11 memos/a.wav -> out/a.txt\n"
              "error: memos/b.wav: Transcription is disabled\n"
              "Stopped watching: 1 file transcribed, 1 failed.\n");
    // The transcript follows --format alone.
    EXPECT_EQ(contentOf(at("out/a.txt")), "A.\n");
    EXPECT_EQ(t.stops.note, "Stopped watching: 1 file transcribed, 1 failed.\n");
}

TEST_F(TranscribeWatchTest, OnATerminalItSaysWhatItWatchesAndCountsWhatIsDone) {
    fs::create_directories(at("talks"));
    fs::create_directories(at("out/sub"));
    for (const char* name : {"memos/a.wav", "talks/b.wav", "talks/c.wav"})
        std::ofstream(at(name)) << "audio";
    for (const char* name : {"out/a.txt", "out/b.txt", "out/c.txt"})
        std::ofstream(at(name)) << "done before\n";
    struct Row {
        bool terminal;
        std::vector<std::string> extra;
        std::string err;
    } rows[] = {
        {true,
         {},
         "Watching memos, talks -> out (Ctrl-C to stop)\n"
         "Skipped 3 files that have transcripts\n"
         "Stopped watching: 0 files transcribed.\n"},
        {true, {"-q"}, ""},
        {false,
         {},
         "Skipping memos/a.wav: out/a.txt exists\n"
         "Skipping talks/b.wav: out/b.txt exists\n"
         "Skipping talks/c.wav: out/c.txt exists\n"
         "Stopped watching: 0 files transcribed.\n"},
    };
    for (const auto& row : rows) {
        t.io.stderrTerminal = row.terminal;
        script({stop(1)});
        std::vector<std::string> args{"transcribe",   "memos/", "talks",
                                      "--output-dir", "out/",   "--watch"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        auto result = t.run(args, app);
        EXPECT_EQ(result.status, 128 + SIGINT);
        EXPECT_EQ(result.err, row.err) << row.terminal;
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST_F(TranscribeWatchTest, ASecondFileForOneTranscriptFailsOnceAndAgainOnlyWhenItChanges) {
    std::ofstream(at("memos/talk.wav")) << "audio";
    app.on("POST", kTranscriptions).reply(200, "Talk.");
    script({
        {1, [this] { std::ofstream(at("memos/talk.m4a")) << "audio"; }, {"memos/talk.m4a"}},
        // Something else changes: the file that failed is not tried again for it.
        {5, [this] { std::ofstream(at("memos/notes.txt")) << "not audio"; }, {"memos/notes.txt"}},
        {1, [this] { append(at("memos/talk.m4a"), " more"); }, {"memos/talk.m4a"}},
        stop(10),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "--json"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    const std::string clash =
        "memos/talk.wav and memos/talk.m4a would both write talk.txt (--keep-extension writes "
        "talk.wav.txt and talk.m4a.txt)";
    EXPECT_EQ(result.err, "error: memos/talk.m4a: " + clash + "\nerror: memos/talk.m4a: " + clash +
                              "\nStopped watching: 1 file transcribed, 1 failed.\n");
    const std::string failed =
        "{\"input\":\"memos/talk.m4a\",\"output\":\"out/talk.txt\","
        "\"ok\":false,\"error\":\"" +
        clash + "\"}\n";
    EXPECT_EQ(result.out,
              "{\"input\":\"memos/talk.wav\",\"output\":\"out/talk.txt\",\"ok\":true,"
              "\"time\":0.0}\n" +
                  failed + failed);
    EXPECT_EQ(uploadedNames(app), std::vector<std::string>{"talk.wav"});
    EXPECT_EQ(contentOf(at("out/talk.txt")), "Talk.\n");

    // With --keep-extension each has a transcript of its own.
    TestContext kept;
    fs::create_directories(kept.root.file("memos"));
    std::ofstream(kept.root.file("memos/talk.wav")) << "audio";
    const std::string later = kept.root.file("memos/talk.m4a");
    kept.files.watching.steps.push_back(
        {1, [later] { std::ofstream(later) << "audio"; }, {"memos/talk.m4a"}});
    kept.files.watching.steps.push_back(stop(10));
    FakeApp fresh;
    fresh.on("POST", kTranscriptions).reply(200, "Wav.").reply(200, "M4a.");
    auto both = kept.run(
        {"transcribe", "memos", "--output-dir", "out", "--watch", "--keep-extension", "-q"}, fresh);
    EXPECT_EQ(both.status, 128 + SIGINT);
    EXPECT_EQ(both.err, "");
    EXPECT_EQ(contentOf(kept.root.file("out/talk.wav.txt")), "Wav.\n");
    EXPECT_EQ(contentOf(kept.root.file("out/talk.m4a.txt")), "M4a.\n");
}

// A clash already there when a watch starts is one failure line for each input that loses,
// as a later one is, and every input of it is named; a run without --watch refuses it.
TEST_F(TranscribeWatchTest, AClashAtTheStartIsReportedAsALaterOneAndTheWatchGoesOn) {
    for (const char* name : {"memos/talk.wav", "memos/talk.m4a", "memos/Talk.MP3"})
        std::ofstream(at(name)) << "audio";
    const std::string clash =
        "memos/Talk.MP3, memos/talk.m4a and memos/talk.wav would all write talk.txt "
        "(--keep-extension writes Talk.MP3.txt, talk.m4a.txt and talk.wav.txt)";

    auto batch = t.run({"transcribe", "memos", "--output-dir", "out"}, app);
    EXPECT_EQ(batch.status, 64);
    EXPECT_EQ(batch.err.rfind("Error: " + clash + ".\nUsage: kestrova transcribe", 0), 0u)
        << batch.err;

    app.on("POST", kTranscriptions).reply(200, "Talk.");
    script({stop(10)});
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err, "error: memos/talk.m4a: " + clash + "\nerror: memos/talk.wav: " + clash +
                              "\nStopped watching: 1 file transcribed, 2 failed.\n");
    EXPECT_EQ(uploadedNames(app), std::vector<std::string>{"Talk.MP3"});
    EXPECT_EQ(contentOf(at("out/Talk.txt")), "Talk.\n");
}

// The file that writes a transcript lets it go once it is gone, however the watch learns
// of it: the next in line is sent, and a path that became a directory is no failure.
TEST_F(TranscribeWatchTest, AFileGoneLetsTheNextInLineWriteItsTranscript) {
    const std::string clash =
        "error: memos/talk.m4a: memos/talk.wav and memos/talk.m4a would both write talk.txt "
        "(--keep-extension writes talk.wav.txt and talk.m4a.txt)\n";
    const std::string noAudio = "error: memos/talk.wav: No audio track\n";
    struct Row {
        std::string name;
        bool addFirst;          // talk.m4a comes (and fails) before talk.wav goes
        bool becomesDirectory;  // talk.wav is replaced by a directory of that name
        bool reported;          // the watcher names talk.wav when it goes
        std::string err;
    } rows[] = {
        {"removed, reported, after the clash", true, false, true, noAudio + clash},
        {"a directory, reported, after the clash", true, true, true, noAudio + clash},
        {"removed, unreported, before", false, false, false, noAudio},
        {"a directory, unreported, before", false, true, false, noAudio},
    };
    for (const auto& row : rows) {
        TestContext run;
        fs::create_directories(run.root.file("memos"));
        const std::string wav = run.root.file("memos/talk.wav");
        const std::string m4a = run.root.file("memos/talk.m4a");
        std::ofstream(wav) << "audio";
        FakeApp fresh;
        fresh.on("POST", kTranscriptions)
            .reply(400, R"({"error": {"message": "No audio track"}})")
            .reply(200, "M4a.");
        const WatchStep add{1, [m4a] { std::ofstream(m4a) << "audio"; }, {"memos/talk.m4a"}};
        const WatchStep go{
            5,
            [wav, row] {
                fs::remove(wav);
                if (row.becomesDirectory) fs::create_directories(wav);
            },
            row.reported ? std::vector<std::string>{"memos/talk.wav"} : std::vector<std::string>{}};
        for (const WatchStep& step : row.addFirst ? std::vector{add, go} : std::vector{go, add})
            run.files.watching.steps.push_back(step);
        run.files.watching.steps.push_back(stop(10));
        auto result =
            run.run({"transcribe", "memos", "--output-dir", "out", "--watch", "-q"}, fresh);
        EXPECT_EQ(result.status, 128 + SIGINT) << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
        EXPECT_EQ(uploadedNames(fresh), (std::vector<std::string>{"talk.wav", "talk.m4a"}))
            << row.name;
        EXPECT_EQ(contentOf(run.root.file("out/talk.txt")), "M4a.\n") << row.name;
    }
}

TEST_F(TranscribeWatchTest, APolledFileStillGrowingWhenItWouldBeSentWaitsAgain) {
    double sentAt = 0;
    app.on("POST", kTranscriptions).reply(200, "Whole.").meanwhile([&, this] {
        sentAt = t.clock.seconds;
    });
    const double start = t.clock.seconds;
    // Nothing is reported: only the rescan, every 5 seconds, finds the file, and it grows
    // after that rescan, once and again, each sooner than the settle time.
    script({
        {1, [this] { append(at("memos/long.wav"), "one,"); }, {}},
        {4.5, [this] { append(at("memos/long.wav"), "two,"); }, {}},
        {1, [this] { append(at("memos/long.wav"), "three"); }, {}},
        stop(20),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "--poll", "5",
                         "--settle", "1", "-q"},
                        app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    const auto uploads = app.requestsTo(kTranscriptions);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(uploads[0].body.find("one,two,three"), std::string::npos);
    // Found by the rescan at 5, seen changed at 6 and at 7 as it was about to go, sent at 8.
    EXPECT_DOUBLE_EQ(sentAt, start + 8);
}

TEST_F(TranscribeWatchTest, EventsTheKernelDroppedAreMadeUpForByARescanAtOnce) {
    double sentAt = 0;
    app.on("POST", kTranscriptions).reply(200, "Found.").meanwhile([&, this] {
        sentAt = t.clock.seconds;
    });
    const double start = t.clock.seconds;
    script({
        // Written while the kernel's queue was full: no name, only the loss is reported.
        {1, [this] { std::ofstream(at("memos/lost.wav")) << "audio"; }, {}, 0, true},
        stop(30),
    });
    auto result = t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "-q"}, app);
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(contentOf(at("out/lost.txt")), "Found.\n");
    // Sent once settled after that rescan, not at the rescan of the minute.
    EXPECT_DOUBLE_EQ(sentAt, start + 1 + 2);
}

// An app that quits while it transcribes a file is waited for as one that is gone, and the
// file goes again once it is back; it is no failure of the file.
TEST_F(TranscribeWatchTest, AFileTheAppQuitOverIsSentAgainWhenItIsBack) {
    std::ofstream(at("memos/a.wav")) << "audio a";
    const std::string socket = t.root.file("quits.sock");
    auto first = std::make_unique<FakeApp>(socket);
    first->on("POST", kTranscriptions).close().thenStop();
    std::unique_ptr<FakeApp> later;
    script({
        {7,
         [&] {
             later = std::make_unique<FakeApp>(socket);
             later->on("POST", kTranscriptions).reply(200, "A.");
         },
         {}},
        stop(20),
    });
    auto result =
        t.run({"transcribe", "memos", "--output-dir", "out", "--watch", "--socket", socket});
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_EQ(result.err,
              "Waiting for Kestrova to start...\n"
              "Stopped watching: 1 file transcribed.\n");
    ASSERT_TRUE(later);
    EXPECT_EQ(uploadedNames(*later), std::vector<std::string>{"a.wav"});
    EXPECT_EQ(contentOf(at("out/a.txt")), "A.\n");
}

}  // namespace
}  // namespace kestrova

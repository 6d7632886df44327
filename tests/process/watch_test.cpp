// `transcribe DIR --output-dir OUT --watch` as a user runs it: the real watcher, against the
// simulated app, ended by a signal. Every wait is generous and the checks are of outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/fake_app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;

const std::string kTool = KESTROVA_BINARY;
const std::string kSim = KESTROVA_SIM_BINARY;

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> linesOf(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(contentOf(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Waits up to a minute for `done`; a loaded machine may be slow, a broken tool never gets
// there.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 6000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A line of --json without its "time", which a loaded machine makes what it will; empty
// when it has none.
std::string withoutTime(const std::string& line) {
    static const std::regex time(R"(,"time":[0-9.e+-]+)");
    const std::string rest = std::regex_replace(line, time, "");
    return rest == line ? std::string() : rest;
}

// Every hidden name below `directory`: a temporary file left behind would show here.
std::vector<std::string> hiddenNamesBelow(const std::string& directory) {
    std::vector<std::string> hidden;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path());
    return hidden;
}

TEST(WatchProcess, FilesCopiedInPiecesAreSentOnceWholeAndAStopLeavesNothingBehind) {
    TempDir dir;
    const std::string socket = dir.file("control.sock");
    BackgroundProcess sim(kSim, {"--socket", socket});
    ASSERT_TRUE(waitForSocket(socket, 30));
    fs::create_directories(dir.file("memos"));
    std::ofstream(dir.file("memos/first.wav"), std::ios::binary) << std::string(64000, '\x01');

    const std::string lines = dir.file("lines.jsonl"), notes = dir.file("notes.txt");
    const std::vector<std::string> watch{
        "transcribe", dir.file("memos"), "--output-dir", dir.file("subs"), "--watch",  "--settle",
        "3",          "--format",        "verbose_json", "--json",         "--socket", socket};
    BackgroundProcess tool(kTool, watch, lines, notes);
    ASSERT_TRUE(eventually([&] { return linesOf(lines).size() == 1; })) << contentOf(notes);

    // A recording copied into a new nested folder in pieces, each well within the settle time
    // (a stall of seconds between them on a loaded machine too).
    fs::create_directories(dir.file("memos/nested/deep"));
    {
        std::ofstream slow(dir.file("memos/nested/deep/slow.wav"), std::ios::binary);
        for (int piece = 0; piece < 4; ++piece) {
            slow << std::string(32000, '\x02') << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_TRUE(eventually([&] { return linesOf(lines).size() >= 2; })) << contentOf(notes);
    // Sent whole: the simulated app's duration is its byte count at 32,000 bytes a second.
    EXPECT_NE(contentOf(dir.file("subs/nested/deep/slow.json")).find("\"duration\":4"),
              std::string::npos);

    tool.signal(SIGINT);
    EXPECT_EQ(tool.waitFor(60), 128 + SIGINT);
    const auto written = linesOf(lines);
    ASSERT_EQ(written.size(), 2u) << contentOf(lines);  // each file once
    EXPECT_EQ(withoutTime(written[0]), "{\"input\":\"" + dir.file("memos/first.wav") +
                                           "\",\"output\":\"" + dir.file("subs/first.json") +
                                           "\",\"ok\":true}");
    EXPECT_EQ(withoutTime(written[1]),
              "{\"input\":\"" + dir.file("memos/nested/deep/slow.wav") + "\",\"output\":\"" +
                  dir.file("subs/nested/deep/slow.json") + "\",\"ok\":true}");
    EXPECT_EQ(contentOf(notes), "Stopped watching: 2 files transcribed.\n");
    EXPECT_TRUE(hiddenNamesBelow(dir.file("subs")).empty());

    // What came while it was stopped is what the next run sends.
    std::ofstream(dir.file("memos/later.wav"), std::ios::binary) << std::string(32000, '\x03');
    auto rest =
        runProcess(kTool, {"transcribe", dir.file("memos"), "--output-dir", dir.file("subs"),
                           "--format", "verbose_json", "-q", "--socket", socket});
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_TRUE(fs::exists(dir.file("subs/later.json")));
}

TEST(WatchProcess, AStopDuringAnUploadAbandonsItAndEndsByTheSignal) {
    for (int signal : {SIGINT, SIGTERM}) {
        TempDir dir;
        fs::create_directories(dir.file("memos"));
        std::ofstream(dir.file("memos/long.wav"), std::ios::binary) << std::string(1 << 20, 'a');
        FakeApp app;
        app.on("POST", "/v1/audio/transcriptions").silent();  // still transcribing
        const std::string notes = dir.file("notes.txt");
        BackgroundProcess tool(kTool,
                               {"transcribe", dir.file("memos"), "--output-dir", dir.file("out"),
                                "--watch", "--socket", app.socketPath()},
                               "/dev/null", notes);
        ASSERT_TRUE(eventually([&] { return app.requests().size() == 1; })) << signal;
        tool.signal(signal);
        EXPECT_EQ(tool.waitFor(60), 128 + signal);
        EXPECT_EQ(contentOf(notes), "Stopped watching: 0 files transcribed.\n") << signal;
        EXPECT_TRUE(fs::is_empty(dir.file("out"))) << signal;
    }
}

TEST(WatchProcess, ASignalIgnoredAtStartStaysIgnored) {
    TempDir dir;
    fs::create_directories(dir.file("memos"));
    std::ofstream(dir.file("memos/first.wav"), std::ios::binary) << std::string(1000, 'a');
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions").reply(200, "First.").reply(200, "Second.");
    const std::string lines = dir.file("lines.jsonl"), notes = dir.file("notes.txt");
    // Started with SIGINT ignored, as a shell starts a job in the background (and nohup
    // SIGHUP): it is not the watch's to take back.
    BackgroundProcess tool(
        "/bin/sh",
        {"-c", "trap '' INT; exec \"$0\" \"$@\"", kTool, "transcribe", dir.file("memos"),
         "--output-dir", dir.file("out"), "--watch", "--json", "--socket", app.socketPath()},
        lines, notes);
    ASSERT_TRUE(eventually([&] { return linesOf(lines).size() == 1; })) << contentOf(notes);
    tool.signal(SIGINT);
    // Still watching: a file that comes after it is sent.
    std::ofstream(dir.file("second.wav"), std::ios::binary) << std::string(1000, 'b');
    fs::rename(dir.file("second.wav"), dir.file("memos/second.wav"));
    ASSERT_TRUE(eventually([&] { return linesOf(lines).size() == 2; })) << contentOf(notes);
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.waitFor(60), 128 + SIGTERM);
    EXPECT_EQ(contentOf(notes), "Stopped watching: 2 files transcribed.\n");
}

}  // namespace
}  // namespace kestrova::testing

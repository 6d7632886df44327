// The speech and text commands as a user runs them: against an app that hangs up in the
// middle of an upload, and against the simulated app.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/fake_app.h"
#include "support/process.h"
#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace kestrova::testing {
namespace {

// Runs the speech and text commands as separate processes and checks their output, exit status and
// leftover files. The first two tests use an in-process fake app that can hang up or stay silent
// at a chosen moment, which shows how the tool ends when an upload breaks or a signal arrives. The
// others share a fixture that starts a fresh simulated app for each test, so a selected model or a
// running dictation does not carry over from one test to the next.
const std::string kTool = KESTROVA_BINARY;
const std::string kSim = KESTROVA_SIM_BINARY;

// Writing to a socket the other side has closed raises SIGPIPE, which by default kills the process
// without a word. Status 1 with a message shows that the tool outlived the write and reported it.
// The body is 16 MiB so that it cannot vanish into the buffers before the hang-up is noticed.
TEST(SpeechProcess, AnAppThatHangsUpDuringAnUploadIsAFailureNotASignal) {
    TempDir dir;
    const std::string big(16 << 20, 'a');  // far more than the socket buffers hold
    std::ofstream(dir.file("long.wav"), std::ios::binary) << big;
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions").closeBeforeBody();

    auto fromFile =
        runProcess(kTool, {"transcribe", dir.file("long.wav"), "-q", "--socket", app.socketPath()});
    EXPECT_EQ(fromFile.status, 1);
    EXPECT_EQ(fromFile.out, "");
    EXPECT_EQ(fromFile.err, "error: Failed to send request\n");

    // The same failure with the audio read from standard input instead of a file.
    auto fromStdin =
        runProcess(kTool, {"transcribe", "-", "-q", "--socket", app.socketPath()}, big);
    EXPECT_EQ(fromStdin.status, 1);
    EXPECT_EQ(fromStdin.err, "error: Failed to send request\n");
}

// The tool has to clean up and still report the signal: 130 for SIGINT (2), 143 for SIGTERM (15)
// and 129 for SIGHUP (1). Each signal gets its own directory, app and process, so nothing is left
// over from the round before.
TEST(SpeechProcess, AStopSignalDuringABatchRemovesItsHiddenFileAndEndsTheProcessByIt) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        std::ofstream(dir.file("long.wav"), std::ios::binary) << std::string(1 << 20, 'a');
        FakeApp app;
        app.on("POST", "/v1/audio/transcriptions").silent();  // still transcribing
        BackgroundProcess tool(kTool, {"transcribe", dir.file("long.wav"), "--output-dir",
                                       dir.file("out"), "--socket", app.socketPath()});
        // The transcript's hidden file is made before the upload, so it is there by the time
        // the whole upload has reached the app.
        bool sent = false;
        // Polls every 10 ms for up to 3000 rounds, about 30 seconds, and stops as soon as the
        // request is in.
        for (int i = 0; i < 3000 && !sent; ++i) {
            sent = app.requests().size() == 1;
            if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(sent) << signal;
        // Exactly one entry must exist before the signal is sent; otherwise the empty directory
        // checked afterwards would prove nothing.
        ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("out")), {}), 1);
        tool.signal(signal);
        EXPECT_EQ(tool.waitFor(60), 128 + signal);
        // The output directory itself stays; only the file inside it is gone.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << signal;
    }
}

TEST(SpeechProcess, AStopSignalDuringAFollowedTurnEndsTheProcessByIt) {
    for (int signal : {SIGINT, SIGTERM}) {
        TempDir dir;
        FakeApp app;
        app.on("POST", "/control/listen")
            .reply(200, R"({"text": "One.", "duration_seconds": 1})")
            .silent();  // the next turn is being recorded
        BackgroundProcess tool(kTool, {"listen", "--follow", "--socket", app.socketPath()},
                               dir.file("out"));
        bool second = false;
        for (int i = 0; i < 3000 && !second; ++i) {
            second = app.requests().size() == 2;
            if (!second) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(second) << signal;
        tool.signal(signal);
        EXPECT_EQ(tool.waitFor(60), 128 + signal);
        std::ifstream out(dir.file("out"));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(out), {}), "One.\n") << signal;
    }
}

// The names in `directory`, hidden ones too.
std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Another run on the same folder, however long this one has waited for the app, leaves its
// hidden file alone: the run that wrote it still holds it.
TEST(SpeechProcess, ARunWaitingForTheAppKeepsItsHiddenFileWhileAnotherComesAndGoes) {
    TempDir dir;
    std::ofstream(dir.file("long.wav"), std::ios::binary) << std::string(64000, 'a');
    const std::string out = dir.file("out");
    ProcessResult second;
    std::vector<std::string> namesMeanwhile;
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Long.").meanwhile([&] {
        // As old as a long recording makes it: an age tells nothing.
        for (const auto& entry : std::filesystem::directory_iterator(out))
            std::filesystem::last_write_time(
                entry.path(),
                std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
        // The same command again, where the app has gone.
        second = runProcess(kTool, {"transcribe", dir.file("long.wav"), "--output-dir", out,
                                    "--socket", dir.file("gone.sock")});
        namesMeanwhile = namesIn(out);
    });
    auto first = runProcess(kTool, {"transcribe", dir.file("long.wav"), "--output-dir", out,
                                    "--socket", app.socketPath()});
    EXPECT_EQ(second.status, 2) << second.err;
    ASSERT_EQ(namesMeanwhile.size(), 1u);
    EXPECT_EQ(namesMeanwhile[0].rfind(".kestrova-partial-", 0), 0u) << namesMeanwhile[0];
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(namesIn(out), std::vector<std::string>{"long.txt"});
}

// What a run killed outright (no handler runs for SIGKILL) leaves is cleared by the next run on
// the folder, however new it is; while the run lives, a run beside it leaves the file alone.
TEST(SpeechProcess, AHiddenFileARunKilledOutrightLeftIsRemovedByTheNextRun) {
    TempDir dir;
    const std::string socket = dir.file("control.sock");
    BackgroundProcess sim(kSim, {"--socket", socket, "--transcribe-seconds", "600"});
    ASSERT_TRUE(waitForSocket(socket, 60));
    std::ofstream(dir.file("long.wav"), std::ios::binary) << std::string(64000, 'a');
    const std::string out = dir.file("out");
    const std::vector<std::string> again{"transcribe", dir.file("long.wav"), "--output-dir",
                                         out,          "--socket",           dir.file("gone.sock")};
    BackgroundProcess first(
        kTool, {"transcribe", dir.file("long.wav"), "--output-dir", out, "--socket", socket});
    bool made = false;
    for (int i = 0; i < 6000 && !made; ++i) {
        made = std::filesystem::exists(out) && namesIn(out).size() == 1;
        if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(made);
    const std::vector<std::string> hidden = namesIn(out);
    EXPECT_EQ(hidden[0].rfind(".kestrova-partial-", 0), 0u) << hidden[0];

    EXPECT_EQ(runProcess(kTool, again).status, 2);
    EXPECT_EQ(namesIn(out), hidden);  // still being written

    first.signal(SIGKILL);
    EXPECT_EQ(first.waitFor(60), 128 + SIGKILL);
    EXPECT_EQ(namesIn(out), hidden);  // left behind
    auto next = runProcess(kTool, again);
    EXPECT_EQ(next.status, 2) << next.err;
    EXPECT_TRUE(namesIn(out).empty());
}

// A turn given up (Ctrl-C, a cancelled call) frees the simulated app's microphone at once,
// as the app's own does, so the next turn is not refused as busy.
TEST(SpeechProcess, ATurnGivenUpMidwayEndsTheSimulatedAppsRecording) {
    TempDir dir;
    const std::string socket = dir.file("control.sock");
    BackgroundProcess sim(kSim, {"--socket", socket, "--turn-seconds", "600"});
    ASSERT_TRUE(waitForSocket(socket, 60));
    auto recording = [&] {
        const auto status = runProcess(kTool, {"status", "--json", "--socket", socket});
        return contains(status.out, "\"is_recording\" : true");
    };
    BackgroundProcess turn(kTool, {"listen", "--socket", socket});
    bool started = false;
    for (int i = 0; i < 6000 && !started; ++i) {
        started = recording();
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started);
    turn.signal(SIGINT);
    EXPECT_EQ(turn.waitFor(60), 128 + SIGINT);
    bool stopped = false;
    for (int i = 0; i < 6000 && !stopped; ++i) {
        stopped = !recording();
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(stopped);
}

class AgainstTheSimulatedApp : public ::testing::Test {
protected:
    // The socket path must be set before the app starts, since it is passed on its command line.
    // If the app does not come up, the failed assertion keeps the test body from running.
    void SetUp() override {
        socket = dir.file("control.sock");
        sim =
            std::make_unique<BackgroundProcess>(kSim, std::vector<std::string>{"--socket", socket});
        ASSERT_TRUE(waitForSocket(socket, 60));
        std::ofstream(dir.file("talk.wav"), std::ios::binary) << std::string(96000, '\x01');
    }
    // Adds the fixture's socket to any command; input becomes the tool's standard input and is
    // empty unless given.
    ProcessResult kestrova(std::vector<std::string> args, const std::string& input = {}) {
        args.insert(args.end(), {"--socket", socket});
        return runProcess(kTool, args, input);
    }

    // Members are destroyed in reverse order, so the app goes before the directory that holds its
    // socket. Keep sim declared after dir.
    TempDir dir;
    std::string socket;
    std::unique_ptr<BackgroundProcess> sim;
};

TEST_F(AgainstTheSimulatedApp, TranscribesUploadsInEachFormat) {
    auto text = kestrova({"transcribe", dir.file("talk.wav")});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.err, "Transcribing talk.wav...\n");
    ASSERT_GT(text.out.size(), 2u);
    // The first newline is also the last character, so the transcript is a single line that ends
    // properly.
    EXPECT_EQ(text.out.find('\n'), text.out.size() - 1) << text.out;

    // The same audio from standard input, under a name the form must carry safely.
    std::string audio(96000, '\x01');
    auto piped = kestrova({"transcribe", "-", "--name", "talk.wav", "-q"}, audio);
    EXPECT_EQ(piped.status, 0) << piped.err;
    // Equal to the file's result because both the bytes and the name sent are the same.
    EXPECT_EQ(piped.out, text.out);
    // A raw quote or line break in the name would end the file name inside the form's header and
    // spoil the request.
    auto quoted = kestrova({"transcribe", "-", "--name", "odd\"\r\nname.wav", "-q"}, audio);
    EXPECT_EQ(quoted.status, 0) << quoted.err;

    auto verbose = kestrova({"transcribe", dir.file("talk.wav"), "--format", "verbose_json", "-q"});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    // verbose_json comes out compact, without spaces around the colon, while --json below prints
    // indented JSON with a space on each side of it.
    EXPECT_NE(verbose.out.find("\"segments\":[{"), std::string::npos) << verbose.out;

    auto json = kestrova({"transcribe", dir.file("talk.wav"), "--json", "-q"});
    EXPECT_EQ(json.out.rfind("{\n  \"text\" : \"", 0), 0u) << json.out;

    // The simulated app starts with a Parakeet model, which has no subtitles.
    auto srt = kestrova({"transcribe", dir.file("talk.wav"), "--format", "srt", "-q"});
    EXPECT_EQ(srt.status, 1);
    EXPECT_EQ(srt.out, "");
    EXPECT_NE(srt.err.find("subtitle formats need a Whisper model"), std::string::npos) << srt.err;

    auto cleaned = kestrova({"transcribe", dir.file("talk.wav"), "--clean"});
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    // Without -q both stages are announced, in the order they run.
    EXPECT_EQ(cleaned.err, "Transcribing talk.wav...\nCleaning with AI...\n");

    // The temporary stream creates the file and closes it at once, leaving it with zero bytes.
    std::ofstream(dir.file("empty.wav"));
    auto empty = kestrova({"transcribe", dir.file("empty.wav"), "-q"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "error: empty.wav is empty\n");
}

TEST_F(AgainstTheSimulatedApp, TranscribesAFolderAndFinishesWhatIsLeftWhenRunAgain) {
    std::filesystem::create_directories(dir.file("memos"));
    for (const char* name : {"memos/monday.wav", "memos/tuesday.m4a"})
        std::ofstream(dir.file(name), std::ios::binary) << std::string(64000, '\x02');
    std::ofstream(dir.file("memos/empty.wav"));
    const std::vector<std::string> run{"transcribe",
                                       dir.file("memos/monday.wav"),
                                       dir.file("memos/empty.wav"),
                                       dir.file("memos/tuesday.m4a"),
                                       "--output-dir",
                                       dir.file("subs"),
                                       "--format",
                                       "vtt",
                                       "--model",
                                       "turbo",
                                       "-q"};

    auto first = kestrova(run);
    EXPECT_EQ(first.status, 1);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "error: " + dir.file("memos/empty.wav") +
                             " is empty\nerror: 1 of 3 files failed\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("subs")), {}), 2);
    std::ifstream monday(dir.file("subs/monday.vtt"));
    std::string header;
    std::getline(monday, header);
    EXPECT_EQ(header, "WEBVTT");

    // The empty file is the only one sent again, and still fails; the skips come first.
    std::vector<std::string> noisy = run;
    noisy.pop_back();  // without -q, the skips show
    auto again = kestrova(noisy);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "Skipping " + dir.file("memos/monday.wav") + ": " +
                             dir.file("subs/monday.vtt") + " exists\n" + "Skipping " +
                             dir.file("memos/tuesday.m4a") + ": " + dir.file("subs/tuesday.vtt") +
                             " exists\n" + first.err);
}

TEST_F(AgainstTheSimulatedApp, ListensDictatesAndCleans) {
    auto heard = kestrova({"listen", "--silence", "0.1"});
    EXPECT_EQ(heard.status, 0) << heard.err;
    EXPECT_EQ(heard.out, "So the standup moves to thursday at ten.\n");

    // A recording lasts until it is stopped, so the steps between take as long as they
    // take; the transcribing after a stop lasts a moment, so only its own reply shows it.
    auto started = kestrova({"dictate", "toggle"});
    EXPECT_EQ(started.out, "Recording\n");
    auto busy = kestrova({"listen", "-q"});
    EXPECT_EQ(busy.status, 1);
    EXPECT_EQ(busy.err, "error: The app is busy with a dictation\n");
    // Cancelling returns the app to idle, which is why the next toggle starts a new recording
    // instead of stopping the old one.
    EXPECT_EQ(kestrova({"dictate", "cancel"}).out, "Dictation cancelled\n");
    EXPECT_EQ(kestrova({"dictate", "toggle"}).out, "Recording\n");
    auto stopped = kestrova({"dictate", "toggle", "--json"});
    EXPECT_EQ(stopped.out,
              "{\n  \"processing\" : true,\n  \"recording\" : false,\n  \"status_message\" : "
              "\"Transcribing\"\n}\n");

    auto cleaned = kestrova({"clean"}, "um so i think we're gonna ship it on friday uh\n");
    EXPECT_EQ(cleaned.status, 0) << cleaned.err;
    EXPECT_EQ(cleaned.out, "So I think we're gonna ship it on friday.\n");
    // Here the text comes from the arguments, joined by spaces, rather than from standard input.
    auto formal =
        kestrova({"clean", "we're", "gonna", "ship", "--preset", "Formal", "--model", "llama3"});
    EXPECT_EQ(formal.out, "We are going to ship.\n");

    auto presets = kestrova({"presets"});
    EXPECT_EQ(presets.status, 0);
    // Names are padded to the widest, "Bullet points" with 13 columns, plus two spaces. The name
    // with the accented letter is 11 columns wide but 12 bytes long, so it gets 13 - 11 + 2 = 4
    // spaces; padding by bytes would give 3 and break the column.
    EXPECT_EQ(presets.out,
              "  Clean up       selected, built-in\n"
              "  Formal         built-in\n"
              "  Bullet points  built-in\n"
              "  Zo\u00eb's notes    \n"
              "\n"
              "AI post-processing: on via mlx\n");
}

// A terminal on standard input, as at a prompt: transcribe refuses it at once, and clean
// says how to end what is typed, then cleans it.
TEST_F(AgainstTheSimulatedApp, ATerminalOnStandardInput) {
    TerminalProcess audio(kTool, {"transcribe", "-", "--socket", socket}, 80);
    EXPECT_EQ(audio.wait(30), 1) << audio.output();
    EXPECT_EQ(audio.output(), "error: No audio on stdin: it is a terminal\r\n");

    TerminalProcess text(kTool, {"clean", "--socket", socket}, 80);
    ASSERT_TRUE(text.waitForOutput("Type the text, then Ctrl-D\r\n", 30)) << text.output();
    text.type("um so we ship friday\n\x04");
    EXPECT_EQ(text.wait(30), 0) << text.output();
    EXPECT_TRUE(contains(text.output(), "um so we ship friday\r\n")) << "the terminal's echo";
    EXPECT_TRUE(contains(text.output(), "So we ship friday.\r\n")) << text.output();
}

}  // namespace
}  // namespace kestrova::testing

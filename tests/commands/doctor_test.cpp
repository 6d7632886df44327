#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "commands/doctor.h"
#include "platform/unix_socket.h"
#include "protocol/control_api.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using ControlAPI::ControlModel;
using testing::FakeApp;
using testing::TestContext;

// Unlike the shared idle status: hours of uptime and a resident model, for doctor's lines.
constexpr const char* kStatus = R"({
  "app_version": "1.6.2", "pid": 4242, "uptime_seconds": 10920,
  "selected_model_id": "parakeet-tdt-0.6b-v3", "is_recording": false, "is_processing": false,
  "status_message": "Ready",
  "server": {"enabled": true, "running": true, "port": 10787, "localhost_only": true},
  "stt_model": {"phase": "ready", "resident_model": "parakeet-tdt-0.6b-v3"}
})";

constexpr const char* kModels = R"({
  "models": [
    {"backend": "fluidaudio", "role": "stt", "id": "parakeet-tdt-0.6b-v3",
     "display_name": "Parakeet TDT 0.6B", "downloaded": true, "loaded": true, "selected": true,
     "install_state": "verified"},
    {"backend": "mlx", "role": "chat", "id": "qwen3-4b", "display_name": "Qwen3 4B",
     "downloaded": true, "loaded": false, "selected": true, "install_state": "verified"}
  ],
  "downloading": []
})";

constexpr const char* kPresets = R"({
  "presets": [{"id": "clean-up", "name": "Clean up", "built_in": true, "selected": true}],
  "enabled": true, "backend": "mlx"
})";

constexpr const char* kCatalog = R"({
  "availability": "on", "source": "catalog", "manifest": "kestrova-models",
  "automatic_checks": true, "remote_builds_offered": true, "catalog_models": 3,
  "last_check": {"at": "2026-12-19T08:00:00Z", "trigger": "automatic", "result": "not_modified"},
  "next_check_at": "2026-12-20T08:00:00Z"
})";

// A tool whose command link is on PATH, and an app that answers every read doctor makes.
struct Doctor : ::testing::Test {
    void SetUp() override {
        fs::create_directories(t.root.file("bin"));
        std::ofstream(*t.platform.executable) << "tool";
        t.platform.environment["PATH"] = "/nonexistent:" + t.root.file("bin");
    }
    void answerEverything() {
        app.on("GET", "/control/status").reply(200, kStatus);
        app.on("GET", "/control/models").reply(200, kModels);
        app.on("GET", "/control/presets").reply(200, kPresets);
        app.on("GET", "/control/catalog").reply(200, kCatalog);
    }

    FakeApp app;
    TestContext t;
};

TEST_F(Doctor, EveryCheckPassesWithOnlyReads) {
    answerEverything();
    auto result = t.run({"doctor"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "ok    control socket: Kestrova 1.6.2, up 3h 2m, on " + app.socketPath() +
                  " (from --socket)\n"
                  "ok    command link: kestrova on PATH is this program, installed another way (" +
                  t.root.file("bin/kestrova") +
                  ")\n"
                  "ok    speech model: parakeet-tdt-0.6b-v3 (downloaded, verified, resident)\n"
                  "ok    AI post-processing: on via mlx, with qwen3-4b\n"
                  "ok    model catalog: last check 2026-12-19T08:00:00Z: up to date (automatic); "
                  "next check 2026-12-20T08:00:00Z\n"
                  "ok    api server: running on localhost:10787\n");
    std::vector<std::string> asked;
    for (const auto& request : app.requests()) asked.push_back(request.method + " " + request.path);
    EXPECT_EQ(asked, (std::vector<std::string>{"GET /control/status", "GET /control/models",
                                               "GET /control/presets", "GET /control/catalog"}));
}

TEST_F(Doctor, JsonListsTheChecksWithAHintOnlyForFailures) {
    app.on("GET", "/control/status").reply(200, R"({
  "app_version": "1.6.2", "pid": 1, "uptime_seconds": 42, "selected_model_id": "parakeet-tdt-0.6b-v3",
  "is_recording": false, "is_processing": false, "status_message": "Ready",
  "server": {"enabled": true, "running": false, "port": 8080, "localhost_only": true},
  "stt_model": {"phase": "ready", "resident_model": "parakeet-tdt-0.6b-v3"}
})");
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("GET", "/control/presets")
        .reply(200, R"({"presets": [], "enabled": false, "backend": "mlx"})");
    app.on("GET", "/control/catalog")
        .reply(200, R"({"availability": "off", "source": "built-in", "manifest": "kestrova-models",
                        "automatic_checks": false, "remote_builds_offered": true, "catalog_models": 0})");
    auto result = t.run({"doctor", "--json"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "error: 1 of 6 checks failed\n");
    const std::string link = t.root.file("bin/kestrova");
    auto escape = [](const std::string& path) {
        std::string escaped;
        for (char c : path) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        return escaped;
    };
    const std::string escaped = escape(link);
    EXPECT_EQ(result.out,
              "[\n"
              "  {\n"
              "    \"detail\" : \"Kestrova 1.6.2, up 42s, on " +
                  escape(app.socketPath()) +
                  " (from --socket)\",\n"
                  "    \"name\" : \"control socket\",\n"
                  "    \"ok\" : true\n"
                  "  },\n"
                  "  {\n"
                  "    \"detail\" : \"kestrova on PATH is this program, installed another way (" +
                  escaped +
                  ")\",\n"
                  "    \"name\" : \"command link\",\n"
                  "    \"ok\" : true\n"
                  "  },\n"
                  "  {\n"
                  "    \"detail\" : \"parakeet-tdt-0.6b-v3 (downloaded, verified, resident)\",\n"
                  "    \"name\" : \"speech model\",\n"
                  "    \"ok\" : true\n"
                  "  },\n"
                  "  {\n"
                  "    \"detail\" : \"off\",\n"
                  "    \"name\" : \"AI post-processing\",\n"
                  "    \"ok\" : true\n"
                  "  },\n"
                  "  {\n"
                  "    \"detail\" : \"checks are off: this version has no catalog keys\",\n"
                  "    \"name\" : \"model catalog\",\n"
                  "    \"ok\" : true\n"
                  "  },\n"
                  "  {\n"
                  "    \"detail\" : \"enabled but not running (port 8080)\",\n"
                  "    \"hint\" : \"run: kestrova server on, or kestrova server on --port <port> "
                  "if 8080 is taken\",\n"
                  "    \"name\" : \"api server\",\n"
                  "    \"ok\" : false\n"
                  "  }\n"
                  "]\n");
}

TEST_F(Doctor, WithoutAnAppOnlyTheChecksThatNeedNoneRunThenExit2) {
    // Nothing at the path, and a socket that is left over with nothing behind it.
    const std::string stale = t.root.file("stale.sock");
    {
        int fd = platform::createStreamSocket();
        ASSERT_TRUE(platform::bindUnixSocket(fd, stale));
        ::close(fd);
    }
    struct Row {
        std::string socket, line;
    } rows[] = {
        {t.root.file("missing.sock"),
         "nothing at " + t.root.file("missing.sock") + " (from --socket)"},
        {stale, "nothing answers on " + stale + " (from --socket)"},
    };
    for (const auto& row : rows) {
        for (bool json : {false, true}) {
            std::vector<std::string> args{"doctor", "--socket", row.socket};
            if (json) args.push_back("--json");
            auto result = t.run(args);
            EXPECT_EQ(result.status, 2) << row.socket;
            EXPECT_EQ(result.err, "error: Kestrova is not running (no control socket at " +
                                      row.socket + "). Start it with: kestrova app start\n");
            if (json) {
                EXPECT_NE(result.out.find("\"hint\" : \"start it: kestrova app start\""),
                          std::string::npos);
                EXPECT_NE(result.out.find("\"name\" : \"command link\""), std::string::npos);
                EXPECT_EQ(result.out.find("speech model"), std::string::npos) << result.out;
            } else {
                EXPECT_EQ(result.out, "FAIL  control socket: " + row.line +
                                          " \u2014 start it: kestrova app start\n"
                                          "ok    command link: kestrova on PATH is this program, "
                                          "installed another way (" +
                                          t.root.file("bin/kestrova") + ")\n");
            }
        }
    }
}

// The socket line says where its path came from; a KESTROVA_SOCKET that leads nowhere gets
// a hint of its own.
TEST_F(Doctor, TheSocketLineNamesWhereThePathCameFrom) {
    answerEverything();
    const std::string stale = t.root.file("gone.sock");
    const std::string fallback = ControlAPI::defaultSocketPath(t.platform.applicationSupport);
    const std::string start = " \u2014 start it: kestrova app start";
    struct Row {
        std::vector<std::string> args;
        std::optional<std::string> variable;
        std::string line;
    } rows[] = {
        {{"doctor", "--socket", app.socketPath()},
         stale,
         "ok    control socket: Kestrova 1.6.2, up 3h 2m, on " + app.socketPath() +
             " (from --socket)"},
        {{"doctor"},
         app.socketPath(),
         "ok    control socket: Kestrova 1.6.2, up 3h 2m, on " + app.socketPath() +
             " (from KESTROVA_SOCKET)"},
        {{"doctor"},
         stale,
         "FAIL  control socket: nothing at " + stale + " (from KESTROVA_SOCKET)" + start +
             ", or unset KESTROVA_SOCKET for the app's own socket"},
        // Set but empty is not set.
        {{"doctor"}, "", "FAIL  control socket: nothing at " + fallback + " (the default)" + start},
        {{"doctor"},
         std::nullopt,
         "FAIL  control socket: nothing at " + fallback + " (the default)" + start},
    };
    for (const auto& row : rows) {
        t.platform.environment.erase("KESTROVA_SOCKET");
        if (row.variable) t.platform.environment["KESTROVA_SOCKET"] = *row.variable;
        auto result = t.run(row.args);
        EXPECT_EQ(result.out.substr(0, result.out.find('\n')), row.line);
    }
}

TEST_F(Doctor, ASocketThatIsNotTheAppsEndsTheChecksOnTheApp) {
    // Another user's socket is not even asked. Root's is (the client talks to root's too),
    // so as root the socket is handed to another user. Whoever owns it, the user doctor runs
    // as is another: root, when the process is, and in any case a user that is not root.
    const bool root = ::geteuid() == 0;
    const std::uint32_t owner = root ? 65534 : ::getuid();
    if (root) {
        ASSERT_EQ(::chown(app.socketPath().c_str(), owner, owner), 0);
    }
    std::vector<std::uint32_t> users{owner + 1};
    if (root) users.insert(users.begin(), 0);
    const std::uint32_t self = t.platform.uid;
    for (std::uint32_t user : users) {
        t.platform.uid = user;
        auto foreign = t.run({"doctor"}, app);
        EXPECT_EQ(foreign.status, 1) << user;
        EXPECT_EQ(foreign.out.substr(0, foreign.out.find('\n')),
                  "FAIL  control socket: " + app.socketPath() +
                      " (from --socket) belongs to another user (uid " + std::to_string(owner) +
                      "), so it is not asked \u2014 start the app as this user, or name your own "
                      "socket with --socket")
            << user;
        EXPECT_EQ(foreign.err, "error: 1 of 2 checks failed\n") << user;
    }
    t.platform.uid = self;
    if (root) {
        ASSERT_EQ(::chown(app.socketPath().c_str(), 0, 0), 0);
    }
    EXPECT_TRUE(app.requests().empty());

    app.on("GET", "/control/status").reply(200, R"({"app_version": "1.6.2"})");
    auto odd = t.run({"doctor"}, app);
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(odd.out.substr(0, odd.out.find('\n')),
              "FAIL  control socket: " + app.socketPath() +
                  " (from --socket) answers, but not with a status: Could not decode status "
                  "response \u2014 "
                  "restart it: kestrova app restart");
    EXPECT_EQ(odd.err, "error: 1 of 2 checks failed\n");
    EXPECT_EQ(app.requests().size(), 1u);
}

TEST_F(Doctor, AReadThatFailsFailsItsCheckAndTheRestGoOn) {
    app.on("GET", "/control/status").reply(200, kStatus);
    app.on("GET", "/control/models").reply(200, kModels);
    app.on("GET", "/control/presets")
        .reply(500, R"({"error": {"message": "Presets are loading"}})");
    app.on("GET", "/control/catalog").reply(200, kCatalog);
    auto result = t.run({"doctor", "-q"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\nFAIL  AI post-processing: no answer: Presets are loading \u2014 "
                              "restart it: kestrova app restart\nok    model catalog: "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "error: 1 of 6 checks failed\n");
}

// The model list is read for the speech check and again for AI post-processing, so a read
// that fails fails each of them under its own name (and the presets are not asked for).
TEST_F(Doctor, AModelsReadThatFailsFailsTheChecksThatNeedIt) {
    app.on("GET", "/control/status").reply(200, kStatus);
    app.on("GET", "/control/models").reply(500, R"({"error": {"message": "Models are loading"}})");
    app.on("GET", "/control/catalog").reply(200, kCatalog);
    auto result = t.run({"doctor", "-q"}, app);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\nFAIL  speech model: no answer: Models are loading \u2014 "
                              "restart it: kestrova app restart\n"
                              "FAIL  AI post-processing: no answer: Models are loading \u2014 "
                              "restart it: kestrova app restart\nok    model catalog: "),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "error: 2 of 6 checks failed\n");
}

TEST_F(Doctor, AnAppThatStopsHalfwayIsNotRunning) {
    app.on("GET", "/control/status").reply(200, kStatus).thenStop();
    auto result = t.run({"doctor"}, app);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out.rfind("ok    control socket: Kestrova 1.6.2, up 3h 2m, on " +
                                   app.socketPath() + " (from --socket)\nok    command link: ",
                               0),
              0u);
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
    EXPECT_EQ(result.err.rfind("error: Kestrova is not running", 0), 0u) << result.err;
}

ControlModel model(std::string id, std::string role, bool downloaded,
                   std::optional<std::string> installState, bool selected = true) {
    ControlModel m;
    m.backend = "mlx";
    m.role = std::move(role);
    m.id = std::move(id);
    m.displayName = m.id;
    m.downloaded = downloaded;
    m.selected = selected;
    m.installState = std::move(installState);
    return m;
}

TEST(DoctorChecks, SpeechModelByInstallStateAndResidency) {
    ControlAPI::ControlStatusResponse status;
    status.selectedModelId = "whisper";
    struct Row {
        ControlModel model;
        std::optional<std::string> resident, lastError;
        std::string line;
    } rows[] = {
        {model("whisper", "stt", true, "verified"),
         "whisper",
         {},
         "ok    speech model: whisper (downloaded, verified, resident)\n"},
        // Not in memory is normal: the app loads it when it is needed.
        {model("whisper", "stt", true, "unchecked"),
         "parakeet",
         {},
         "ok    speech model: whisper (downloaded, unchecked, not resident: parakeet is)\n"},
        {model("whisper", "stt", true, std::nullopt),
         {},
         "Metal device lost",
         "FAIL  speech model: whisper (downloaded, not resident: Metal device lost) \u2014 run: "
         "kestrova models load whisper\n"},
        {model("whisper", "stt", false, std::nullopt),
         {},
         {},
         "FAIL  speech model: whisper (not downloaded, not resident) \u2014 run: kestrova models "
         "download whisper\n"},
        {model("whisper", "stt", true, "damaged"),
         "whisper",
         {},
         "FAIL  speech model: whisper (downloaded, damaged, resident) \u2014 run: kestrova models "
         "download whisper\n"},
        {model("whisper", "stt", true, "unverified"),
         "whisper",
         {},
         "FAIL  speech model: whisper (unverified (allowed), resident) \u2014 run: kestrova models "
         "update whisper\n"},
        {model("whisper", "stt", false, "unverified"),
         {},
         {},
         "FAIL  speech model: whisper (unverified (not allowed), not resident) \u2014 run: "
         "kestrova models update whisper\n"},
        // The first thing to fix leads; the load error still shows.
        {model("whisper", "stt", false, std::nullopt),
         {},
         "No such file",
         "FAIL  speech model: whisper (not downloaded, not resident: No such file) \u2014 run: "
         "kestrova models download whisper\n"},
        {model("other", "stt", true, "verified"),
         {},
         {},
         "FAIL  speech model: whisper (not in the app's model list) \u2014 choose one: kestrova "
         "models use <model>\n"},
    };
    for (const auto& row : rows) {
        status.sttModel.residentModel = row.resident;
        status.sttModel.lastError = row.lastError;
        ControlAPI::ControlModelsResponse models{{row.model}, {}};
        EXPECT_EQ(checkLine(speechModelCheck(status, models)), row.line);
    }
}

TEST(DoctorChecks, PostProcessingCatalogAndServer) {
    using Presets = ControlAPI::ControlPresetsResponse;
    const ControlAPI::ControlModelsResponse models{
        {model("parakeet", "stt", true, "verified"), model("old", "chat", false, {}, false),
         model("qwen3-4b", "chat", false, {})},
        {}};
    const ControlAPI::ControlModelsResponse speechOnly{{model("parakeet", "stt", true, {})}, {}};
    EXPECT_EQ(checkLine(postProcessingCheck(Presets{{}, false, "mlx"}, models)),
              "ok    AI post-processing: off\n");
    EXPECT_EQ(checkLine(postProcessingCheck(Presets{{}, true, "ollama"}, speechOnly)),
              "ok    AI post-processing: on via ollama\n");
    EXPECT_EQ(checkLine(postProcessingCheck(Presets{{}, true, "mlx"}, models)),
              "FAIL  AI post-processing: on via mlx, with qwen3-4b (not downloaded) \u2014 run: "
              "kestrova models download qwen3-4b\n");

    auto catalog = [](std::string availability, std::optional<std::string> result,
                      std::optional<std::string> reason, std::optional<std::string> next) {
        ControlAPI::ControlCatalogStatus status;
        status.availability = std::move(availability);
        if (result)
            status.lastCheck = ControlAPI::ControlCatalogCheck{"2026-12-19T08:00:00Z", "manual",
                                                               *result, std::nullopt, reason};
        status.nextCheckAt = std::move(next);
        return checkLine(catalogCheck(status));
    };
    const std::string next = "2026-12-20T08:00:00Z";
    EXPECT_EQ(catalog("off", "failed", "unreachable", next),
              "ok    model catalog: checks are off: this version has no catalog keys\n");
    EXPECT_EQ(catalog("on", {}, {}, next),
              "ok    model catalog: never checked; next check 2026-12-20T08:00:00Z\n");
    EXPECT_EQ(catalog("on", "accepted", {}, {}),
              "ok    model catalog: last check 2026-12-19T08:00:00Z: updated (manual); no check "
              "due\n");
    EXPECT_EQ(catalog("read_only", "up_to_date", {}, next),
              "ok    model catalog: last check 2026-12-19T08:00:00Z: up to date (manual); next "
              "check 2026-12-20T08:00:00Z; another copy of Kestrova is checking\n");
    EXPECT_EQ(catalog("on", "failed", "Could not reach the catalog server", next),
              "FAIL  model catalog: last check 2026-12-19T08:00:00Z: failed (manual): Could not "
              "reach the catalog server; next check 2026-12-20T08:00:00Z \u2014 check again: "
              "kestrova catalog refresh\n");
    EXPECT_EQ(catalog("on", "Accepted", {}, next).substr(0, 4), "FAIL");  // exact words only

    using Server = ControlAPI::ControlStatusResponse::ServerState;
    EXPECT_EQ(checkLine(apiServerCheck(Server{false, false, 10787, true})),
              "ok    api server: stopped\n");
    EXPECT_EQ(checkLine(apiServerCheck(Server{true, true, 8080, false})),
              "ok    api server: running on 0.0.0.0 (LAN):8080\n");
    EXPECT_EQ(checkLine(apiServerCheck(Server{true, false, 8080, true})).substr(0, 50),
              "FAIL  api server: enabled but not running (port 80");
}

// The command link, against real links and directories in a temporary tree.
TEST(DoctorChecks, CommandLinkSaysWhatTheShellRunsAndWhereInstallCliWouldLink) {
    TestContext t;
    const std::string exe = t.root.file("app/Kestrova.app/Contents/MacOS/kestrova");
    fs::create_directories(t.root.file("app/Kestrova.app/Contents/MacOS"));
    std::ofstream(exe) << "tool";
    t.platform.executable = exe;
    const std::string first = t.platform.candidates[0], second = t.platform.candidates[1];
    const std::string other = t.root.file("other");
    fs::create_directories(other);
    std::ofstream(other + "/kestrova") << "another copy";
    const std::string real = fs::canonical(exe).string();

    struct Row {
        const char* name;
        std::function<void()> arrange;
        std::optional<std::string> path;
        std::string line;
    } rows[] = {
        {"no PATH, nowhere to link", [] {}, std::nullopt,
         "FAIL  command link: no kestrova on PATH; install-cli can write none of " + first + ", " +
             second + " \u2014 run: sudo ln -sfn \"" + real + "\" /usr/local/bin/kestrova\n"},
        {"a writable directory on PATH", [&] { fs::create_directories(second); }, "/bin:" + second,
         "FAIL  command link: no kestrova on PATH; install-cli would link " + second +
             "/kestrova \u2014 run: kestrova install-cli\n"},
        {"a writable directory off PATH", [] {}, std::string("/bin"),
         "FAIL  command link: no kestrova on PATH; install-cli would link " + second +
             "/kestrova \u2014 run: kestrova install-cli, then put " + second + " on PATH\n"},
        {"another copy first on PATH", [] {}, other + ":" + second,
         "FAIL  command link: kestrova on PATH is " + other +
             "/kestrova, installed another way, not this program (" + real +
             "); install-cli would link " + second +
             "/kestrova \u2014 run: kestrova "
             "install-cli, then put " +
             second + " on PATH before " + other + "\n"},
        {"a link in place, off PATH", [&] { fs::create_symlink(real, second + "/kestrova"); },
         other,
         "FAIL  command link: kestrova on PATH is " + other +
             "/kestrova, installed another way, not this program (" + real +
             "); this program is linked at " + second + "/kestrova \u2014 put " + second +
             " on PATH before " + other + "\n"},
        {"the link first on PATH", [] {}, second + "/:" + other,
         "ok    command link: kestrova on PATH is this program, in the app bundle (" + second +
             "/kestrova)\n"},
        {"a link to an old copy, replaced by install-cli",
         [&] {
             fs::remove(second + "/kestrova");
             fs::create_symlink(other + "/kestrova", second + "/kestrova");
         },
         second,
         "FAIL  command link: kestrova on PATH is " + second + "/kestrova -> " +
             fs::canonical(other).string() +
             "/kestrova, installed another way, not this program (" + real +
             "); install-cli would link " + second +
             "/kestrova \u2014 run: kestrova "
             "install-cli\n"},
    };
    for (const auto& row : rows) {
        row.arrange();
        t.platform.environment.erase("PATH");
        if (row.path) t.platform.environment["PATH"] = *row.path;
        EXPECT_EQ(checkLine(commandLinkCheck(t.platform, t.files)), row.line) << row.name;
    }
}

// Which installation the shell runs: Homebrew's, the app bundle's, or another; and what
// install-cli would do about Homebrew's link where it would write.
TEST(DoctorChecks, CommandLinkSaysWhichInstallationIsOnPath) {
    TestContext t;
    fs::create_directories(t.root.file("Kestrova.app/Contents/MacOS"));
    const std::string app = t.root.file("Kestrova.app/Contents/MacOS/kestrova");
    std::ofstream(app) << "the app's";
    const std::string prefix = t.root.file("usr/local");
    const std::string keg = prefix + "/Cellar/kestrova/0.2.0/bin/kestrova";
    fs::create_directories(prefix + "/Cellar/kestrova/0.2.0/bin");
    std::ofstream(keg) << "brewed";
    fs::create_directories(prefix + "/bin");
    const std::string brewed = prefix + "/bin/kestrova";
    fs::create_symlink("../Cellar/kestrova/0.2.0/bin/kestrova", brewed);
    t.platform.candidates[0] = prefix + "/bin";
    const std::string appLink = t.platform.candidates[1] + "/kestrova";
    fs::create_directories(t.platform.candidates[1]);
    fs::create_symlink(app, appLink);
    const std::string realApp = fs::canonical(app).string(), realKeg = fs::canonical(keg).string();

    struct Row {
        const char* name;
        std::string executable;
        bool appLinked;
        std::string path, line;
    } rows[] = {
        {"Homebrew's, run as Homebrew's", brewed, true, prefix + "/bin",
         "ok    command link: kestrova on PATH is this program, installed by Homebrew (" + brewed +
             ")\n"},
        {"the app bundle's, run from the bundle", app, true,
         t.platform.candidates[1] + ":" + prefix + "/bin",
         "ok    command link: kestrova on PATH is this program, in the app bundle (" + appLink +
             ")\n"},
        // install-cli would leave Homebrew's link, so the way to this program is to unlink it.
        {"Homebrew's, run from the bundle", app, false, prefix + "/bin",
         "FAIL  command link: kestrova on PATH is " + brewed + " -> " + realKeg +
             ", installed by Homebrew, not this program (" + realApp +
             "); install-cli leaves Homebrew's link at " + brewed +
             " \u2014 run: brew unlink kestrova, then kestrova install-cli\n"},
    };
    for (const auto& row : rows) {
        t.platform.executable = row.executable;
        if (!row.appLinked) fs::remove(appLink);
        t.platform.environment["PATH"] = row.path;
        EXPECT_EQ(checkLine(commandLinkCheck(t.platform, t.files)), row.line) << row.name;
    }
}

}  // namespace
}  // namespace kestrova

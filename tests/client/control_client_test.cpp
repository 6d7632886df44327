#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "cli/error_boundary.h"
#include "client/control_client.h"
#include "platform/unix_socket.h"
#include "protocol/control_api.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/test_endpoints.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::httpReply;
using testing::TempDir;

struct Failure {
    std::string message;
    int exitCode = 0;
};

template <class Work>
Failure failureOf(Work&& work) {
    try {
        work();
    } catch (const ClientError& error) {
        const CLIError shown = cliErrorFor(error);
        return {shown.message, shown.exitCode};
    }
    ADD_FAILURE() << "expected a ClientError";
    return {};
}

std::string notRunning(const std::string& path) {
    return "Kestrova is not running (no control socket at " + path +
           "). Start it with: kestrova app start";
}

TEST(Request, GetIsExactlyTheThreeHeaderLines) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, "{}");
    const ControlClient client = testing::clientOf(app.socketPath(), 15);
    HTTPResult result =
        client.httpResult("GET", "/control/status", std::nullopt, "application/json");
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.body, "{}");
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].raw,
              "GET /control/status HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST(Request, PostCarriesContentHeadersEvenForAnEmptyBody) {
    FakeApp app;
    app.on("POST", "/control/quit").reply(200, R"({"ok":true})");
    const ControlClient client = testing::clientOf(app.socketPath(), 15);
    client.httpResult("POST", "/control/quit", std::string_view(), "application/json");
    client.httpResult("POST", "/control/quit", std::string_view(R"({"id":"x"})"),
                      "application/json");
    auto requests = app.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].raw,
              "POST /control/quit HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
              "Content-Type: application/json\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(requests[1].raw,
              "POST /control/quit HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
              "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"id\":\"x\"}");
}

TEST(Request, StreamsALargeBodyUnchanged) {
    FakeApp app;
    app.on("POST", "/upload").reply(200, "{}");
    const ControlClient client = testing::clientOf(app.socketPath(), 15);
    std::string piece(100000, 'k');
    client.httpResult("POST", "/upload", "application/octet-stream", 3 * piece.size(),
                      [&](const ControlClient::BodySink& sink) {
                          for (int i = 0; i < 3; ++i) sink(piece);
                      });
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].body, piece + piece + piece);
    EXPECT_EQ(app.requests()[0].header("Content-Length"), "300000");
}

TEST(ParseResponse, SplitsStatusAndBody) {
    struct Row {
        const char* name;
        std::string reply;
        std::int64_t status;
        std::string body;
    } rows[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Type: x\r\n\r\n{\"a\":1}", 200, "{\"a\":1}"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", 204, ""},
        {"double blanks", "HTTP/1.1  200  OK\r\n\r\nx", 200, "x"},
        {"no reason", "HTTP/1.1 500\r\n\r\n", 500, ""},
        {"signed", "HTTP/1.1 +201 Created\r\n\r\n", 201, ""},
        {"body longer than announced", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n1234567", 200,
         "12345"},
        {"body keeps later blank lines", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", 200, "a\r\n\r\nb"},
    };
    for (const auto& row : rows) {
        HTTPResult result = ControlClient::parseResponse(row.reply);
        EXPECT_EQ(result.statusCode, row.status) << row.name;
        EXPECT_EQ(result.body, row.body) << row.name;
    }
}

TEST(ParseResponse, RejectsMalformedReplies) {
    struct Row {
        const char* name;
        std::string reply;
        const char* message;
    } rows[] = {
        {"nothing", "", "Malformed response from app"},
        {"status line only", "HTTP/1.1 200 OK\r\n", "Malformed response from app"},
        {"header not UTF-8", "HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n", "Malformed response from app"},
        {"one piece", "HTTP/1.1\r\n\r\n", "Malformed status line from app"},
        {"letters in code", "HTTP/1.1 2x0 OK\r\n\r\n", "Malformed status line from app"},
        {"tab is no separator", "HTTP/1.1\t200\r\n\r\n", "Malformed status line from app"},
        {"two signs", "HTTP/1.1 +-200 OK\r\n\r\n", "Malformed status line from app"},
        {"past 64 bits", "HTTP/1.1 9223372036854775808 OK\r\n\r\n",
         "Malformed status line from app"},
    };
    for (const auto& row : rows) {
        Failure failure = failureOf([&] { ControlClient::parseResponse(row.reply); });
        EXPECT_EQ(failure.message, row.message) << row.name;
        EXPECT_EQ(failure.exitCode, 1) << row.name;
    }
}

TEST(AsError, UsesTheEnvelopeMessageAndMaps403To3) {
    struct Row {
        std::int64_t status;
        std::string body;
        const char* message;
        int exitCode;
    } rows[] = {
        {403, R"({"error":{"message":"Bearer token required","type":"auth"}})",
         "Bearer token required", 3},
        {403, "Forbidden", "Request failed with HTTP 403", 3},
        {500, "<html>oops</html>", "Request failed with HTTP 500", 1},
        {404, R"({"error":{"code":"missing"}})", "Request failed with HTTP 404", 1},
        {409, R"({"error":{"message":"Busy"}})", "Busy", 1},
        {500, R"({"error":{"message":"","type":"internal"}})", "Request failed with HTTP 500", 1},
    };
    for (const auto& row : rows) {
        CLIError error = cliErrorFor(HTTPResult{row.status, row.body}.asError());
        EXPECT_EQ(error.message, row.message) << row.status << " " << row.body;
        EXPECT_EQ(error.exitCode, row.exitCode) << row.status << " " << row.body;
    }
}

// The same for a reply kept whole and a record read as the body arrives.
TEST(CallAndFetch, AcceptTheirStatuses) {
    FakeApp app;
    app.on("POST", "/created").reply(201, R"({"ok":true})");
    app.on("GET", "/created").reply(201, R"({"ok":true})");
    app.on("GET", "/ok").reply(200, R"({"ok":true})");
    app.on("GET", "/wrong").reply(200, R"({"okay":true})");
    const ControlClient client = testing::clientOf(app.socketPath(), 15);
    using ControlAPI::ControlOKResponse;
    using testing::getting;
    const auto created = testing::posting<ControlOKResponse, ControlOKResponse>("/created");
    for (bool kept : {true, false}) {
        auto get = [&](const char* path) {
            return kept ? client.reply(getting<ControlOKResponse>(path)).record
                        : client.record(getting<ControlOKResponse>(path));
        };
        EXPECT_TRUE(kept ? client.reply(created, ControlOKResponse{true}).record.ok
                         : client.record(created, ControlOKResponse{true}).ok);
        EXPECT_TRUE(get("/ok").ok) << kept;
        EXPECT_EQ(failureOf([&] { get("/created"); }).message, "Request failed with HTTP 201")
            << kept;
        EXPECT_EQ(failureOf([&] { get("/wrong"); }).message, "Could not decode the app's response")
            << kept;
    }
    EXPECT_EQ(client.reply(getting<ControlOKResponse>("/ok")).body, R"({"ok":true})");
    EXPECT_EQ(app.requestsTo("/created")[0].body, R"({"ok":true})");
}

TEST(Transport, NotRunningForEveryKindOfMissingApp) {
    TempDir dir;
    std::string stale = dir.file("stale.sock");
    {
        int fd = platform::createStreamSocket();
        ASSERT_TRUE(platform::bindUnixSocket(fd, stale));  // bound, never listening
        ::close(fd);
    }
    std::filesystem::create_directory(dir.file("directory"));
    {
        std::FILE* f = std::fopen(dir.file("regular").c_str(), "w");
        std::fclose(f);
    }

    for (const std::string& path : {dir.file("missing.sock"), stale, dir.file("directory"),
                                    dir.file("regular"), std::string()}) {
        Failure failure = failureOf([&] {
            testing::clientOf(path).reply(testing::getting<ControlAPI::ControlOKResponse>("/x"));
        });
        EXPECT_EQ(failure.message, notRunning(path)) << path;
        EXPECT_EQ(failure.exitCode, 2) << path;
    }
}

TEST(Transport, ALongSocketPathIsReachedWholeNeverCut) {
    TempDir dir;
    const std::string name = "control.sock";
    std::string directory = dir.path() + "/";
    directory += std::string(150 - directory.size() - 1 - name.size(), 'd');
    std::filesystem::create_directories(directory);
    std::string path = directory + "/" + name;
    ASSERT_EQ(path.size(), 150u);

    FakeApp app(path);
    app.on("GET", "/control/status").reply(200, R"({"ok":true})");
    EXPECT_TRUE(testing::clientOf(path)
                    .reply(testing::getting<ControlAPI::ControlOKResponse>("/control/status"))
                    .record.ok);

    Failure missing = failureOf([&] {
        testing::clientOf(directory + "/other.sock")
            .reply(testing::getting<ControlAPI::ControlOKResponse>("/x"));
    });
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.message, notRunning(directory + "/other.sock"));
}

TEST(Transport, FailuresOfTheExchange) {
    FakeApp app;
    app.on("GET", "/silent").silent();
    app.on("GET", "/close").close();
    app.on("GET", "/partial").raw("HTTP/1.1 200 OK\r\nContent-Type: application/json");
    app.on("GET", "/reset").reset();
    app.on("POST", "/upload").closeBeforeBody();
    // Only the silent app may end in a time-out; the others end as the app ends them.
    const ControlClient patient = testing::clientOf(app.socketPath(), testing::kUnreachedTimeout);

    struct Row {
        const char* name;
        std::function<void()> work;
        std::string message;
    } rows[] = {
        {"silence past the time-out",
         [&] { testing::clientOf(app.socketPath(), 1).httpResult("GET", "/silent", std::nullopt); },
         "Timed out after 1s waiting for the app to respond"},
        {"close before any byte", [&] { patient.httpResult("GET", "/close", std::nullopt); },
         "Kestrova closed the connection before it answered"},
        {"close after a partial header",
         [&] { patient.httpResult("GET", "/partial", std::nullopt); },
         "Malformed response from app"},
        {"peer closes while a large upload is written",
         [&] {
             std::string big(8u << 20, 'a');
             patient.httpResult("POST", "/upload", big, "application/octet-stream");
         },
         "Failed to send request"},
    };
    for (const auto& row : rows) {
        Failure failure = failureOf(row.work);
        EXPECT_EQ(failure.message, row.message) << row.name;
        EXPECT_EQ(failure.exitCode, 1) << row.name;
    }
    Failure reset = failureOf([&] { patient.httpResult("GET", "/reset", std::nullopt); });
    EXPECT_EQ(reset.exitCode, 1);
    EXPECT_TRUE(reset.message == "Kestrova closed the connection before it answered" ||
                reset.message.rfind("Read failed: ", 0) == 0)
        << reset.message;
}

}  // namespace
}  // namespace kestrova

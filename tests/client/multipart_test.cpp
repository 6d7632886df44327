#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>

#include "client/multipart.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TempDir;

const std::regex kBoundary(
    "----kestrova-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");

// The boundary the request announced; checks that it has the expected form.
std::string announcedBoundary(const testing::RecordedRequest& request) {
    const std::string prefix = "multipart/form-data; boundary=";
    std::string type = request.header("Content-Type").value_or("");
    EXPECT_EQ(type.rfind(prefix, 0), 0u) << type;
    std::string boundary = type.substr(std::min(type.size(), prefix.size()));
    EXPECT_TRUE(std::regex_match(boundary, kBoundary)) << boundary;
    return boundary;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const ClientError& error) {
        return error.message;
    }
    return "(no failure)";
}

TEST(Multipart, BodyIsExactlyTheFormWithAZeroByteFile) {
    FakeApp app;
    app.on("POST", "/v1/audio/transcriptions").reply(200, "ok");
    ControlClient client(app.socketPath(), 15);
    HTTPResult result = postMultipart(client, "/v1/audio/transcriptions",
                                      {{"response_format", "text"}, {"language", "en"}},
                                      MultipartFile{"talk.m4a", "", nullptr});
    EXPECT_EQ(result.statusCode, 200);
    EXPECT_EQ(result.body, "ok");
    ASSERT_EQ(app.requests().size(), 1u);
    const auto request = app.requests()[0];
    std::string boundary = announcedBoundary(request);
    EXPECT_EQ(request.body,
              replaced("--B\r\n"
                       "Content-Disposition: form-data; name=\"response_format\"\r\n"
                       "\r\n"
                       "text\r\n"
                       "--B\r\n"
                       "Content-Disposition: form-data; name=\"language\"\r\n"
                       "\r\n"
                       "en\r\n"
                       "--B\r\n"
                       "Content-Disposition: form-data; name=\"file\"; filename=\"talk.m4a\"\r\n"
                       "Content-Type: application/octet-stream\r\n"
                       "\r\n"
                       "\r\n"
                       "--B--\r\n",
                       "B", boundary));
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
}

TEST(Multipart, FileNamesGoOutAsUTF8WithQuotesAndLineBreaksEscaped) {
    struct Row {
        std::string name, parameter;
    } rows[] = {
        {"Grüße – 会議.wav", "Grüße – 会議.wav"},
        {"a\"b.wav", "a%22b.wav"},
        {"x.wav\"\r\nContent-Type: text/html\r\n\r\n--",
         "x.wav%22%0D%0AContent-Type: text/html%0D%0A%0D%0A--"},
        {"100%.wav", "100%.wav"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(formFilename(row.name), row.parameter) << row.name;
        std::string head = multipartHead("B", {}, row.name);
        // With no fields the body starts with the file part.
        EXPECT_EQ(head, "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                            row.parameter + "\"\r\nContent-Type: application/octet-stream\r\n\r\n")
            << row.name;
    }
}

TEST(Multipart, EachUploadHasAFreshBoundaryAndErrorsComeBackAsResults) {
    FakeApp app;
    app.on("POST", "/up").reply(500, "broken");
    ControlClient client(app.socketPath(), 15);
    MultipartFile file{"a.wav", "RIFF", nullptr};
    HTTPResult first = postMultipart(client, "/up", {}, file);
    HTTPResult second = postMultipart(client, "/up", {}, file);
    EXPECT_EQ(first.statusCode, 500);
    EXPECT_EQ(first.body, "broken");
    ASSERT_EQ(app.requests().size(), 2u);
    std::string a = announcedBoundary(app.requests()[0]);
    std::string b = announcedBoundary(app.requests()[1]);
    EXPECT_NE(a, b);
    for (const auto& request : app.requests()) {
        std::string boundary = announcedBoundary(request);
        EXPECT_EQ(request.body.rfind("--" + boundary + "\r\n", 0), 0u);
        EXPECT_TRUE(request.body.ends_with("\r\nRIFF\r\n--" + boundary + "--\r\n"));
    }
    EXPECT_NE(randomUUID(), randomUUID());
}

TEST(Multipart, AFileOnDiskIsSentWholeAndUnchanged) {
    TempDir dir;
    std::string content(700 * 1024, '\0');
    std::mt19937 bytes(7);
    for (char& c : content) c = static_cast<char>(bytes());
    writeFile(dir.file("big.wav"), content);

    FakeApp app;
    app.on("POST", "/up").reply(200, "ok");
    MultipartFile file = openUploadFile(dir.file("big.wav"), "big.wav", "big.wav");
    ASSERT_TRUE(file.disk);
    EXPECT_EQ(file.size(), content.size());
    postMultipart(ControlClient(app.socketPath(), 15), "/up", {{"response_format", "json"}}, file);
    ASSERT_EQ(app.requests().size(), 1u);
    const auto request = app.requests()[0];
    std::string boundary = announcedBoundary(request);
    EXPECT_EQ(request.body, multipartHead(boundary, {{"response_format", "json"}}, "big.wav") +
                                content + multipartTail(boundary));
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
}

TEST(Multipart, AFileThatChangesSizeWhileSentFails) {
    TempDir dir;
    FakeApp app;
    app.on("POST", "/up").reply(200, "ok");
    ControlClient client(app.socketPath(), 15);
    for (std::size_t size : {std::size_t{100}, std::size_t{300 * 1024}}) {
        writeFile(dir.file("a.wav"), std::string(size, 'a'));
        MultipartFile shrunk = openUploadFile(dir.file("a.wav"), "a.wav", "~/a.wav");
        writeFile(dir.file("a.wav"), std::string(size / 2, 'a'));
        EXPECT_EQ(failureOf([&] { postMultipart(client, "/up", {}, shrunk); }),
                  "Could not read ~/a.wav");

        writeFile(dir.file("b.wav"), std::string(size, 'b'));
        MultipartFile grown = openUploadFile(dir.file("b.wav"), "b.wav", "b.wav");
        std::ofstream(dir.file("b.wav"), std::ios::app) << "more";
        EXPECT_EQ(failureOf([&] { postMultipart(client, "/up", {}, grown); }),
                  "Could not read b.wav");
    }
}

TEST(Multipart, OpeningNamesTheFileAsShown) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    writeFile(dir.file("plain"), "x");
    EXPECT_EQ(failureOf([&] { openUploadFile(dir.file("none.wav"), "none.wav", "~/none.wav"); }),
              "No such file: ~/none.wav");
    EXPECT_EQ(failureOf([&] { openUploadFile(dir.file("plain/x.wav"), "x.wav", "plain/x.wav"); }),
              "No such file: plain/x.wav");
    EXPECT_EQ(failureOf([&] { openUploadFile(dir.file("folder"), "folder", "folder"); }),
              "Could not read folder");
    // What is not a regular file is read whole at once.
    MultipartFile device = openUploadFile("/dev/null", "null", "/dev/null");
    EXPECT_FALSE(device.disk);
    EXPECT_EQ(device.size(), 0u);
}

}  // namespace
}  // namespace kestrova

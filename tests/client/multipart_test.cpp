#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>

#include "client/multipart.h"
#include "platform/file_system.h"
#include "support/fake_app.h"
#include "support/fake_watcher.h"
#include "support/fed_pipe.h"
#include "support/temp_dir.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

// The uploads open files and make spools through the file system as it is, and nothing asks
// them to stop.
SystemFileSystem files;
testing::TestStops stops;

using testing::FakeApp;
using testing::FedPipe;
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
    const ControlClient client = testing::clientOf(app.socketPath(), 15);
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
    const ControlClient client = testing::clientOf(app.socketPath(), 15);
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
    MultipartFile file =
        openUploadFile(files, stops, dir.file("big.wav"), "big.wav", "big.wav", dir.path());
    ASSERT_TRUE(file.disk);
    EXPECT_EQ(file.size(), content.size());
    postMultipart(testing::clientOf(app.socketPath(), 15), "/up", {{"response_format", "json"}},
                  file);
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
    const ControlClient client = testing::clientOf(app.socketPath(), 15);
    for (std::size_t size : {std::size_t{100}, std::size_t{300 * 1024}}) {
        writeFile(dir.file("a.wav"), std::string(size, 'a'));
        MultipartFile shrunk =
            openUploadFile(files, stops, dir.file("a.wav"), "a.wav", "~/a.wav", dir.path());
        writeFile(dir.file("a.wav"), std::string(size / 2, 'a'));
        EXPECT_EQ(failureOf([&] { postMultipart(client, "/up", {}, shrunk); }),
                  "Could not read ~/a.wav");

        writeFile(dir.file("b.wav"), std::string(size, 'b'));
        MultipartFile grown =
            openUploadFile(files, stops, dir.file("b.wav"), "b.wav", "b.wav", dir.path());
        std::ofstream(dir.file("b.wav"), std::ios::app) << "more";
        EXPECT_EQ(failureOf([&] { postMultipart(client, "/up", {}, grown); }),
                  "Could not read b.wav");
    }
}

TEST(Multipart, OpeningNamesTheFileAsShown) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("folder"));
    writeFile(dir.file("plain"), "x");
    EXPECT_EQ(failureOf([&] {
                  openUploadFile(files, stops, dir.file("none.wav"), "none.wav", "~/none.wav",
                                 dir.path());
              }),
              "No such file: ~/none.wav");
    EXPECT_EQ(failureOf([&] {
                  openUploadFile(files, stops, dir.file("plain/x.wav"), "x.wav", "plain/x.wav",
                                 dir.path());
              }),
              "No such file: plain/x.wav");
    EXPECT_EQ(failureOf([&] {
                  openUploadFile(files, stops, dir.file("folder"), "folder", "folder", dir.path());
              }),
              "Could not read folder");
    // What is not a regular file is read now, as a pipe on standard input is.
    MultipartFile device =
        openUploadFile(files, stops, "/dev/null", "null", "/dev/null", dir.path());
    EXPECT_FALSE(device.disk);
    EXPECT_EQ(device.size(), 0u);
}

// What an upload sends as the file's bytes.
std::string sentContent(const MultipartFile& file) {
    FakeApp app;
    app.on("POST", "/up").reply(200, "ok");
    postMultipart(testing::clientOf(app.socketPath(), 15), "/up", {}, file);
    const auto request = app.requests().at(0);
    const std::string boundary = announcedBoundary(request);
    const std::string head = multipartHead(boundary, {}, file.filename);
    const std::string tail = multipartTail(boundary);
    EXPECT_EQ(request.body.rfind(head, 0), 0u);
    if (request.body.size() < head.size() + tail.size()) return "(no form)";
    return request.body.substr(head.size(), request.body.size() - head.size() - tail.size());
}

std::string randomBytes(std::size_t size) {
    std::string content(size, '\0');
    std::mt19937 bytes(11);
    for (char& c : content) c = static_cast<char>(bytes());
    return content;
}

TEST(StandardInput, ARegularFileIsSentFromItsOffsetWithoutBeingRead) {
    TempDir dir;
    const std::string content = randomBytes(300 * 1024);
    writeFile(dir.file("in.wav"), "skip" + content);
    int fd = ::open(dir.file("in.wav").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 4, SEEK_SET), 4);
    MultipartFile file = openUploadInput(files, stops, fd, "in.wav", dir.path());
    ASSERT_TRUE(file.disk);
    EXPECT_TRUE(file.data.empty());
    EXPECT_EQ(file.size(), content.size());
    EXPECT_EQ(sentContent(file), content);
    ::close(fd);
}

TEST(StandardInput, APipeStaysInMemoryUpToTheLimitAndIsSpooledPastIt) {
    TempDir dir;
    struct Row {
        std::size_t size, limit;
        bool spooled;
    } rows[] = {{0, 1024, false},
                {1000, 1024, false},
                {1024, 1024, false},
                {1025, 1024, true},
                {700 * 1024, 1024, true}};
    for (const auto& row : rows) {
        const std::string content = randomBytes(row.size);
        FedPipe pipe(content);
        MultipartFile file =
            openUploadInput(files, stops, pipe.fd(), "a.wav", dir.path(), row.limit);
        EXPECT_EQ(static_cast<bool>(file.disk), row.spooled) << row.size;
        EXPECT_EQ(file.size(), row.size);
        EXPECT_EQ(sentContent(file), content) << row.size;
        if (row.spooled) {
            EXPECT_TRUE(file.data.empty()) << "nothing is held twice";
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the spool has no name";
    }
}

TEST(StandardInput, TheSpoolIsPrivateToItsOwner) {
    // The spool has no name once it is made, so its mode is read through its descriptor.
    TempDir dir;
    FedPipe pipe(randomBytes(5000));
    ::umask(0);  // a permissive umask must not widen it
    MultipartFile file = openUploadInput(files, stops, pipe.fd(), "a.wav", dir.path(), 100);
    ::umask(022);
    ASSERT_TRUE(file.disk);
    struct stat info {};
    ASSERT_EQ(::fstat(file.disk->descriptor(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, mode_t{0600});
    EXPECT_EQ(info.st_nlink, 0u);
}

TEST(StandardInput, ASpoolThatCannotBeMadeFailsWithTheReason) {
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    struct Row {
        std::string directory;
        const char* reason;
    } rows[] = {{dir.file("missing"), "No such file or directory"},
                {dir.file("plain"), "Not a directory"}};
    for (const auto& row : rows) {
        FedPipe pipe(randomBytes(5000));
        EXPECT_EQ(failureOf([&] {
                      openUploadInput(files, stops, pipe.fd(), "a.wav", row.directory, 100);
                  }),
                  std::string("Could not spool standard input: ") + row.reason);
    }
    // Within the limit nothing is spooled, so the directory does not matter.
    FedPipe small("abc");
    EXPECT_EQ(openUploadInput(files, stops, small.fd(), "a.wav", dir.file("missing"), 100).data,
              "abc");
}

// A named pipe (`transcribe <(...)`) is a pipe like standard input: past the limit it goes
// to the spool, not into memory.
TEST(StandardInput, ANamedPipeIsSpooledAsStandardInputIs) {
    TempDir dir;
    const std::string content = randomBytes(5000);
    FedPipe pipe(content);
    const std::string path = "/dev/fd/" + std::to_string(pipe.fd());
    MultipartFile file =
        openUploadFile(files, stops, path, "talk.wav", "talk.wav", dir.path(), 100);
    ASSERT_TRUE(file.disk);
    EXPECT_TRUE(file.data.empty());
    EXPECT_EQ(sentContent(file), content);
}

// A spool leaves its disk a reserve: one that would eat into it stops before it does,
// naming the limit and where it is.
TEST(StandardInput, ASpoolStopsShortOfTheDisksReserve) {
    TempDir dir;
    double seconds = 0;
    testing::TestFileSystem scripted(seconds, stops);
    const std::string stopped = "Stopped spooling standard input: the disk under TMPDIR (" +
                                dir.path() + ") would have less than 1 GiB free";
    struct Row {
        std::uint64_t free;
        bool taken;
    } rows[] = {
        {kSpoolReserve + 5000, true},
        {kSpoolReserve + 4999, false},
        {kSpoolReserve, false},
        {1000, false},
    };
    for (const auto& row : rows) {
        scripted.freeSpace = row.free;
        const std::string content = randomBytes(5000);
        FedPipe pipe(content);
        if (row.taken) {
            MultipartFile file =
                openUploadInput(scripted, stops, pipe.fd(), "a.wav", dir.path(), 100);
            EXPECT_EQ(sentContent(file), content) << row.free;
        } else {
            EXPECT_EQ(failureOf([&] {
                          openUploadInput(scripted, stops, pipe.fd(), "a.wav", dir.path(), 100);
                      }),
                      stopped)
                << row.free;
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

// A stop asked for (a signal, a cancelled call) ends a spool as it goes: an input without
// end cannot hold the run.
TEST(StandardInput, AStopAskedForEndsTheSpool) {
    // Asked for once the spool has begun.
    class StopWhileSpooling final : public StopRequests {
    public:
        int keep() override { return -1; }
        int requested() const override { return ++looks > 2 ? SIGTERM : 0; }
        void setStopNote(const std::string&) override {}
        mutable int looks = 0;
    };
    TempDir dir;
    FedPipe pipe(randomBytes(5000));
    for (const std::string& path :
         {"/dev/fd/" + std::to_string(pipe.fd()), std::string("/dev/zero")}) {
        StopWhileSpooling later;
        try {
            openUploadFile(files, later, path, "talk.wav", "talk.wav", dir.path(), 100);
            ADD_FAILURE() << path << " was taken whole";
        } catch (const StoppedBySignal& stopped) {
            EXPECT_EQ(stopped.signal, SIGTERM) << path;
        }
        EXPECT_GT(later.looks, 2) << path;
    }
}

// A read that fails is not the end of the input: nothing is sent as if it were all.
TEST(StandardInput, AReadThatFailsIsNoEnd) {
    TempDir dir;
    const int directory = ::open(dir.path().c_str(), O_RDONLY);
    ASSERT_GE(directory, 0);
    EXPECT_EQ(failureOf([&] { openUploadInput(files, stops, directory, "a.wav", dir.path()); }),
              "Could not read standard input: Is a directory");
    ::close(directory);
}

}  // namespace
}  // namespace kestrova

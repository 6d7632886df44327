#include <gtest/gtest.h>

#include <array>

#include "commands/models/list.h"
#include "commands/models/models.h"
#include "support/test_context.h"

namespace kestrova::Models {
namespace {

using ControlAPI::ControlModel;
using testing::FakeApp;
using testing::TestContext;

// Speech and AI models with most of the state words, an entry of another role, and two
// installs in progress.
constexpr const char* kModels = R"({
  "models": [
    {"backend": "fluidaudio", "role": "stt", "id": "parakeet-tdt-0.6b-v3",
     "display_name": "Parakeet", "size": "640 MB", "downloaded": true, "loaded": true,
     "selected": true, "install_state": "verified", "update_available": false,
     "source": "catalog"},
    {"backend": "whisperkit", "role": "stt", "id": "whisper-small", "display_name": "Small",
     "size": "487 MB", "downloaded": false, "loaded": false, "selected": false,
     "install_state": "unverified", "source": "catalog", "is_new": true},
    {"backend": "apple", "role": "stt", "id": "apple-speech", "display_name": "Apple Speech",
     "downloaded": true, "loaded": false, "selected": false},
    {"backend": "embedder", "role": "embedding", "id": "e5-small", "display_name": "E5",
     "downloaded": true, "loaded": false, "selected": false},
    {"backend": "cactus", "role": "chat", "id": "gemma-3-1b", "display_name": "Gemma",
     "size": "806 MB", "downloaded": true, "loaded": false, "selected": false,
     "install_state": "damaged", "update_available": true, "source": "installed",
     "withdrawn_reason": "superseded"}
  ],
  "downloading": [
    {"model_id": "whisper-small", "fraction": 0.999, "status": "486 MB of 487 MB"},
    {"model_id": "qwen3-4b", "fraction": 0.25, "status": "25%", "phase": "downloading"}
  ]
})";

ControlModel model(std::string backend, bool downloaded) {
    ControlModel m;
    m.backend = std::move(backend);
    m.role = "stt";
    m.id = "m";
    m.displayName = "M";
    m.downloaded = downloaded;
    return m;
}

TEST(StateWords, FollowTheModelsState) {
    struct Row {
        const char* name;
        std::function<void(ControlModel&)> change;
        std::vector<std::string> words;
    } rows[] = {
        {"downloaded", [](ControlModel&) {}, {"downloaded"}},
        {"apple hides downloaded", [](ControlModel& m) { m.backend = "apple"; }, {}},
        {"cactus hides downloaded", [](ControlModel& m) { m.backend = "cactus"; }, {}},
        {"Apple is compared exactly", [](ControlModel& m) { m.backend = "Apple"; }, {"downloaded"}},
        {"everything in order",
         [](ControlModel& m) {
             m.loaded = m.selected = true;
             m.installState = "damaged";
             m.updateAvailable = true;
             m.source = "catalog";
             m.isNew = true;
             m.withdrawnReason = "";
         },
         {"downloaded", "loaded", "selected", "damaged", "update available", "new from catalog",
          "withdrawn"}},
        {"unverified and downloaded",
         [](ControlModel& m) { m.installState = "unverified"; },
         {"downloaded", "unverified (allowed)"}},
        {"unverified, not downloaded",
         [](ControlModel& m) {
             m.downloaded = false;
             m.installState = "unverified";
         },
         {"unverified (not allowed)"}},
        {"other install states say nothing",
         [](ControlModel& m) { m.installState = "verified"; },
         {"downloaded"}},
        {"update false", [](ControlModel& m) { m.updateAvailable = false; }, {"downloaded"}},
        {"catalog without is_new",
         [](ControlModel& m) { m.source = "catalog"; },
         {"downloaded", "from catalog"}},
        {"catalog, not new",
         [](ControlModel& m) {
             m.source = "catalog";
             m.isNew = false;
         },
         {"downloaded", "from catalog"}},
        {"installed only",
         [](ControlModel& m) { m.source = "installed"; },
         {"downloaded", "no longer listed"}},
        {"withdrawn without a source",
         [](ControlModel& m) {
             m.downloaded = false;
             m.withdrawnReason = "legal";
         },
         {"withdrawn"}},
        {"unknown source", [](ControlModel& m) { m.source = "Catalog"; }, {"downloaded"}},
    };
    for (const auto& row : rows) {
        ControlModel m = model("mlx", true);
        row.change(m);
        EXPECT_EQ(stateWords(m), row.words) << row.name;
    }
}

// The table's columns line up in terminal cells: a column is its widest cell or header
// plus 2, and a cell of user-perceived characters fills as many cells as it shows.
TEST(ListSection, ColumnsWidenToTheirWidestCellInTerminalCells) {
    auto table = [](std::vector<std::array<std::string, 3>> rows) {
        std::vector<ControlModel> list;
        for (const auto& [id, backend, size] : rows) {
            ControlModel m = model(backend, false);
            m.id = id;
            if (!size.empty()) m.size = size;
            list.push_back(m);
        }
        Section section;
        for (const ControlModel& m : list) section.add(m);
        TestContext t;
        section.print(t.context, "T");
        return t.io.stdout_;
    };
    EXPECT_EQ(table({}), "");
    EXPECT_EQ(table({{"a", "b", ""}, {"abcd", "b", "1 GB"}}),
              "T\n"
              "  MODEL  BACKEND  SIZE  STATE\n"
              "  a      b              -\n"
              "  abcd   b        1 GB  -\n");
    EXPECT_EQ(table({{std::string(30, 'x'), "b", ""}}),
              "T\n"
              "  MODEL                           BACKEND  SIZE  STATE\n"
              "  xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx  b              -\n");
    // Six CJK characters fill twelve cells; "e" with a combining accent, or a flag of two
    // regional indicators, fills one; an accent added by a combining mark fills none.
    EXPECT_EQ(table({{"\u65E5\u672C\u8A9E\u30E2\u30C7\u30EB", "m\u0301lx",
                      "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
                     {"a", "b", "\U0001F1E9\U0001F1EA"}}),
              "T\n"
              "  MODEL         BACKEND  SIZE    STATE\n"
              "  \u65E5\u672C\u8A9E\u30E2\u30C7\u30EB  m\u0301lx      "
              "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301  -\n"
              "  a             b        \U0001F1E9\U0001F1EA       -\n");
}

TEST(ProgressPercentage, TruncatesAndStaysSaneOutsideTheRange) {
    struct Row {
        double fraction;
        std::int64_t percent;
    } rows[] = {{0, 0},      {0.999, 99}, {1, 100},        {0.5209, 52},   {1.5, 150},
                {-0.5, -50}, {NAN, 0},    {INFINITY, 100}, {-INFINITY, 0}, {1e300, 100}};
    for (const auto& row : rows)
        EXPECT_EQ(progressPercentage(row.fraction), row.percent) << row.fraction;
}

TEST(ListCommand, PrintsBothSectionsAndTheInstalls) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    TestContext t;
    auto result = t.run({"models"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(
        result.out,
        "Speech models\n"
        "  MODEL                 BACKEND     SIZE    STATE\n"
        "  parakeet-tdt-0.6b-v3  fluidaudio  640 MB  downloaded, loaded, selected, from catalog\n"
        "  whisper-small         whisperkit  487 MB  unverified (not allowed), new from catalog\n"
        "  apple-speech          apple               -\n"
        "\n"
        "AI models\n"
        "  MODEL       BACKEND  SIZE    STATE\n"
        "  gemma-3-1b  cactus   806 MB  damaged, update available, no longer listed, withdrawn\n"
        "\n"
        "downloading whisper-small \u2014 99% 486 MB of 487 MB\n"
        "\n"
        "downloading qwen3-4b \u2014 25% 25%\n");
    EXPECT_EQ(result.err, "");
    ASSERT_EQ(app.requests().size(), 1u);
    EXPECT_EQ(app.requests()[0].raw,
              "GET /control/models HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST(ListCommand, DownloadedFilterAndMissingSections) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, kModels);
    TestContext t;
    // The default subcommand takes the flag too; installs are listed whatever the filter.
    auto downloaded = t.run({"models", "--downloaded"}, app);
    EXPECT_EQ(downloaded.status, 0) << downloaded.err;
    EXPECT_EQ(
        downloaded.out.substr(0, downloaded.out.find("\n\nAI models")),
        "Speech models\n"
        "  MODEL                 BACKEND     SIZE    STATE\n"
        "  parakeet-tdt-0.6b-v3  fluidaudio  640 MB  downloaded, loaded, selected, from catalog\n"
        "  apple-speech          apple               -");
    EXPECT_NE(downloaded.out.find("downloading whisper-small"), std::string::npos);

    FakeApp aiOnly;
    aiOnly.on("GET", "/control/models").reply(200, R"({"models":[
            {"backend":"mlx","role":"stt","id":"s","display_name":"S","downloaded":false,"loaded":false,"selected":false},
            {"backend":"mlx","role":"chat","id":"ab","display_name":"AB","downloaded":true,"loaded":false,"selected":false}],
          "downloading":[]})");
    auto ai = t.run({"models", "list", "--downloaded"}, aiOnly);
    EXPECT_EQ(ai.out,
              "\n"
              "AI models\n"
              "  MODEL  BACKEND  SIZE  STATE\n"
              "  ab     mlx            downloaded\n");

    FakeApp empty;
    empty.on("GET", "/control/models").reply(200, R"({"models":[],"downloading":[]})");
    auto nothing = t.run({"models"}, empty);
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.out, "");
}

TEST(ListCommand, JsonReencodesTheWholeReplyEvenWithTheFilter) {
    FakeApp app;
    app.on("GET", "/control/models").reply(200, R"({"models":[
            {"backend":"x","role":"embedding","id":"e","display_name":"E","downloaded":false,
             "loaded":false,"selected":false,"update_available":null,"future":1}],
          "downloading":[{"model_id":"e","fraction":0.5,"status":"half"}]})");
    TestContext t;
    auto result = t.run({"models", "--json", "--downloaded"}, app);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "{\n"
              "  \"downloading\" : [\n"
              "    {\n"
              "      \"fraction\" : 0.5,\n"
              "      \"model_id\" : \"e\",\n"
              "      \"status\" : \"half\"\n"
              "    }\n"
              "  ],\n"
              "  \"models\" : [\n"
              "    {\n"
              "      \"backend\" : \"x\",\n"
              "      \"display_name\" : \"E\",\n"
              "      \"downloaded\" : false,\n"
              "      \"id\" : \"e\",\n"
              "      \"loaded\" : false,\n"
              "      \"role\" : \"embedding\",\n"
              "      \"selected\" : false\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(ListCommand, FailuresPrintNothingOnStandardOutput) {
    struct Row {
        const char* name;
        int status;
        std::string body;
        int exit;
        std::string err;
    } rows[] = {
        {"no downloading key", 200, R"({"models":[]})", 1,
         "error: Could not decode the app's response\n"},
        {"error status", 500, R"({"error":{"message":"Model store is locked"}})", 1,
         "error: Model store is locked\n"},
        {"forbidden", 403, R"({"error":{"message":"Not allowed"}})", 3, "error: Not allowed\n"},
    };
    for (const auto& row : rows) {
        FakeApp app;
        app.on("GET", "/control/models").reply(row.status, row.body);
        TestContext t;
        auto result = t.run({"models"}, app);
        EXPECT_EQ(result.status, row.exit) << row.name;
        EXPECT_EQ(result.out, "") << row.name;
        EXPECT_EQ(result.err, row.err) << row.name;
    }
    TestContext t;
    auto notRunning = t.run({"models", "--socket", t.root.file("none.sock")});
    EXPECT_EQ(notRunning.status, 2);
    EXPECT_EQ(notRunning.out, "");
}

}  // namespace
}  // namespace kestrova::Models

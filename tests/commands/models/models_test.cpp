#include <gtest/gtest.h>

#include <cmath>

#include "cli/cli_error.h"
#include "commands/models/install_wait.h"
#include "commands/models/models.h"
#include "text/unicode.h"

namespace kestrova::Models {
namespace {

using ControlAPI::ControlModel;

std::string bar(int filled) {
    std::string out;
    for (int i = 0; i < 24; ++i) out += i < filled ? "\u2588" : "\u2591";
    return out;
}

TEST(ProgressLine, RoundsHalvesAwayAndDropsABarePercentage) {
    struct Row {
        double fraction;
        const char* status;
        std::string line;
    } rows[] = {
        {0.5, "200 MB of 400 MB", bar(12) + "  50%  200 MB of 400 MB"},
        {0.52, "x", bar(12) + "  52%  x"},
        {0.5208, "x", bar(12) + "  52%  x"},
        {0.5209, "x", bar(13) + "  52%  x"},
        {0.0625, "x", bar(2) + "   6%  x"},  // 1.5 cells round up
        {1.0, "done", bar(24) + " 100%  done"},
        {0.25, "25%", bar(6) + "  25%  "},
        {0.25, "25% of 4 GB", bar(6) + "  25%  25% of 4 GB"},
        {0.25, "%", bar(6) + "  25%  %"},
        {0, "", bar(0) + "   0%  "},
        // Values without a defined bar still give a line of the same shape.
        {1.5, "x", bar(24) + " 150%  x"},
        {-0.5, "x", bar(0) + "   0%  x"},
        {NAN, "x", bar(0) + "   0%  x"},
        {INFINITY, "x", bar(24) + " 100%  x"},
        {1e300, "x", bar(24) + " 100%  x"},
    };
    for (const auto& row : rows) {
        ControlAPI::ControlDownloadProgress p{
            "m", row.fraction, row.status, "downloading", std::nullopt, std::nullopt, std::nullopt};
        EXPECT_EQ(progressLine(p, 80), row.line) << row.fraction << " " << row.status;
    }
}

// A bar of `cells` cells, `filled` of them full.
std::string bar(int filled, int cells) {
    std::string out;
    for (int i = 0; i < cells; ++i) out += i < filled ? "\u2588" : "\u2591";
    return out;
}

TEST(ProgressLine, FitsTheTerminalShrinkingTheBarBeforeDroppingAFigure) {
    const std::string pct = "  43%  ";
    struct Row {
        const char* name;
        std::string status;
        std::optional<std::int64_t> done, total;
        std::optional<double> rate;
        std::size_t columns;
        std::string line;
    } rows[] = {
        {"all of it beside 24 cells", "Downloading", 1'200'000'000, 2'800'000'000, 45e6, 200,
         bar(10, 24) + pct + "Downloading  1.2 GB of 2.8 GB, 45 MB/s, 36 s left"},
        // With the last three columns left free, 77 columns: the bar gives up three cells.
        {"at 80 columns the bar gives way", "Downloading", 1'200'000'000, 2'800'000'000, 45e6, 80,
         bar(9, 21) + pct + "Downloading  1.2 GB of 2.8 GB, 45 MB/s, 36 s left"},
        {"after a bare percentage", "43%", 1'200'000'000, 2'800'000'000, 45e6, 60,
         bar(6, 14) + pct + "1.2 GB of 2.8 GB, 45 MB/s, 36 s left"},
        // Ten cells and still too long: the time left goes, whole.
        {"a figure dropped only at ten cells", "Downloading", 1'200'000'000, 2'800'000'000, 45e6,
         60, bar(4, 10) + pct + "Downloading  1.2 GB of 2.8 GB, 45 MB/s"},
        {"no rate, no time left", "Downloading", 1'200'000'000, 2'800'000'000, 0, 200,
         bar(10, 24) + pct + "Downloading  1.2 GB of 2.8 GB"},
        {"no counts without all three", "Downloading", 1'200'000'000, std::nullopt, 45e6, 200,
         bar(10, 24) + pct + "Downloading"},
        {"the status shortened", "Fetching the weights of the model", std::nullopt, std::nullopt,
         std::nullopt, 40, bar(4, 10) + pct + "Fetching the weight\u2026"},
        {"wide characters cut whole",
         "\u65E5\u672C\u8A9E\u306E\u30E2\u30C7\u30EB\u3092\u53D6\u5F97\u3057\u3066\u3044"
         "\u307E\u3059",
         std::nullopt, std::nullopt, std::nullopt, 40,
         bar(4, 10) + pct + "\u65E5\u672C\u8A9E\u306E\u30E2\u30C7\u30EB\u3092\u53D6\u2026"},
        {"the app's controls shown and counted", "a\x1b[2Kbcdefghijklmnopqrstuvwxyz\tz",
         std::nullopt, std::nullopt, std::nullopt, 43,
         bar(4, 10) + pct + "a^[[2Kbcdefghijklmnopq\u2026"},
        {"below 40 columns the percentage alone", "Downloading", 1, 2, 3.0, 39, " 43%"},
    };
    for (const auto& row : rows) {
        ControlAPI::ControlDownloadProgress p{"m",      0.43,      row.status, std::nullopt,
                                              row.done, row.total, row.rate};
        const std::string line = progressLine(p, row.columns);
        EXPECT_EQ(line, row.line) << row.name;
        EXPECT_LE(text::displayWidth(line) + 3, row.columns) << row.name;
    }
}

TEST(ProgressLogLine, NamesTheInstallThePercentageAndTheByteCounts) {
    struct Row {
        double fraction;
        std::optional<std::int64_t> done, total;
        const char* line;
    } rows[] = {
        {0.45, 1'200'000'000, 2'800'000'000, "Downloading whisper-medium: 45%, 1.2 GB of 2.8 GB"},
        // The counts need both; the rate is not needed.
        {0.459, 1'260'000'000, std::nullopt, "Downloading whisper-medium: 45%"},
        {-0.5, std::nullopt, std::nullopt, "Downloading whisper-medium: 0%"},
        {1, 2'800'000'000, 2'800'000'000, "Downloading whisper-medium: 100%, 2.8 GB of 2.8 GB"},
    };
    for (const auto& row : rows) {
        ControlAPI::ControlDownloadProgress p{"whisper-medium", row.fraction, "Fetching",
                                              std::nullopt,     row.done,     row.total,
                                              std::nullopt};
        EXPECT_EQ(progressLogLine("Downloading", "whisper-medium", p), row.line) << row.fraction;
    }
}

TEST(TimeLeft, RoundsUpToWholeSecondsThenMinutes) {
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {{0, "0 s"},          {0.2, "1 s"},        {35.5, "36 s"},
                {59.5, "1 min"},     {61, "2 min"},       {3540, "59 min"},
                {3541, "1 h 0 min"}, {7500, "2 h 5 min"}, {-3, "0 s"}};
    for (const auto& row : rows) EXPECT_EQ(timeLeft(row.seconds), row.text) << row.seconds;
}

ControlModel model(std::string id, std::string displayName) {
    ControlModel m;
    m.backend = "mlx";
    m.role = "stt";
    m.id = std::move(id);
    m.displayName = std::move(displayName);
    return m;
}

const std::vector<ControlModel> kModels = {
    model("whisper-large-v3", "Whisper Large v3"),
    model("whisper-large-v3-turbo", "Whisper Large v3 Turbo"),
    model("parakeet-tdt-0.6b-v3", "Parakeet TDT 0.6B"),
    model("qwen3-4b", "Qwen3 4B Instruct"),
    model("ÜBER-model", "Straße Ökonomie"),
};

TEST(Resolve, PicksOneModel) {
    struct Row {
        const char* query;
        const char* id;
    } rows[] = {
        {"whisper-large-v3", "whisper-large-v3"},  // exact beats the substring of another id
        {"turbo", "whisper-large-v3-turbo"},
        {"PARAKEET", "parakeet-tdt-0.6b-v3"},  // case ignored in the substring pass
        {"instruct", "qwen3-4b"},              // display name only
        {"über", "ÜBER-model"},                // full Unicode lower-casing
        {"ökonomie", "ÜBER-model"},
    };
    for (const auto& row : rows) EXPECT_EQ(resolve(row.query, kModels).id, row.id) << row.query;
}

TEST(Resolve, FailsWithTheQueryAsTyped) {
    struct Row {
        const char* query;
        const char* message;
    } rows[] = {
        {"Gemma", "Unknown model 'Gemma'. Run `kestrova models` for the list."},
        {"", "Unknown model ''. Run `kestrova models` for the list."},
        {"Whisper",
         "'Whisper' matches several models:\n  whisper-large-v3\n  whisper-large-v3-turbo"},
        {"v3",
         "'v3' matches several models:\n  whisper-large-v3\n  whisper-large-v3-turbo\n  "
         "parakeet-tdt-0.6b-v3"},
    };
    for (const auto& row : rows) {
        try {
            resolve(row.query, kModels);
            ADD_FAILURE() << row.query << " resolved";
        } catch (const CLIError& error) {
            EXPECT_EQ(error.message, row.message) << row.query;
            EXPECT_EQ(error.exitCode, 1);
        }
    }
}

}  // namespace
}  // namespace kestrova::Models

#include <gtest/gtest.h>

#include <cmath>

#include "cli/cli_error.h"
#include "commands/models/models.h"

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
        ControlAPI::ControlDownloadProgress p{"m", row.fraction, row.status, "downloading", 1,
                                              2,   3.0};
        EXPECT_EQ(progressLine(p), row.line) << row.fraction << " " << row.status;
    }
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

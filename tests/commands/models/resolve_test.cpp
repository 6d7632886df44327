#include <gtest/gtest.h>

#include "cli/cli_error.h"
#include "commands/models/resolve.h"

namespace kestrova::Models {
namespace {

using ControlAPI::ControlModel;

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

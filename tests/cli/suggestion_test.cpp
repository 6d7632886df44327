/*
 * Pins down when a mistyped subcommand or option earns a suggestion, and which candidate it is.
 * The first test runs typed words against two candidate lists, covering small misspellings,
 * unfinished names and words too short or too far off; the second settles the choice between
 * several close candidates.
 */
#include "cli/suggestion.h"

#include <gtest/gtest.h>

namespace kestrova::cli {
namespace {

TEST(NearestName, SuggestsOnlyWhatIsClose) {
    const std::vector<std::string> subcommands{"status", "transcribe", "models", "server", "help"};
    const std::vector<std::string> options{"--json", "-q", "--quiet", "--socket", "-h", "--help"};
    struct Row {
        const char* typed;
        // A reference, so both lists must be declared before the rows and outlive them.
        const std::vector<std::string>& candidates;
        std::optional<std::string> suggestion;
    } rows[] = {
        {"stauts", subcommands, "status"},  // two letters swapped count as one edit
        {"Status", subcommands, "status"},  // case does not matter
        {"modles", subcommands, "models"},
        {"transcrbe", subcommands, "transcribe"},
        {"sever", subcommands, "server"},
        {"trans", subcommands, "transcribe"},  // the only name it begins
        {"se", subcommands, "server"},
        {"s", subcommands, std::nullopt},  // too short to guess from
        {"xyz", subcommands, std::nullopt},
        {"stop", subcommands, std::nullopt},
        {"--sokcet", options, "--socket"},
        {"--jsn", options, "--json"},
        {"--quite", options, "--quiet"},
        {"--qui", options, "--quiet"},
        {"-x", options, std::nullopt},  // one letter: no guess
        {"--frobnicate", options, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(nearestName(row.typed, row.candidates), row.suggestion) << row.typed;
}

TEST(NearestName, PrefersTheNearestThenTheFirst) {
    // "listen" needs two insertions but "list" a single replacement, so the later candidate wins.
    EXPECT_EQ(nearestName("lisn", {"listen", "list"}), "list");
    // Both are one insertion away; the tie goes to list order, although "stat" begins "state".
    EXPECT_EQ(nearestName("stat", {"start", "state"}), "start");
    EXPECT_EQ(nearestName("st", {"start", "status"}), std::nullopt);  // begins two
}

}  // namespace
}  // namespace kestrova::cli

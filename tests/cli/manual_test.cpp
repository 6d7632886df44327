#include "cli/manual.h"

#include <gtest/gtest.h>

#include "support/sample_tree.h"

namespace kestrova::cli {
namespace {

bool contains(const std::string& page, const std::string& part) {
    return page.find(part) != std::string::npos;
}

TEST(RoffText, EscapesWhatRoffWouldReadAsMarkup) {
    struct Row {
        const char* name;
        std::string text, roff;
    } rows[] = {
        {"plain", "Show the state.", "Show the state."},
        {"backslash", "a\\b", "a\\eb"},
        {"leading dot and quote", ".hidden\n'quoted", "\\&.hidden\n.br\n\\&'quoted"},
        {"paragraphs", "one\n\ntwo", "one\n.PP\ntwo"},
        {"code is bold, its dashes minus signs", "use `--format srt` or `-`",
         "use \\fB\\-\\-format srt\\fR or \\fB\\-\\fR"},
        {"hyphens in prose stay hyphens", "speech-to-text", "speech-to-text"},
        {"an unclosed code span still ends the font", "a `b", "a \\fBb\\fR"},
        {"non-ASCII by code point", "exact \u2014 caf\u00e9", "exact \\[u2014] caf\\[u00E9]"},
        {"invalid UTF-8", "a\xff", "a\\[uFFFD]"},
    };
    for (const auto& row : rows) EXPECT_EQ(roffText(row.text), row.roff) << row.name;
}

TEST(ManualPage, HasASectionPerSubcommandTheExitStatusesAndTheFiles) {
    auto root = testing::sampleTree();
    const std::string page = manualPage(*root, "0.2.0", "2026-12-20");

    EXPECT_EQ(page.rfind(".\\\" Generated", 0), 0u);
    EXPECT_TRUE(
        contains(page, "\n.TH KESTROVA 1 \"2026-12-20\" \"kestrova 0.2.0\" \"User Commands\"\n"));
    EXPECT_TRUE(contains(page, "\n.SH NAME\nkestrova \\- drive the sample app\n"));
    for (const Command* command : completion::allCommands(*root)) {
        if (!command->parent()) continue;
        EXPECT_TRUE(contains(page, "\n.SS \"" + command->path() + "\"\n" + command->abstract()))
            << command->path();
    }

    // A leaf: usage, arguments, options with value names and defaults.
    // Usage words are not hyphenated, and an option is not broken from its value.
    EXPECT_TRUE(contains(page,
                         "\\fBkestrova transcribe\\fR \\%\\fIfile\\fR \\%[\\fB\\-\\-model\\fR\\ "
                         "\\fImodel\\fR] \\%[\\fB\\-\\-format\\fR\\ \\fIformat\\fR]"));
    EXPECT_TRUE(contains(page, ".TP\n\\fIfile\\fR\nAudio file, or \\fB\\-\\fR to read stdin.\n"));
    EXPECT_TRUE(contains(
        page, ".TP\n\\fB\\-\\-format\\fR \\fIformat\\fR\nOutput format. (default: text)\n"));
    EXPECT_TRUE(contains(
        page, ".TP\n\\fB\\-q\\fR, \\fB\\-\\-quiet\\fR\nSuppress progress notes on stderr.\n"));
    EXPECT_TRUE(contains(page,
                         "Reads a file (or \\fB\\-\\fR for stdin) and writes the transcript to "
                         "stdout.\n.PP\nA second paragraph [with brackets] and a 'quote'.\n"));
    EXPECT_TRUE(contains(page, "Model id (exact \\[u2014] not fuzzy-matched)."));
    // A group: its subcommands with the default marked; a list argument.
    EXPECT_TRUE(contains(page, "\\fBkestrova models\\fR \\%[\\fIsubcommand\\fR]\n"));
    EXPECT_TRUE(contains(page, ".TP\n\\fBlist\\fR (default)\nShow every model.\n"));
    EXPECT_TRUE(contains(page, "[\\fItext\\fR\\ ...]"));

    EXPECT_TRUE(contains(page,
                         "\n.PP\nA reply from the app may hold a header of 64 KiB and a body of "
                         "16 MiB, or 256 MiB for the text of \\fBtranscribe\\fR, \\fBclean\\fR "
                         "and \\fBlisten\\fR; past its limit a reply fails at once, with exit "
                         "status 1.\n.SH OPTIONS\n"));
    EXPECT_TRUE(contains(page, "\n.SH \"EXIT STATUS\"\n"));
    for (const char* code : {"0", "1", "2", "3", "64"})
        EXPECT_TRUE(contains(page, ".TP\n.B " + std::string(code) + "\n")) << code;
    EXPECT_TRUE(contains(page, "\n.SH FILES\n"));
    EXPECT_TRUE(contains(page, "~/Library/Application Support/Kestrova/control.sock"));
    EXPECT_TRUE(contains(page, "$XDG_DATA_HOME/Kestrova/control.sock"));
    EXPECT_TRUE(contains(page, "~/.local/share/Kestrova/control.sock"));
}

TEST(ManualPage, TellsTheEnvironmentTheLinksOfEachSystemExamplesAndWhereToLookNext) {
    const std::string page = manualPage(*testing::sampleTree(), "0.2.0", "2026-12-20");
    // The sections in the order of man-pages(7), after the exit statuses.
    std::size_t at = page.find("\n.SH \"EXIT STATUS\"\n");
    for (const char* heading :
         {"\n.SH ENVIRONMENT\n", "\n.SH FILES\n", "\n.SH EXAMPLES\n", "\n.SH \"SEE ALSO\"\n"}) {
        std::size_t next = page.find(heading);
        ASSERT_NE(next, std::string::npos) << heading;
        EXPECT_GT(next, at) << heading;
        at = next;
    }
    for (const char* variable : {"KESTROVA_SOCKET", "XDG_DATA_HOME", "HOME", "COLUMNS"})
        EXPECT_TRUE(contains(page, ".TP\n.B " + std::string(variable) + "\n")) << variable;
    EXPECT_TRUE(contains(page, ".IR /usr/local/bin/kestrova \", \" /opt/homebrew/bin/kestrova\n"));
    EXPECT_TRUE(contains(page, ".IR /usr/local/bin/kestrova \", \" ~/.local/bin/kestrova\n"));
    EXPECT_TRUE(contains(page,
                         ".nf\n\\fBexport KESTROVA_SOCKET=/tmp/kestrova\\-sim.sock\\fR\n"
                         "\\fBkestrova status\\fR\n.fi\n"));
    // How an agent's host is configured: the command that prints what one takes.
    EXPECT_TRUE(contains(page, ".nf\n\\fBkestrova mcp config cursor\\fR\n.fi\n"));
    EXPECT_TRUE(contains(page, ".BR zshcompsys (1)\n"));
}

}  // namespace
}  // namespace kestrova::cli

#include <gtest/gtest.h>

#include "text/byte_count.h"
#include "text/join.h"
#include "text/terminal_safe.h"
#include "text/unicode.h"

namespace kestrova::text {
namespace {

TEST(VisibleControls, ShowsEveryControlAndFormatCharacterButLineFeedTabAndALineEndingCR) {
    struct Row {
        std::string text, shown;
    } rows[] = {
        {"plain \"text\", ^ and caf\xc3\xa9\n\tnext", "plain \"text\", ^ and caf\xc3\xa9\n\tnext"},
        {"\x1b]0;title\x07", "^[]0;title^G"},
        {"\x1b[2J\x1b[H", "^[[2J^[[H"},
        {std::string("nul\0cr\rbs\b", 10), "nul^@cr^Mbs^H"},
        // A CR LF line end stays; a CR anywhere else, even before CR LF, is shown.
        {"1\r\n00:00:01,000\r\r\n", "1\r\n00:00:01,000^M\r\n"},
        {"\x1f\x7f", "^_^?"},
        // C1 controls as the escape sequences they stand for: CSI, OSC, NEL, ST.
        {"\xc2\x9b"
         "31m \xc2\x9d"
         "52;c \xc2\x85 \xc2\x9c",
         "^[[31m ^[]52;c ^[E ^[\\"},
        {"\xc2\x80 \xc2\x9f \xc2\xa0", "^[@ ^[_ \xc2\xa0"},  // U+00A0 is no control
        // A lone byte 0x80 to 0x9F is one to a terminal that reads eight-bit controls.
        {"a\x9b"
         "1m \xe2\x96\x88 \xe2\x9b",
         "a^[[1m \xe2\x96\x88 \xe2^[["},
        {"\xf0\x9f\x98\x80\xff", "\xf0\x9f\x98\x80\xff"},
        // Characters a terminal draws as nothing, or that turn the text after them around,
        // by their code points: the bidirectional overrides, embeddings and isolates...
        {"model \u202Eelgoog", "model <U+202E>elgoog"},
        {"\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069",
         "<U+202A><U+202B><U+202C><U+202D><U+2066><U+2067><U+2068><U+2069>"},
        // ...every other format character, of two, three or four bytes...
        {"a\u00ADb\u061Cc\u200Bd\uFEFFe\U000E0001f",
         "a<U+00AD>b<U+061C>c<U+200B>d<U+FEFF>e<U+E0001>f"},
        // ...and the line and paragraph separators; their neighbours are ordinary text.
        {"one\u2028two\u2029three", "one<U+2028>two<U+2029>three"},
        {"\u2027\u202F\u2030\u2065", "\u2027\u202F\u2030\u2065"},
        // The joiners spell words (Persian "mi-khaham", Hindi "ksha") and emoji (a family).
        {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u0915\u094D\u200D\u0937 "
         "\U0001F468\u200D\U0001F469\u200D\U0001F467",
         "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u0915\u094D\u200D\u0937 "
         "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(visibleControls(row.text), row.shown) << row.text;
        EXPECT_EQ(hasControls(row.text), row.text != row.shown) << row.text;
    }
}

TEST(MemoryByteCount, UsesBinaryMultiplesAndDropsTrailingZeros) {
    struct Row {
        std::uint64_t bytes;
        const char* text;
    } rows[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {512, "512 bytes"},
        {1023, "1023 bytes"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {512ull << 20, "512 MB"},
        {static_cast<std::uint64_t>(1.2 * (1ull << 30)), "1.2 GB"},
        {(1ull << 30) + (1ull << 29), "1.5 GB"},
        {(1ull << 20) - 1, "1 MB"},
        {3ull << 40, "3 TB"},
    };
    for (const auto& row : rows) EXPECT_EQ(memoryByteCount(row.bytes), row.text) << row.bytes;
}

TEST(FileByteCount, UsesDecimalMultiplesWithTheMemoryUnits) {
    struct Row {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1024, "1 KB"},
        {1500, "2 KB"},
        {640'000'000, "640 MB"},
        {1'600'000'000, "1.6 GB"},
        {846'300'000, "846.3 MB"},
        {999'999'999, "1 GB"},
        {4'294'967'296, "4.29 GB"},
        {3'000'000'000'000, "3 TB"},
        {-2'500'000, "-2.5 MB"},
        {INT64_MIN, "-9.22 EB"},
    };
    for (const auto& row : rows) EXPECT_EQ(fileByteCount(row.bytes), row.text) << row.bytes;
}

TEST(Unicode, LowercasesAndTrims) {
    EXPECT_EQ(lowercased("Parakeet ÄÖ İ"), "parakeet äö i\u0307");
    EXPECT_EQ(trimmed(" \t\n hello world\u00A0\u3000\n"), "hello world");
    EXPECT_EQ(trimmed(" \n "), "");
    EXPECT_EQ(paddedRight("\u00E9t\u00E9", 5), "\u00E9t\u00E9  ");
    EXPECT_TRUE(isValidUTF8("caf\u00E9"));
    EXPECT_FALSE(isValidUTF8("caf\xC3"));
    EXPECT_FALSE(isValidUTF8("\xED\xA0\x80"));  // an encoded surrogate
}

TEST(DisplayWidth, CountsTheCellsATerminalGives) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t cells;
    } rows[] = {
        {"ASCII", "large-v3", 8},
        {"ASCII controls take none", "a\tb\x1b\x7f", 2},
        {"empty", "", 0},
        {"CJK takes two cells a character", "\u65E5\u672C\u8A9E", 6},
        {"Hangul syllables", "\uD55C\uAD6D\uC5B4", 6},
        {"full-width Latin", "\uFF21\uFF22", 4},
        {"a combining mark takes none", "Cafe\u0301", 4},
        {"a zero-width space takes none", "a\u200Bb", 2},
        {"an emoji joined by ZWJ is one picture", "\U0001F469\u200D\U0001F4BB", 2},
        {"mixed", "Whisper \u65E5\u672C", 12},
        {"not UTF-8: a cell a byte", "ab\xff", 3},
    };
    for (const auto& row : rows) EXPECT_EQ(displayWidth(row.text), row.cells) << row.name;
    EXPECT_EQ(paddedRight("\u65E5\u672C", 6), "\u65E5\u672C  ");
    EXPECT_EQ(paddedRight("\u65E5\u672C\u8A9E", 4), "\u65E5\u672C\u8A9E");
}

// A name in a JSON line: UTF-8 as it is, each byte outside it as \xHH and a backslash as
// \\, so the bytes can be had back from what was written, whatever they were.
TEST(EscapedNonUTF8, KeepsUTF8AndWritesEveryOtherByteSoItCanBeHadBack) {
    struct Row {
        std::string name, escaped;
    } rows[] = {
        {"talk.m4a", "talk.m4a"},
        {"gr\xc3\xbcn \xf0\x9f\x8e\xa4.wav", "gr\xc3\xbcn \xf0\x9f\x8e\xa4.wav"},
        {"caf\xe9.wav", "caf\\xe9.wav"},              // Latin-1
        {"\xff\xfe", "\\xff\\xfe"},                   // never in UTF-8
        {"cut\xe2\x82.wav", "cut\\xe2\\x82.wav"},     // a character cut short
        {"\xed\xa0\x80.wav", "\\xed\\xa0\\x80.wav"},  // a surrogate
        {"\xc0\xaf.wav", "\\xc0\\xaf.wav"},           // an overlong slash
        {"\x80\xc3\xbc", "\\x80\xc3\xbc"},            // a lone continuation, then ü
        {"back\\slash", "back\\\\slash"},             // so that \x can only be a byte
        {"\\xe9.wav", "\\\\xe9.wav"},                 // the four characters, not a byte
        {"", ""},
    };
    for (const auto& row : rows) {
        const std::string escaped = escapedNonUTF8(row.name);
        EXPECT_EQ(escaped, row.escaped) << row.name;
        EXPECT_TRUE(isValidUTF8(escaped)) << row.name;
    }
}

TEST(Joined, PutsTheSeparatorBetweenEachTwoWordsEvenEmptyOnes) {
    EXPECT_EQ(joined({}, ", "), "");
    EXPECT_EQ(joined({"a"}, ", "), "a");
    EXPECT_EQ(joined({"a", "b", "c"}, ", "), "a, b, c");
    EXPECT_EQ(joined({"", "b"}), " b");
}

TEST(Split, KeepsEmptyPiecesSoJoiningGivesTheTextBack) {
    EXPECT_EQ(split("-q,--quiet", ','), (std::vector<std::string>{"-q", "--quiet"}));
    EXPECT_EQ(split("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(split("", ','), std::vector<std::string>{""});
    EXPECT_EQ(joined(split(" two  blanks ", ' '), " "), " two  blanks ");
}

}  // namespace
}  // namespace kestrova::text

#include "text/wrap.h"

#include <gtest/gtest.h>

namespace kestrova::text {
namespace {

TEST(Wrapped, BreaksAtBlanksKeepsParagraphsAndIndents) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t width, indent;
        std::string wrapped;
    } rows[] = {
        {"fits", "one two", 10, 0, "one two"},
        {"exactly full", "one two", 7, 0, "one two"},
        {"one over", "one two", 6, 0, "one\ntwo"},
        {"indented continuation", "aa bb cc dd", 8, 2, "aa bb\n  cc dd"},
        {"a word wider than the line stands alone", "a abcdefghij b", 5, 0, "a\nabcdefghij\nb"},
        {"paragraphs stay apart, no blanks on the empty line", "aa bb\n\ncc", 4, 2,
         "aa\n  bb\n\n  cc"},
        {"width counts characters, not bytes", "\u00e9\u00e9\u00e9 \u00e9\u00e9", 6, 0,
         "\u00e9\u00e9\u00e9 \u00e9\u00e9"},
        {"runs of blanks fold", "a   b", 10, 0, "a b"},
        {"empty", "", 10, 0, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(wrapped(row.text, row.width, row.indent), row.wrapped) << row.name;
}

TEST(Wrapped, KeepsEachWordOfAListWhole) {
    EXPECT_EQ(wrappedWords({"kestrova", "[--socket <path>]", "[--json]"}, 20, 4),
              "kestrova\n    [--socket <path>]\n    [--json]");
}

}  // namespace
}  // namespace kestrova::text

#include "protocol/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"
#include "support/nested_json.h"

namespace kestrova::json {
namespace {

using testing::libraryEvents;
using testing::readerEvents;

// The reader takes and refuses what the JSON library does, with the same events, whether
// the text comes whole or in pieces that split its tokens anywhere.
TEST(JSONReader, ReadsAsTheLibraryDoesWholeAndInPieces) {
    const std::vector<std::string> texts = {
        // Structure and blanks.
        "{}", "[]", " \t\n\r{ \"a\" : [ 1 , {} , [] ] }\n ", R"({"a":1,"a":[2,{"b":null}]})",
        "\xEF\xBB\xBF{}", "\xEF\xBB{}", "\xEF{}", R"({"a" 1})", R"({"a":})", "{1:2}", R"({"a":1,})",
        "[1,]", "[1 2]", "[,1]", "{} {}", "", " ", "{", "[", "]", "[[]]x", R"({"a":1}})", "/*x*/{}",
        std::string("{}\0", 3), std::string("{} \0 x", 6), std::string("[1,\0]", 5),
        std::string("\0", 1), std::string("1\0", 2), "[\"a\"\"b\"]",
        // Literals.
        "true", "false", "null", "[true,false,null]", "tru", "nul", "truex", "True",
        // Numbers, as integers while they fit 64 bits and as doubles past them.
        "0", "-0", "7", "[1.5,-2.25e-3,1e5,1E+5,1e-5,0.0,-0.0]", "18446744073709551615",
        "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
        "123456789012345678901234567890", "2.2250738585072011e-308", "4.9e-324", "1e-400", "1e400",
        "-1e400", "1.7976931348623157e308", "1.7976931348623159e308", "01", "-01", "1.", ".5", "+1",
        "-", "1e", "1e+", "0x1", "1.5.5", "[1-2]", "[1.e5]", "[-]", "1 ",
        // Strings: escapes, surrogate pairs, raw controls and UTF-8 of every length.
        R"("")", R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\u0000\u20AC")", R"("\ud83d\ude00")",
        R"("\ud83d")", R"("\ude00")", R"("\ud83dx")", R"("\ud83d\u0041")", R"("\ud83d\")",
        R"("\u12")", R"("\u12g4")", R"("\x")", R"("\)", "\"a\x01z\"", "\"\t\"", "\"\x7f\"",
        "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"", "\"\xc3\"", "\"\xc3\xa9",
        "\"\xc0\xaf\"", "\"\xc1\xbf\"", "\"\xe0\x9f\xbf\"", "\"\xed\xa0\x80\"", "\"\xed\x9f\xbf\"",
        "\"\xf0\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\x80\"",
        "\"\xff\"", "\"\xe2\x82\"", "\"abc", R"({"k\u00e9y":"v\/"})", std::string("\"a\0b\"", 5),
        "\"" + std::string(200, 'x') + "\\n" + std::string(200, 'y') + "\""};
    for (const std::string& text : texts) {
        const auto expected = libraryEvents(text);
        for (std::size_t piece : {0, 1, 2, 3, 7})
            EXPECT_EQ(readerEvents(text, piece), expected)
                << "[" << text << "] in pieces of " << piece;
    }
}

// Takes what a test asks for: the values under keys that start with "skip" and the
// containers that follow a string "skip:" are stepped over.
class Skipping final : public Handler {
public:
    std::string events;
    bool null() override { return add("null"); }
    bool boolean(bool value) override { return add(value ? "true" : "false"); }
    bool integer(std::int64_t value) override { return add(std::to_string(value)); }
    bool unsignedInteger(std::uint64_t value) override { return add(std::to_string(value)); }
    bool floating(double) override { return add("double"); }
    bool string(Text& value) override {
        skipNext_ = value.view() == "skip:";
        return add("\"" + value.take() + "\"");
    }
    Next key(Text& name) override {
        add(std::string(name.view()) + ":");
        return name.view().substr(0, 4) == "skip" ? Next::Skip : Next::Take;
    }
    Next startObject() override { return open("{"); }
    Next startArray() override { return open("["); }
    bool endObject() override { return add("}"); }
    bool endArray() override { return add("]"); }

private:
    bool add(const std::string& event) {
        events += event + " ";
        return true;
    }
    Next open(const std::string& bracket) {
        const bool skip = skipNext_;
        add(skip ? bracket + "skipped" : bracket);
        return skip ? Next::Skip : Next::Take;
    }
    bool skipNext_ = false;
};

TEST(JSONReader, StepsOverWhatTheHandlerSkipsButStillChecksIt) {
    struct Row {
        std::string text;
        bool ok;
        std::string events;
    } rows[] = {
        {R"({"a":1,"skip1":{"b":[1,2,{"c":"d"}]},"skip2":"x","e":[true]})", true,
         "{ a: 1 skip1: skip2: e: [ true ] } "},
        {R"(["skip:",{"a":1},2,"skip:",[3,[4]],5])", true,
         R"([ "skip:" {skipped 2 "skip:" [skipped 5 ] )"},
        // What is stepped over is still read as JSON.
        {R"({"skip":[1,]})", false, ""},
        {R"({"skip":"\x"})", false, ""},
        {"{\"skip\":\"\xc3\"}", false, ""},
        {R"({"skip":01})", false, ""},
        {R"({"skip":1e400})", false, ""},
        {R"(["skip:",{"a" 1}])", false, ""},
    };
    for (const auto& row : rows) {
        for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
            Skipping handler;
            bool ok = false;
            if (piece == 0) {
                ok = read(row.text, handler, 64);
            } else {
                struct Bytes final : Source {
                    std::string_view rest;
                    std::string_view next() override {
                        std::string_view one = rest.substr(0, 1);
                        rest.remove_prefix(one.size());
                        return one;
                    }
                } bytes;
                bytes.rest = row.text;
                ok = read(bytes, handler, 64);
            }
            EXPECT_EQ(ok, row.ok) << row.text;
            if (row.ok) {
                EXPECT_EQ(handler.events, row.events) << row.text;
            }
        }
    }
}

// Nesting is counted in what is stepped over too: a deep value under an unknown key is
// refused before it costs anything.
TEST(JSONReader, RefusesNestingPastItsBound) {
    Skipping handler;
    EXPECT_TRUE(read(testing::nestedJSON(3, "[", "1", "]"), handler, 3));
    EXPECT_FALSE(read(testing::nestedJSON(4, "[", "1", "]"), handler, 3));
    EXPECT_FALSE(read(testing::nestedJSON(4, R"({"k":)", "1", "}"), handler, 3));
    EXPECT_TRUE(read(R"({"skip":[[1]]})", handler, 3));
    EXPECT_FALSE(read(R"({"skip":[[[1]]]})", handler, 3));
    EXPECT_FALSE(read(testing::nestedJSON(1000000, R"({"skip":)", "1", "}"), handler, 512));
}

// A string that needs no unescaping is handed over where it lies in the text; one that
// does is the reader's own copy, which a handler may take without copying again.
TEST(JSONReader, HandsPlainStringsOverInPlace) {
    struct Strings final : Handler {
        std::string_view text;
        std::vector<std::pair<std::string_view, std::string>> seen;  // view, taken
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool integer(std::int64_t) override { return true; }
        bool unsignedInteger(std::uint64_t) override { return true; }
        bool floating(double) override { return true; }
        bool string(Text& value) override {
            const std::string_view view = value.view();
            seen.emplace_back(view, value.take());
            return true;
        }
        Next key(Text&) override { return Next::Take; }
        Next startObject() override { return Next::Take; }
        Next startArray() override { return Next::Take; }
        bool endObject() override { return true; }
        bool endArray() override { return true; }
    } strings;
    const std::string text = R"(["plain text","line\nbreak"])";
    ASSERT_TRUE(read(text, strings, 8));
    ASSERT_EQ(strings.seen.size(), 2u);
    EXPECT_EQ(strings.seen[0].first.data(), text.data() + 2);
    EXPECT_EQ(strings.seen[0].second, "plain text");
    EXPECT_EQ(strings.seen[1].second, "line\nbreak");
}

}  // namespace
}  // namespace kestrova::json

#include "text/path.h"

#include <gtest/gtest.h>

namespace kestrova::text {
namespace {

TEST(Paths, AsAShellUserReadsThem) {
    EXPECT_EQ(expandTilde("~", "/h"), "/h");
    EXPECT_EQ(expandTilde("~/a/b.wav", "/h"), "/h/a/b.wav");
    EXPECT_EQ(expandTilde("~other/a.wav", "/h"), "~other/a.wav");
    EXPECT_EQ(expandTilde("a/~/b.wav", "/h"), "a/~/b.wav");

    EXPECT_EQ(withoutTrailingSlashes("/a/b//"), "/a/b");
    EXPECT_EQ(withoutTrailingSlashes("//"), "/");

    EXPECT_EQ(directoryOf("/a/b"), "/a");
    EXPECT_EQ(directoryOf("/b"), "/");
    EXPECT_EQ(directoryOf("b"), ".");

    EXPECT_EQ(lastComponent("memos/a.m4a/"), "a.m4a");
    EXPECT_EQ(lastComponent("a.m4a"), "a.m4a");
    EXPECT_EQ(lastComponent("/"), "/");
}

}  // namespace
}  // namespace kestrova::text

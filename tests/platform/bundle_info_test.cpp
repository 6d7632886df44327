// What a bundle's Info.plist says, read from real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/system_context.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Lays out the least a bundle needs, `Contents/Info.plist`, and reads it through the real platform
// code. The stream is a temporary, so the file is closed before it is read. `dir` removes nothing
// until the caller lets go of it.
std::optional<BundleInfo> infoOf(const testing::TempDir& dir, const std::string& plist) {
    const std::string bundle = dir.file("Kestrova.app");
    std::filesystem::create_directories(bundle + "/Contents");
    std::ofstream(bundle + "/Contents/Info.plist", std::ios::binary) << plist;
    return SystemPlatform().bundleInfo(bundle);
}

TEST(BundleInfo, ReadsTheTwoStringsOfTheTopLevelDictionary) {
    // An empty `identifier` means that no string may be found for that key; the other key must
    // still be read, so one bad value does not spoil the rest.
    struct Row {
        const char* name;
        const char* plist;
        const char* identifier;
        const char* executable;
    } rows[] = {
        {"as the build lays it out",
         R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.kestrova.app</string>
	<key>CFBundleExecutable</key>
	<string>Kestrova</string>
</dict>
</plist>
)",
         "com.kestrova.app", "Kestrova"},
        {"a nested dictionary's keys are not the bundle's",
         "<plist version=\"1.0\"><dict><key>Nested</key><dict><key>CFBundleIdentifier</key>"
         "<string>com.example.decoy</string></dict><key>CFBundleExecutable</key>"
         "<string>Kestrova</string></dict></plist>",
         "", "Kestrova"},
        {"escapes and character data are text",
         "<plist version=\"1.0\"><dict><key>CFBundle&#73;dentifier</key>"
         "<string>com.kestrova.&#x61;pp</string><key>CFBundleExecutable</key>"
         "<string><![CDATA[Kes&trova]]></string></dict></plist>",
         "com.kestrova.app", "Kes&trova"},
        {"a value that is no string reads as none",
         "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><integer>7</integer>"
         "<key>CFBundleExecutable</key><string>Kestrova</string></dict></plist>",
         "", "Kestrova"},
    };
    // In the escaped row `&#73;` is `I` and `&#x61;` is `a`, so key and value match once decoded.
    // Inside CDATA the bare `&` is plain text.
    for (const auto& row : rows) {
        testing::TempDir dir;
        std::optional<BundleInfo> info = infoOf(dir, row.plist);
        // A property list without an identifier still gives a result, with that field empty. The
        // check is fatal because `info` is dereferenced next.
        ASSERT_TRUE(info.has_value()) << row.name;
        EXPECT_EQ(info->identifier, row.identifier) << row.name;
        EXPECT_EQ(info->executable, row.executable) << row.name;
    }
}

TEST(BundleInfo, AnythingButAPropertyListGivesNoIdentifier) {
    // Three ways to fail: text that is not XML, a document cut off inside the value, and a
    // well-formed one whose root is not `plist`. The identifier is visible in each, so a plain
    // text search would wrongly find it.
    for (const char* plist : {"CFBundleIdentifier = com.kestrova.app",
                              "<plist><dict><key>CFBundleIdentifier</key><string>com.kestrova.app",
                              "<other><dict><key>CFBundleIdentifier</key>"
                              "<string>com.kestrova.app</string></dict></other>"}) {
        testing::TempDir dir;
        // `value_or` accepts either outcome, no result at all or a result with an empty
        // identifier.
        EXPECT_EQ(infoOf(dir, plist).value_or(BundleInfo{}).identifier, "") << plist;
    }
    // `Missing.app` is not created, so here there is no file to read at all.
    testing::TempDir empty;
    EXPECT_EQ(
        SystemPlatform().bundleInfo(empty.file("Missing.app")).value_or(BundleInfo{}).identifier,
        "");
}

}  // namespace
}  // namespace kestrova

#include <gtest/gtest.h>

#include "commands/presets.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;
using testing::TestContext;

TEST(Presets, ListsPaddedNamesWithTheirTags) {
    FakeApp app;
    app.on("GET", "/control/presets").reply(200, R"({
      "presets": [
        {"id": "clean-up", "name": "Clean up", "built_in": true, "selected": true},
        {"id": "formal", "name": "Formal", "built_in": true, "selected": false},
        {"id": "c1", "name": "My notes", "built_in": false, "selected": false}
      ],
      "enabled": true, "backend": "mlx"})");
    TestContext t;
    auto result = t.run({"presets"}, app);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "  Clean up  selected, built-in\n"
              "  Formal    built-in\n"
              "  My notes  \n"
              "\n"
              "AI post-processing: on via mlx\n");
    EXPECT_EQ(app.requests().at(0).raw,
              "GET /control/presets HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

TEST(Presets, WidthsCountUserPerceivedCharacters) {
    using ControlAPI::ControlPreset;
    // "Cafe" + a combining acute accent: five code points, six bytes, four characters.
    ControlAPI::ControlPresetsResponse reply{
        {ControlPreset{"a", "Cafe\u0301", false, true},
         ControlPreset{"b", "\U0001F1F3\U0001F1F4 Norsk", false, false}},
        false,
        "ollama"};
    EXPECT_EQ(presetsListing(reply),
              "  Cafe\u0301     selected\n"
              "  \U0001F1F3\U0001F1F4 Norsk  \n"
              "\n"
              "AI post-processing: off via ollama\n");
    EXPECT_EQ(presetsListing({{}, false, ""}), "\nAI post-processing: off via \n");
}

TEST(Presets, WideNamesKeepTheTagsInOneColumn) {
    using ControlAPI::ControlPreset;
    // Three CJK characters fill six cells, as many as "Formal".
    ControlAPI::ControlPresetsResponse reply{{ControlPreset{"a", "\u4E01\u5BE7\u8A9E", true, true},
                                              ControlPreset{"b", "Formal", true, false},
                                              ControlPreset{"c", "\u65E5\u672C", false, false}},
                                             true,
                                             "mlx"};
    EXPECT_EQ(presetsListing(reply),
              "  \u4E01\u5BE7\u8A9E  selected, built-in\n"
              "  Formal  built-in\n"
              "  \u65E5\u672C    \n"
              "\n"
              "AI post-processing: on via mlx\n");
}

TEST(Presets, JsonAndFailures) {
    FakeApp app;
    app.on("GET", "/control/presets")
        .reply(
            200,
            R"({"presets": [{"id": "f", "name": "Formal", "built_in": true, "selected": false, "x": 2}],
                        "enabled": false, "backend": "apple-intelligence", "y": 3})");
    TestContext t;
    auto json = t.run({"presets", "--json"}, app);
    EXPECT_EQ(json.out,
              "{\n"
              "  \"backend\" : \"apple-intelligence\",\n"
              "  \"enabled\" : false,\n"
              "  \"presets\" : [\n"
              "    {\n"
              "      \"built_in\" : true,\n"
              "      \"id\" : \"f\",\n"
              "      \"name\" : \"Formal\",\n"
              "      \"selected\" : false\n"
              "    }\n"
              "  ]\n"
              "}\n");

    FakeApp created;
    created.on("GET", "/control/presets")
        .reply(201, R"({"presets": [], "enabled": true, "backend": "mlx"})");
    auto wrongStatus = t.run({"presets"}, created);
    EXPECT_EQ(wrongStatus.status, 1);
    EXPECT_EQ(wrongStatus.err, "error: Request failed with HTTP 201\n");
    EXPECT_EQ(wrongStatus.out, "");
}

}  // namespace
}  // namespace kestrova

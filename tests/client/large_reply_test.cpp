// A very large reply is read in time linear in its size: the read loop appends each
// 64 KiB chunk to one growing buffer and the split searches for the end of the header
// once. The test shows every byte arrives in place through a real socket; it measures no
// time. Decoding is one pass of the JSON reader over the body, also linear, but an
// unoptimised build reads JSON too slowly to decode 100 MB within a test.
#include <gtest/gtest.h>

#include <string>

#include "client/control_client.h"
#include "support/fake_app.h"

namespace kestrova {
namespace {

TEST(LargeReply, AHundredMegabyteBodyArrivesWhole) {
    constexpr std::size_t kBodySize = 100u << 20;
    std::string body;
    body.reserve(kBodySize);
    // Blank lines and CR LF pairs in the body must not move the split.
    while (body.size() < kBodySize) body += "{\"chunk\":\"\r\n\r\n0123456789abcdef\"}\n";
    body.resize(kBodySize);
    body.back() = '!';

    testing::FakeApp app;
    app.on("GET", "/control/models").reply(200, body);
    HTTPResult result = testing::clientOf(app.socketPath(), testing::kUnreachedTimeout)
                            .httpResult("GET", "/control/models", std::nullopt);
    EXPECT_EQ(result.statusCode, 200);
    ASSERT_EQ(result.body.size(), kBodySize);
    EXPECT_TRUE(result.body == body);  // not EXPECT_EQ: a mismatch would print 100 MB
}

}  // namespace
}  // namespace kestrova

#include "client/abandon.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "client/control_client.h"
#include "client/multipart.h"
#include "support/fake_app.h"
#include "support/latch.h"
#include "support/status_fixture.h"
#include "support/test_context.h"

namespace kestrova {
namespace {

using testing::FakeApp;

ControlClient abandonableClient(const FakeApp& app, const Clock& clock, ExchangeAbandon& abandon) {
    return ControlClient(app.socketPath(), clock, static_cast<std::uint32_t>(::getuid()),
                         testing::kUnreachedTimeout, &abandon);
}

TEST(ExchangeAbandon, EndsAnExchangeInFlightFromAnotherThread) {
    FakeApp app;
    testing::Latch asked;
    app.on("GET", "/control/status").silent().meanwhile([&] { asked.open(); });
    testing::TestClock clock;
    ExchangeAbandon abandon;
    std::thread other([&] {
        ASSERT_TRUE(asked.wait());
        abandon.abandon(SIGTERM);
    });
    try {
        abandonableClient(app, clock, abandon).record(ControlAPI::Endpoints::status);
        ADD_FAILURE() << "the exchange was not stopped";
    } catch (const StoppedBySignal& stopped) {
        EXPECT_EQ(stopped.signal, SIGTERM);
    }
    other.join();
    EXPECT_TRUE(abandon.abandoned());
}

TEST(ExchangeAbandon, AnAbandonedClientSendsNothingMore) {
    FakeApp app;
    testing::TestClock clock;
    ExchangeAbandon abandon;
    abandon.abandon(SIGINT);
    abandon.abandon(SIGTERM);  // the first one stands
    EXPECT_EQ(abandon.signal(), SIGINT);
    try {
        abandonableClient(app, clock, abandon).record(ControlAPI::Endpoints::status);
        ADD_FAILURE() << "the exchange was not stopped";
    } catch (const StoppedBySignal& stopped) {
        EXPECT_EQ(stopped.signal, SIGINT);
    }
    EXPECT_TRUE(app.requests().empty());
}

TEST(ExchangeAbandon, LeavesAFinishedExchangeAndItsFailuresAlone) {
    FakeApp app;
    app.on("GET", "/control/status").reply(200, testing::kStatus).close();
    testing::TestClock clock;
    ExchangeAbandon abandon;
    const ControlClient client = abandonableClient(app, clock, abandon);
    EXPECT_EQ(client.record(ControlAPI::Endpoints::status).statusMessage, "Ready");
    // A failure of its own is still that failure.
    EXPECT_THROW(client.record(ControlAPI::Endpoints::status), ClientError);
}

TEST(ExchangeAbandon, TellsHowMuchOfTheRequestInFlightWentOut) {
    // Larger than what goes out in one write with the header, so the file is sent by itself.
    testing::TempDir dir;
    const std::string path = dir.file("talk.wav");
    std::ofstream(path, std::ios::binary) << std::string(300 * 1024, 'a');
    FakeApp app;
    ExchangeAbandon abandon;
    EXPECT_EQ(abandon.sent().total, 0u);
    ExchangeAbandon::Sent whileAnswering;
    app.on("POST", "/v1/audio/transcriptions").reply(200, "Hello.").meanwhile([&] {
        whileAnswering = abandon.sent();
    });
    testing::TestContext t;
    const MultipartFile file =
        openUploadFile(t.files, t.stops, path, "talk.wav", path, t.platform.temporaryDirectory());
    const ControlClient client = abandonableClient(app, t.clock, abandon);
    EXPECT_EQ(upload(client, ControlAPI::Endpoints::transcriptions, {}, file), "Hello.");
    ASSERT_EQ(app.requests().size(), 1u);
    const std::uint64_t size = app.requests()[0].raw.size();
    // Known before the first byte went out; the last write may still be counting.
    EXPECT_EQ(whileAnswering.total, size);
    EXPECT_LE(whileAnswering.bytes, size);
    EXPECT_EQ(abandon.sent().bytes, size);
    EXPECT_EQ(abandon.sent().total, size);
}

}  // namespace
}  // namespace kestrova

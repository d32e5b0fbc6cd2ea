// The provider with its real engine adapter over a fake openvpn that stays in its slow phase until the
// test lets it go: the application's status message is answered while the engine starts and while it
// stops. The time each answer took is recorded (status_answer_ms); what is asserted is that it came
// while the engine was provably still in its slow phase.

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include "tests/support/HeldFakeEngine.h"
#include "tests/tunnel_provider/provider/ProviderFixture.h"
#include "tunnel_provider/provider/EngineTunnelAdapter.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tests/support/ChildWaits.h"

namespace ravix::test {
namespace {

constexpr int kLivenessMs = kUnboundedMs; // the waits below end on an event; a missed reaping is bounded

class ProviderEngineLiveness : public ProviderFixture
{
protected:
    void SetUp() override
    {
        ProviderFixture::SetUp();
        OpenVPNAdapterOptions options;
        options.openvpnProgram = fakeEngine.program();
        options.upHookProgram = QStringLiteral("/bin/true");
        options.runtimeDirectory = fakeEngine.runtimeDirectory();
        makeAdapter = [options] { return std::make_unique<EngineTunnelAdapter>(options); };
        useService(kStaticService, 1); // the engine's connection time-out, in real seconds
    }

    void TearDown() override
    {
        for (int n = 1; n <= fakeEngine.started().size(); ++n)
            fakeEngine.release(n);
        ProviderFixture::TearDown();
    }

    struct Answer
    {
        QByteArray data;
        qint64 elapsedMs = 0;
        bool engineHeld = false; // the engine was still in its slow phase when the answer came
    };

    // Posts a status message to the event loop, as the host's link does, and waits for its answer.
    std::optional<Answer> askStatus()
    {
        std::optional<Answer> answer;
        QElapsedTimer posted;
        posted.start();
        QTimer::singleShot(0, provider.get(), [&] {
            provider->handleAppMessage(encode(OpenVPNMessageRequest::status),
                    platform::AppMessageCompletion([&](const std::optional<QByteArray>& data) {
                        answer = Answer{data.value_or("none"), posted.elapsed(), fakeEngine.isHeld(1)};
                    }));
        });
        (void)QTest::qWaitFor([&] { return answer.has_value(); },
                kLivenessMs); // an empty answer fails the caller
        if (answer)
            RecordProperty("status_answer_ms", static_cast<int>(answer->elapsedMs));
        return answer;
    }

    HeldFakeEngine fakeEngine;
};

TEST_F(ProviderEngineLiveness, StatusIsAnsweredWhileTheEngineStartsAndWhileItStops)
{
    start();
    // Started during the start wait, the engine gets its options from the connect loop.
    ASSERT_TRUE(drive([&] { return fakeEngine.options(1).has_value() && fakeEngine.isHeld(1); }, kLivenessMs))
            << "the connect loop never handed the engine its options";

    // Starting: openvpn runs but has not opened its management interface.
    const auto starting = askStatus();
    ASSERT_TRUE(starting);
    EXPECT_TRUE(starting->engineHeld);
    EXPECT_EQ(starting->data, QByteArray(connecting("done", 0).c_str()));

    // Stopping: the connection time-out ended the connection, and the engine ignores its SIGTERM.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fakeEngine.signalsTaken().contains(QStringLiteral("term 1")); },
            kLivenessMs));
    const auto stopping = askStatus();
    ASSERT_TRUE(stopping);
    EXPECT_TRUE(stopping->engineHeld);
    EXPECT_NE(stopping->data.indexOf("CONNECTION_TIMEOUT"), -1) << stopping->data.toStdString();
    EXPECT_EQ(fakePlatform.cancels.size(), 1u);

    const auto pid = static_cast<pid_t>(fakeEngine.started().at(0));
    fakeEngine.release(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, kChildEventBoundMs))
            << "the engine was not reaped";
}

} // namespace
} // namespace ravix::test

// The engine's process as the adapter runs it, with a fake engine that stays in its slow phase until the
// test lets it go: starting, stopping and replacing it never hold up the event loop.

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "openvpn_adapter/OpenVPNAdapter.h"
#include "platform/async/VirtualClock.h"
#include "tests/support/FakeOpenVPNAdapterDelegate.h"
#include "tests/support/ChildWaits.h"
#include "tests/support/HeldFakeEngine.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using test::FakeOpenVPNAdapterDelegate;
using test::HeldFakeEngine;

constexpr int kLivenessMs = kUnboundedMs; // the waits below end on an event; a missed reaping is bounded

class AdapterProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OpenVPNAdapterOptions options;
        options.openvpnProgram = engine.program();
        options.upHookProgram = QStringLiteral("/bin/true");
        options.runtimeDirectory = engine.runtimeDirectory();
        options.stopGracePeriod = 5s;
        adapter = std::make_unique<OpenVPNAdapter>(options, clock);
        adapter->setDelegate(&delegate);
        OpenVPNConfiguration configuration;
        configuration.fileContent = "client\ndev tun\nremote 192.0.2.1 1194\nauth-user-pass\n";
        adapter->applyConfiguration(configuration);
    }

    void TearDown() override
    {
        for (int n = 1; n <= engine.started().size(); ++n)
            engine.release(n); // no SIGTERM-ignoring engine is left for the destructor to wait out
        adapter.reset();
    }

    bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, kLivenessMs); }

    HeldFakeEngine engine;
    platform::VirtualClock clock;
    FakeOpenVPNAdapterDelegate delegate;
    std::unique_ptr<OpenVPNAdapter> adapter;
};

TEST_F(AdapterProcessTest, ANewConnectStartsTheNextEngineOnlyOnceTheOldHasEndedAndReportsNothingOfTheOld)
{
    adapter->connect(nullptr);
    ASSERT_TRUE(waitFor([&] { return engine.isHeld(1); }));

    adapter->connect(nullptr); // returns at once although engine 1 ignores its SIGTERM
    EXPECT_TRUE(engine.isHeld(1));
    EXPECT_FALSE(adapter->isRunning()) << "the new engine waits for the old one's tunnel device";
    ASSERT_TRUE(waitFor([&] { return engine.signalsTaken().contains(QStringLiteral("term 1")); }));
    EXPECT_TRUE(engine.isHeld(1)) << "the event loop ran while the old engine was still stopping";
    EXPECT_EQ(engine.started().size(), 1);

    engine.release(1);
    ASSERT_TRUE(waitFor([&] { return engine.isHeld(2); }));
    EXPECT_TRUE(adapter->isRunning());
    EXPECT_EQ(adapter->enginePid(), engine.started().at(1));
    EXPECT_TRUE(delegate.events.empty());
    EXPECT_TRUE(delegate.errors.empty()) << "the old engine's end is not the new one's";

    // The new engine's own end is reported, with the reason it wrote to its output.
    engine.release(2);
    ASSERT_TRUE(waitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }));
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors[0].code(), OpenVPNAdapterError::Code::EngineFailure);
    EXPECT_EQ(delegate.errors[0].message(),
            QStringLiteral("openvpn ended unexpectedly (status 3): fake engine 2: error: released"));
}

TEST_F(AdapterProcessTest, DisconnectWhileTheNextEngineWaitsEndsWithoutStartingIt)
{
    adapter->connect(nullptr);
    ASSERT_TRUE(waitFor([&] { return engine.isHeld(1); }));
    const qint64 first = adapter->enginePid();
    adapter->connect(nullptr);
    adapter->disconnect();
    ASSERT_TRUE(waitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }));
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Disconnected), 1);
    EXPECT_TRUE(delegate.errors.empty());

    engine.release(1);
    // Reaped only where its end is handled, so once it is gone nothing more is pending.
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return ::kill(static_cast<pid_t>(first), 0) != 0; }, kChildEventBoundMs));
    QTest::qWait(0);
    EXPECT_EQ(engine.started().size(), 1);
    EXPECT_FALSE(adapter->isRunning());
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Disconnected), 1);
}

TEST_F(AdapterProcessTest, AnEngineThatIgnoresSIGTERMIsKilledAfterTheGracePeriod)
{
    adapter->connect(nullptr);
    ASSERT_TRUE(waitFor([&] { return engine.isHeld(1); }));
    adapter->disconnect();
    ASSERT_TRUE(waitFor([&] { return engine.signalsTaken().contains(QStringLiteral("term 1")); }));
    clock.advance(4900ms);
    QTest::qWait(0);
    EXPECT_TRUE(engine.isHeld(1));
    EXPECT_TRUE(delegate.events.empty());

    clock.advance(100ms);
    ASSERT_TRUE(waitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }));
    EXPECT_FALSE(engine.isHeld(1));
    EXPECT_TRUE(delegate.errors.empty()) << "a stop that was asked for is no failure";
}

} // namespace
} // namespace ravix::test

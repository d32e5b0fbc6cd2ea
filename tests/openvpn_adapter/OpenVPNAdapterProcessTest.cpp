// The engine's process as the adapter runs it, with a fake engine that stays in its slow phase until the
// test lets it go: starting, stopping and replacing it never hold up the event loop.

#include <QFileInfo>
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

TEST_F(AdapterProcessTest, AnEngineStartedAheadGetsItsOptionsWithTheConnect)
{
    adapter->prestartEngine();
    ASSERT_TRUE(waitFor([&] { return engine.isHeld(1); }));
    QTest::qWait(0);
    EXPECT_FALSE(engine.options(1)) << "it waits for its options";
    EXPECT_TRUE(QFileInfo::exists(adapter->privateDirectory() + QStringLiteral("/management.sock")));
    adapter->prestartEngine(); // one at a time

    adapter->connect(nullptr);
    ASSERT_TRUE(waitFor([&] { return engine.options(1).has_value(); }));
    EXPECT_EQ(*engine.options(1), adapter->engineOptionText());
    EXPECT_EQ(engine.started().size(), 1) << "the connect used the engine started ahead";
    EXPECT_EQ(adapter->enginePid(), engine.started().at(0));
    EXPECT_TRUE(delegate.errors.empty());
}

// An engine that waits for its options is killed where it will not get them, never asked to stop: openvpn
// takes a read that its SIGTERM handler interrupts for the end of its options.
TEST_F(AdapterProcessTest, AnEngineStartedAheadThatGetsNoOptionsIsKilledAndReportsNothing)
{
    enum class End { Disconnect, RefusedProfile, AdapterGoes };
    for (const End end : {End::Disconnect, End::RefusedProfile, End::AdapterGoes}) {
        SCOPED_TRACE(static_cast<int>(end));
        if (!adapter)
            SetUp();
        const int run = static_cast<int>(engine.started().size()) + 1;
        adapter->prestartEngine();
        ASSERT_TRUE(waitFor([&] { return engine.isHeld(run); }));
        const auto pid = static_cast<pid_t>(engine.started().at(run - 1));
        switch (end) {
        case End::Disconnect:
            adapter->disconnect();
            break;
        case End::RefusedProfile: {
            OpenVPNConfiguration refused;
            refused.fileContent = "client\nremote 192.0.2.1 1194\nplugin /tmp/x.so\n";
            EXPECT_THROW(adapter->applyConfiguration(refused), OpenVPNAdapterError);
            break;
        }
        case End::AdapterGoes:
            adapter.reset();
            break;
        }
        ASSERT_TRUE(waitFor([&] { return ::kill(pid, 0) != 0; })) << "killed and reaped";
        QTest::qWait(0);
        EXPECT_FALSE(engine.signalsTaken().contains(QStringLiteral("term %1").arg(run)));
        EXPECT_FALSE(engine.options(run));
        EXPECT_TRUE(delegate.events.empty()) << "nothing of a connection ran";
        EXPECT_TRUE(delegate.errors.empty());
    }

    // After a stop the next connect starts an engine of its own.
    SetUp();
    adapter->prestartEngine();
    ASSERT_TRUE(waitFor([&] { return engine.isHeld(4); }));
    adapter->disconnect();
    adapter->connect(nullptr);
    ASSERT_TRUE(waitFor([&] { return engine.options(5).has_value(); }));
    EXPECT_EQ(*engine.options(5), adapter->engineOptionText());
    EXPECT_EQ(adapter->enginePid(), engine.started().at(4));
    EXPECT_TRUE(delegate.errors.empty());
}

} // namespace
} // namespace ravix::test

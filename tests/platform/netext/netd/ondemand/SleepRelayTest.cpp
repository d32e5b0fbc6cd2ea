#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/netd/NetdServer.h"
#include "testbed/BinDir.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/FakeSleepMonitor.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

// netd's server in this process, with a fake sleep source and the provider that answers sleep itself.
class SleepRelayTest : public testing::Test
{
protected:
    void start(int sleepDelayMs, std::chrono::milliseconds bound = 60s, bool exitOnSleep = false,
            Clock* clock = &Clock::system())
    {
        qputenv("RAVIX_SLEEP_PROVIDER_LOG", dir.filePath("provider.log").toLocal8Bit());
        qputenv("RAVIX_SLEEP_PROVIDER_DELAY_MS", QByteArray::number(sleepDelayMs));
        if (exitOnSleep)
            qputenv("RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP", "1");
        else
            qunsetenv("RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP");
        NetdOptions options;
        options.socketPath = dir.filePath("netd.sock");
        options.stateDirectory = dir.filePath("state");
        options.viciSocketPath = dir.filePath("no-charon.vici");
        options.environment.providerPath = ravix::test::binPath("netext_sleep_wake_provider");
        options.environment.stopGrace = 1000ms;
        options.sleepAnswerBound = bound;
        options.environment.clock = clock;
        server = std::make_unique<NetdServer>(options);
        server->listen();
        auto fake = std::make_unique<FakeSleepMonitor>();
        monitor = fake.get();
        server->setSleepMonitor(std::move(fake));
        client = std::make_unique<NetdClient>(options.socketPath);
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        server.reset();
        qunsetenv("RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP");
        qunsetenv("RAVIX_SLEEP_PROVIDER_GATE");
    }

    // Before start(): the provider answers a sleep only once answerSleep() is called.
    void holdTheSleepAnswer()
    {
        qputenv("RAVIX_SLEEP_PROVIDER_GATE", dir.filePath("sleep-gate").toLocal8Bit());
    }

    void answerSleep()
    {
        QFile gate(dir.filePath("sleep-gate"));
        ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
    }

    void connectTunnel()
    {
        manager = ravix::test::savedTestProfile(*client);
        manager->connection().startVPNTunnel();
        ASSERT_TRUE(waitUntil([this] { return manager->connection().status() == VPNStatus::Connected; }));
    }

    QStringList providerLog() const
    {
        QFile file(dir.filePath("provider.log"));
        return file.open(QIODevice::ReadOnly)
                ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                : QStringList{};
    }

    QTemporaryDir dir;
    VirtualClock clock; // outlives the server
    std::unique_ptr<NetdServer> server;
    FakeSleepMonitor* monitor = nullptr;
    std::unique_ptr<NetdClient> client;
    std::shared_ptr<TunnelProviderManager> manager;
};

} // namespace

TEST_F(SleepRelayTest, TheSleepGoesOnOnceWhenTheProviderAnswers)
{
    start(300);
    connectTunnel();
    monitor->announceSleep();
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed > 0; }));
    EXPECT_EQ(providerLog(), (QStringList{"start", "sleep", "sleep done"}));
    pump(300);
    EXPECT_EQ(monitor->allowed, 1);
}

TEST_F(SleepRelayTest, AProviderThatEndsWhileTheMachineWaitsLetsTheSleepGoOn)
{
    start(-1, 60s, true);
    connectTunnel();
    monitor->announceSleep();
    // Long before the 60 s bound: an ended provider has nothing left to finish.
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed == 1; }));
    // The sleep goes on in netd at once; the client hears of the ended tunnel over its socket after that.
    EXPECT_TRUE(waitUntil([this] { return manager->connection().status() == VPNStatus::Disconnected; }))
            << "status " << int(manager->connection().status());
}

TEST_F(SleepRelayTest, AnUnansweredSleepGoesOnAfterTheBound)
{
    start(-1, 200ms);
    connectTunnel();
    monitor->announceSleep();
    EXPECT_EQ(monitor->allowed, 0); // the bound runs on the event loop, which has not turned since
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed == 1; }));
    EXPECT_EQ(manager->connection().status(), VPNStatus::Connected) << "the sleep relay stopped the tunnel";
}

// The bound runs on netd's clock: an hour of virtual time passes at once.
TEST_F(SleepRelayTest, TheBoundRunsOnTheInjectedClock)
{
    start(-1, 1h, false, &clock);
    connectTunnel();
    monitor->announceSleep();
    clock.advance(1h - 1ms);
    pump(50);
    EXPECT_EQ(monitor->allowed, 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed == 1; }));
    EXPECT_EQ(manager->connection().status(), VPNStatus::Connected);
}

TEST_F(SleepRelayTest, AResumeBeforeTheAnswerEndsTheWaitAndWakesTheProvider)
{
    holdTheSleepAnswer();
    start(0, 600ms);
    connectTunnel();
    monitor->announceSleep();
    // Logind gave up waiting and the machine already slept and woke. Announced before the event loop turns,
    // so neither the bound nor an answer can come first.
    monitor->announceResume();
    ASSERT_TRUE(waitUntil([this] { return providerLog().contains("wake"); }));
    answerSleep();
    ASSERT_TRUE(waitUntil([this] { return providerLog().contains("sleep done"); }));
    pump(1000); // the late answer arrives and the bound passes
    EXPECT_EQ(monitor->allowed, 0) << "a lock taken after the resume would be given up";
    EXPECT_EQ(providerLog(), (QStringList{"start", "sleep", "wake", "sleep done"}));
}

} // namespace ravix::test

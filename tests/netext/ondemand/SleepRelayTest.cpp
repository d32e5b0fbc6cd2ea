/*
 * Checks that netd holds back the machine's sleep until the tunnel's provider answers, ends or
 * runs out of time. A test calls start() and then connectTunnel(), announces sleep or resume
 * through the fake monitor, and reads in `allowed` how often the sleep was let go on. The provider
 * is a separate process: environment variables steer it and its log file tells what it saw. Server
 * and client share this thread's event loop, so each wait has to run that loop.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/netext/TunnelProviderManager.h"
#include "platform/netext/netd/NetdServer.h"
#include "tests/netext/integration/NetdTestHelpers.h"
#include "tests/support/FakeSleepMonitor.h"

using namespace ravix::platform;
using namespace std::chrono_literals;
using ravix::test::FakeSleepMonitor;
using ravix::test::pump;
using ravix::test::waitUntil;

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
        // The provider only asks whether this variable is set, so it has to be removed, not given
        // another value, for a provider that stays.
        if (exitOnSleep)
            qputenv("RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP", "1");
        else
            qunsetenv("RAVIX_SLEEP_PROVIDER_EXIT_ON_SLEEP");
        NetdOptions options;
        options.socketPath = dir.filePath("netd.sock");
        options.stateDirectory = dir.filePath("state");
        options.viciSocketPath = dir.filePath("no-charon.vici");
        options.environment.providerPath = qEnvironmentVariable("RAVIX_BIN_DIR") + "/netext_sleep_wake_provider";
        options.environment.stopGrace = 1000ms;
        options.sleepAnswerBound = bound;
        options.environment.clock = clock;
        server = std::make_unique<NetdServer>(options);
        server->listen();
        auto fake = std::make_unique<FakeSleepMonitor>();
        // The server takes ownership below; this pointer is good only as long as the server lives.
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
    }

    void connectTunnel()
    {
        manager = ravix::test::savedTestProfile(*client);
        manager->connection().startVPNTunnel();
        ASSERT_TRUE(waitUntil([this] { return manager->connection().status() == VPNStatus::Connected; }));
    }

    // A log that does not exist yet reads as an empty list, so a test can poll this before the
    // provider's first event.
    QStringList providerLog() const
    {
        QFile file(dir.filePath("provider.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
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
    // The answer comes after 300 ms, far inside the 60 s bound, so only the answer can release the
    // sleep here.
    start(300);
    connectTunnel();
    monitor->announceSleep();
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed > 0; }));
    EXPECT_EQ(providerLog(), (QStringList{"start", "sleep", "sleep done"}));
    // Time for a second release to show up, if there were one.
    pump(300);
    EXPECT_EQ(monitor->allowed, 1);
}

TEST_F(SleepRelayTest, AProviderThatEndsWhileTheMachineWaitsLetsTheSleepGoOn)
{
    // The provider exits on the sleep request before it looks at its delay, so no answer is ever
    // sent.
    start(-1, 60s, true);
    connectTunnel();
    monitor->announceSleep();
    // Long before the 60 s bound: an ended provider has nothing left to finish.
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed == 1; }));
    EXPECT_EQ(manager->connection().status(), VPNStatus::Disconnected);
}

TEST_F(SleepRelayTest, AnUnansweredSleepGoesOnAfterTheBound)
{
    start(-1, 200ms);
    connectTunnel();
    monitor->announceSleep();
    pump(50);
    EXPECT_EQ(monitor->allowed, 0);
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed == 1; }));
    EXPECT_EQ(manager->connection().status(), VPNStatus::Connected) << "the sleep relay stopped the tunnel";
}

// The bound runs on netd's clock: an hour of virtual time passes at once.
TEST_F(SleepRelayTest, TheBoundRunsOnTheInjectedClock)
{
    start(-1, 1h, false, &clock);
    connectTunnel();
    monitor->announceSleep();
    // One millisecond short of the hour the sleep must still be held. The bound has to be running
    // when announceSleep() returns, or the hour would count from a later virtual time.
    clock.advance(1h - 1ms);
    pump(50);
    EXPECT_EQ(monitor->allowed, 0);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([this] { return monitor->allowed == 1; }));
    EXPECT_EQ(manager->connection().status(), VPNStatus::Connected);
}

TEST_F(SleepRelayTest, AResumeBeforeTheAnswerEndsTheWaitAndWakesTheProvider)
{
    // The answer is due 400 ms after the sleep request and the bound at 600 ms, so the 1000 ms
    // pump below outlasts both.
    start(400, 600ms);
    connectTunnel();
    monitor->announceSleep();
    ASSERT_TRUE(waitUntil([this] { return providerLog().contains("sleep"); }));
    monitor->announceResume(); // logind gave up waiting and the machine already slept and woke
    ASSERT_TRUE(waitUntil([this] { return providerLog().contains("wake"); }));
    pump(1000); // the late answer and the bound pass
    EXPECT_EQ(monitor->allowed, 0) << "a lock taken after the resume would be given up";
    // "sleep done" after "wake" proves that the late answer really was sent and still released
    // nothing.
    EXPECT_EQ(providerLog(), (QStringList{"start", "sleep", "wake", "sleep done"}));
}

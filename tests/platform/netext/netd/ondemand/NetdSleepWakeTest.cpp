#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "testbed/TiedChild.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";

// A bus of the test's own, standing in for the system bus.
class PrivateBus
{
public:
    bool start()
    {
        tieToTest(m_daemon);
        m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!m_daemon.waitForStarted(-1) || !m_daemon.waitForReadyRead(-1))
            return false;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return !address.isEmpty();
    }

    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(-1);
    }

    QString address;

private:
    QProcess m_daemon;
};

// logind as far as netd uses it: Inhibit hands out the write end of a pipe; the lock is released when
// every copy of that end is closed, which the test sees as a hang-up on the read end.
class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Lock
    {
        int readFd = -1;
        QString what;
        QString mode;
    };

    ~FakeLogind() override
    {
        for (const auto& lock : locks)
            close(lock.readFd);
    }

    static bool isReleased(const Lock& lock)
    {
        pollfd entry{lock.readFd, POLLIN, 0};
        return poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP);
    }

    std::vector<Lock> locks;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString&, const QString&, const QString& mode)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return {};
        locks.push_back(Lock{fds[0], what, mode});
        QDBusUnixFileDescriptor handle(fds[1]); // keeps a copy of its own
        close(fds[1]);
        return handle;
    }
};

class NetdSleepWakeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start()) << "no dbus-daemon";
        logindBus =
                std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address, "fake-logind"));
        ASSERT_TRUE(logindBus->isConnected());
    }

    void TearDown() override
    {
        stopNetd();
        if (logindBus) {
            logindBus->unregisterObject(kLogindPath);
            logindBus->unregisterService("org.freedesktop.login1");
            QDBusConnection::disconnectFromBus("fake-logind");
        }
    }

    void registerLogind()
    {
        ASSERT_TRUE(logindBus->registerService("org.freedesktop.login1"));
        ASSERT_TRUE(logindBus->registerObject(kLogindPath, &logind, QDBusConnection::ExportAllSlots));
    }

    // netd with the test's bus as its system bus; the event loop runs meanwhile, so that the fake
    // logind answers netd's Inhibit. The provider answers a sleep only once answerSleep() is called.
    bool startNetd(const QString& busAddress)
    {
        netd.options().extraArguments = {"--system-bus", busAddress};
        return netd.start();
    }

    static NetdProcess::Options netdOptions(const QTemporaryDir& dir)
    {
        NetdProcess::Options options;
        options.provider = QStringLiteral("netext_sleep_wake_provider");
        options.stopGraceMs = 1000;
        options.restartDelayMs = std::nullopt; // netd's own
        options.messageTimeoutMs = std::nullopt;
        options.environment = {{"RAVIX_SLEEP_PROVIDER_LOG", dir.filePath("provider.log")},
                {"RAVIX_SLEEP_PROVIDER_GATE", dir.filePath("sleep-gate")}};
        options.runEventLoopWhileStarting = true;
        return options;
    }

    void stopNetd()
    {
        manager.reset();
        client.reset();
        netd.stop();
    }

    QString socketPath() const { return netd.socketPath(); }

    void connectTunnel()
    {
        client = std::make_unique<NetdClient>(socketPath());
        manager = ravix::test::savedTestProfile(*client);
        manager->connection().startVPNTunnel();
        ASSERT_TRUE(
                waitUntil([this] { return manager->connection().status() == VPNStatus::Connected; }, 20000))
                << output().toStdString();
    }

    // Lets the provider's sleep complete.
    void answerSleep()
    {
        QFile gate(dir.filePath("sleep-gate"));
        ASSERT_TRUE(gate.open(QIODevice::WriteOnly));
    }

    void prepareForSleep(bool sleeping)
    {
        QDBusMessage signal = QDBusMessage::createSignal(kLogindPath, kLogindInterface, "PrepareForSleep");
        signal << sleeping;
        ASSERT_TRUE(logindBus->send(signal));
    }

    QStringList providerLog() const
    {
        QFile file(dir.filePath("provider.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QString output() { return netd.output(); }

    // netd's output with all that is in the pipe by now: a line netd wrote before an event the test saw
    // (a released lock, a connected tunnel) is there, even when the event loop has not read it yet.
    QString drainedOutput()
    {
        netd.waitForPendingOutput();
        return output();
    }

    PrivateBus bus;
    std::unique_ptr<QDBusConnection> logindBus;
    FakeLogind logind;
    QTemporaryDir dir; // the provider's log and sleep gate
    NetdProcess netd{netdOptions(dir)};
    std::unique_ptr<NetdClient> client;
    std::shared_ptr<TunnelProviderManager> manager;
};

} // namespace

TEST_F(NetdSleepWakeTest, TheSleepWaitsForTheProvidersAnswerAndWakeFollows)
{
    registerLogind();
    ASSERT_TRUE(startNetd(bus.address)) << output().toStdString();
    connectTunnel();
    ASSERT_TRUE(waitUntil([this] { return logind.locks.size() == 1; })) << output().toStdString();
    EXPECT_EQ(logind.locks[0].what, "sleep");
    EXPECT_EQ(logind.locks[0].mode, "delay");
    EXPECT_FALSE(FakeLogind::isReleased(logind.locks[0]));

    prepareForSleep(true);
    ASSERT_TRUE(waitUntil([this] { return providerLog().contains("sleep"); }));
    // While the provider has not answered, the lock holds the sleep back (netd's bound is 3 s).
    EXPECT_FALSE(FakeLogind::isReleased(logind.locks[0])) << "the sleep went on before the provider answered";
    answerSleep();
    ASSERT_TRUE(waitUntil([this] { return FakeLogind::isReleased(logind.locks[0]); }));
    EXPECT_TRUE(providerLog().contains("sleep done"))
            << "the lock was released before the provider's sleep ended";
    EXPECT_FALSE(drainedOutput().contains("did not answer the sleep in time"));

    prepareForSleep(false);
    ASSERT_TRUE(waitUntil([this] { return providerLog().contains("wake"); }));
    EXPECT_EQ(providerLog(), (QStringList{"start", "sleep", "sleep done", "wake"}));
    // Awake again: a new lock holds the next sleep.
    ASSERT_TRUE(waitUntil([this] { return logind.locks.size() == 2; }));
    EXPECT_FALSE(FakeLogind::isReleased(logind.locks[1]));
    EXPECT_EQ(manager->connection().status(), VPNStatus::Connected);
}

TEST_F(NetdSleepWakeTest, AProviderThatNeverAnswersHoldsTheSleepOnlyForTheBound)
{
    registerLogind();
    ASSERT_TRUE(startNetd(bus.address)) << output().toStdString();
    connectTunnel();
    ASSERT_TRUE(waitUntil([this] { return logind.locks.size() == 1; }));

    prepareForSleep(true);
    ASSERT_TRUE(waitUntil([this] { return FakeLogind::isReleased(logind.locks[0]); }, 8000));
    // The release can reach the fake logind before the log line reaches the pipe.
    EXPECT_TRUE(waitUntil([this] { return output().contains("did not answer the sleep in time"); }))
            << output().toStdString();
    EXPECT_EQ(providerLog(), (QStringList{"start", "sleep"}));
}

TEST_F(NetdSleepWakeTest, WithoutATunnelTheSleepGoesOnAtOnce)
{
    registerLogind();
    ASSERT_TRUE(startNetd(bus.address)) << output().toStdString();
    ASSERT_TRUE(waitUntil([this] { return logind.locks.size() == 1; }));

    prepareForSleep(true);
    ASSERT_TRUE(waitUntil([this] { return FakeLogind::isReleased(logind.locks[0]); }));
    EXPECT_FALSE(drainedOutput().contains("did not answer the sleep in time"))
            << "waited for a bound with nobody to ask";
}

// Containers and CI: no logind on the bus, or no bus at all. netd says so once and serves tunnels.
TEST_F(NetdSleepWakeTest, NetdRunsWithoutLogindOrWithoutABus)
{
    struct Case
    {
        const char* name;
        QString address;
        const char* logged;
    };
    const std::vector<Case> cases{
            {"a bus without logind", bus.address, "no logind"},
            {"no bus", "unix:path=" + dir.filePath("no-such-bus"), "no system bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.filePath("provider.log"));
        ASSERT_TRUE(startNetd(c.address)) << output().toStdString();
        connectTunnel();
        // netd says it before it serves the tunnel, but the line may still wait in the pipe.
        EXPECT_EQ(drainedOutput().count(c.logged), 1) << output().toStdString();
        stopNetd();
    }
}

} // namespace ravix::test

#include "NetdSleepWakeTest.moc"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/wire/ProfileRequests.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

class NetdTunnelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(netd.start()) << netd.output().toStdString();
        client = std::make_unique<NetdClient>(netd.socketPath());
    }

    std::shared_ptr<TunnelProviderManager> saved(bool onDemand = false)
    {
        return ravix::test::savedTestProfile(*client, onDemand);
    }

    // Every status the session reports from now on.
    std::shared_ptr<std::vector<VPNStatus>> record(TunnelProviderManager& manager)
    {
        auto seen = std::make_shared<std::vector<VPNStatus>>();
        QObject::connect(&manager.connection(), &TunnelProviderSession::statusChanged, &manager.connection(),
                [seen, &manager] { seen->push_back(manager.connection().status()); });
        return seen;
    }

    int starts() const
    {
        int count = 0;
        for (const auto& line : netd.providerLog())
            count += line.startsWith("start ") ? 1 : 0;
        return count;
    }

    NetdProcess netd{NetdProcess::Options{}};
    std::unique_ptr<NetdClient> client;
};

QByteArray procFile(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A process's environment as it was started.
std::map<QByteArray, QByteArray> startEnvironment(qint64 pid)
{
    std::map<QByteArray, QByteArray> variables;
    for (const QByteArray& entry : procFile(pid, "environ").split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            variables[entry.left(equals)] = entry.mid(equals + 1);
    }
    return variables;
}

// The first process below `pid` whose name begins with `name`, or 0.
qint64 descendantNamed(qint64 pid, const QByteArray& name)
{
    for (const QByteArray& child :
            procFile(pid, QStringLiteral("task/%1/children").arg(pid).toLatin1()).split(' ')) {
        const qint64 childPid = child.toLongLong();
        if (childPid <= 0)
            continue;
        if (procFile(childPid, "comm").startsWith(name))
            return childPid;
        if (const qint64 below = descendantNamed(childPid, name))
            return below;
    }
    return 0;
}

} // namespace

TEST_F(NetdTunnelTest, StartConnectsAndStopDisconnectsWithPushedStatus)
{
    auto manager = saved();
    EXPECT_EQ(manager->connection().status(), VPNStatus::Disconnected);
    EXPECT_FALSE(manager->identifier().empty());
    auto seen = record(*manager);

    blockingWait(manager->connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Connected; }));
    ASSERT_TRUE(manager->connection().connectedDate());
    EXPECT_LE(std::abs(manager->connection().connectedDate()->secsTo(QDateTime::currentDateTimeUtc())), 5);

    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnected; }));
    EXPECT_EQ(*seen,
            (std::vector{VPNStatus::Connecting, VPNStatus::Connected, VPNStatus::Disconnecting,
                    VPNStatus::Disconnected}));
    EXPECT_FALSE(manager->connection().connectedDate());
    const QStringList log = netd.providerLog();
    ASSERT_EQ(log.size(), 3);
    EXPECT_EQ(log[0], "start 203.0.113.5");
    EXPECT_EQ(log[2], "stop 1");

    // A fresh list load sees the same profile, disconnected.
    const auto all = blockingWait(TunnelProviderManager::loadAllFromPreferences(*client));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]->localizedDescription(), "SUB-1");
    EXPECT_EQ(all[0]->connection().status(), VPNStatus::Disconnected);
    EXPECT_EQ(all[0]->protocolConfiguration()->providerConfiguration, (Json{{"subID", "SUB-1"}}));
}

TEST_F(NetdTunnelTest, EveryMessageGetsExactlyOneAnswer)
{
    netd.writeScript(Json{{"answers", {{"\"status\"", "{\"idle\":{}}"}}}});
    auto manager = saved();
    auto& session = manager->connection();
    EXPECT_EQ(blockingWait(session.sendProviderMessage("\"status\"")), std::nullopt)
            << "no provider runs yet";

    blockingWait(session.startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Connected; }));
    EXPECT_EQ(blockingWait(session.sendProviderMessage("\"status\"")), QByteArray("{\"idle\":{}}"));
    EXPECT_EQ(blockingWait(session.sendProviderMessage("\"pause\"")), std::nullopt) << "unanswered";
    EXPECT_EQ(blockingWait(session.sendProviderMessage("status")), std::nullopt) << "not JSON";
    session.stopVPNTunnel();
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Disconnected; }));

    // A provider that keeps the completion and never answers: netd answers "none" at its time-out.
    netd.writeScript(Json{{"hangMessages", true}});
    blockingWait(session.startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Connected; }));
    EXPECT_EQ(blockingWait(session.sendProviderMessage("\"status\"")), std::nullopt);
}

TEST_F(NetdTunnelTest, AFailedStartEndsDisconnected)
{
    netd.writeScript(Json{{"startError", "app version check failed"}});
    auto manager = saved();
    auto seen = record(*manager);
    blockingWait(manager->connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return !seen->empty() && seen->back() == VPNStatus::Disconnected; }));
    EXPECT_EQ(std::count(seen->begin(), seen->end(), VPNStatus::Connected), 0);
    pump(800); // no on-demand rule: no restart
    EXPECT_EQ(starts(), 1);
}

TEST_F(NetdTunnelTest, AProviderThatIgnoresStopIsKilledAfterTheGracePeriod)
{
    netd.writeScript(Json{{"stopDelayMs", 60000}});
    auto manager = saved();
    blockingWait(manager->connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Connected; }));
    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnecting; }));
    EXPECT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnected; }, 4000))
            << "still not killed";
}

TEST_F(NetdTunnelTest, UnsavedDisabledAndRemovedProfilesCannotStart)
{
    TunnelProviderManager unsaved(*client);
    try {
        blockingWait(unsaved.connection().startVPNTunnel());
        FAIL() << "started an unsaved profile";
    } catch (const VPNError& error) {
        EXPECT_EQ(error.code(), VPNErrorCode::ConfigurationInvalid);
    }

    auto manager = saved();
    manager->setEnabled(false);
    blockingWait(manager->saveToPreferences());
    EXPECT_EQ(manager->connection().status(), VPNStatus::Invalid);
    try {
        blockingWait(manager->connection().startVPNTunnel());
        FAIL() << "started a disabled profile";
    } catch (const VPNError& error) {
        EXPECT_EQ(error.code(), VPNErrorCode::ConfigurationDisabled);
    }

    auto running = saved();
    blockingWait(running->connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return running->connection().status() == VPNStatus::Connected; }));
    const std::string id = running->identifier();
    blockingWait(running->removeFromPreferences());
    EXPECT_EQ(running->connection().status(), VPNStatus::Invalid);
    EXPECT_TRUE(waitUntil([&] { return netd.providerLog().contains("stop 10"); }))
            << "removal did not stop it";
    try {
        blockingWait(client->request("start", profileArguments(id)));
        FAIL() << "started a removed profile";
    } catch (const VPNError& error) {
        EXPECT_EQ(error.code(), VPNErrorCode::ConfigurationStale);
    }
}

TEST_F(NetdTunnelTest, OnDemandRestartsAfterAnExitUntilItIsSwitchedOff)
{
    if (!ravix::test::hostHasDefaultRoute())
        GTEST_SKIP() << "on-demand restarts wait for a network: this machine has no default route";
    netd.writeScript(Json{{"exitAfterMs", 200}});
    auto manager = saved(true); // a connect-any rule starts it at once
    ASSERT_TRUE(waitUntil([&] { return starts() >= 2; }, 4000)) << "no restart after the provider exited";

    manager->setOnDemandEnabled(false);
    blockingWait(manager->saveToPreferences());
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnected; }, 4000));
    const int before = starts();
    pump(2000);
    EXPECT_EQ(starts(), before) << "restarted with on-demand off";
}

// A provider that gives up at once is restarted after 300 ms, then 600 ms, then 1200 ms. Its own
// start and exit take as long as the machine lets them, so no window of wall-clock time can hold a
// fixed number of starts: the test reads the delays netd schedules, in order, and checks that each
// start came no sooner than the delays before it allow.
TEST_F(NetdTunnelTest, OnDemandRestartsBackOffInsteadOfSpinning)
{
    if (!ravix::test::hostHasDefaultRoute())
        GTEST_SKIP() << "on-demand restarts wait for a network: this machine has no default route";
    constexpr std::array<qint64, 3> kSchedule{300, 600, 1200}; // NetdProcess's first delay, doubling
    constexpr qint64 kTimerSlackMs = 10; // a timer may fire within a millisecond before its deadline

    netd.writeScript(Json{{"exitAfterMs", 0}}); // gives up at once, every time
    QElapsedTimer sinceSave;
    sinceSave.start();
    auto manager = saved(true); // a connect-any rule starts it at once
    std::vector<qint64> seenAt; // when this test first saw each start; never before it happened
    ASSERT_TRUE(waitUntil(
            [&] {
                for (int n = starts(); static_cast<int>(seenAt.size()) < n;)
                    seenAt.push_back(sinceSave.elapsed());
                return seenAt.size() >= kSchedule.size() + 1;
            },
            30000))
            << "only " << seenAt.size() << " starts";

    qint64 earliest = 0;
    for (std::size_t restart = 1; restart <= kSchedule.size(); ++restart) {
        earliest += kSchedule[restart - 1];
        EXPECT_GE(seenAt[restart], earliest - kTimerSlackMs) << "restart " << restart << " came too soon";
    }

    QString log;
    const QRegularExpression scheduled(QStringLiteral("on-demand restart in (\\d+) ms"));
    std::vector<qint64> delays;
    waitUntil([&] {
        log = netd.output();
        delays.clear();
        for (auto it = scheduled.globalMatch(log); it.hasNext();)
            delays.push_back(it.next().captured(1).toLongLong());
        return delays.size() >= kSchedule.size();
    });
    ASSERT_GE(delays.size(), kSchedule.size()) << log.toStdString();
    EXPECT_EQ(std::vector<qint64>(delays.begin(), delays.begin() + kSchedule.size()),
            std::vector<qint64>(kSchedule.begin(), kSchedule.end()));

    manager->setOnDemandEnabled(false);
    blockingWait(manager->saveToPreferences());
}

// A provider that cancels its tunnel with an error before it was ever up says why it cannot come up
// (a refused profile, a server it cannot work with): a restart would meet the same, so on demand makes
// none, and netd's log says why. One that was up (its engine died) is restarted, as after any exit.
TEST_F(NetdTunnelTest, OnDemandMakesNoRestartAfterTheProviderCouldNotBringItsTunnelUp)
{
    if (!ravix::test::hostHasDefaultRoute())
        GTEST_SKIP() << "on-demand restarts wait for a network: this machine has no default route";
    netd.writeScript(Json{{"refuseStart", "profile refused by the script"}});
    auto manager = saved(true); // a connect-any rule starts it at once
    // Decided where the provider's end is handled: a restart would have been scheduled there and then.
    ASSERT_TRUE(waitUntil([&] { return netd.output().contains("no on-demand restart of"); }, 10'000))
            << netd.output().toStdString();
    QString output = netd.output();
    EXPECT_TRUE(output.contains("ended its tunnel: profile refused by the script (fixture 3)"))
            << output.toStdString();
    EXPECT_FALSE(output.contains("on-demand restart in")) << output.toStdString();
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnected; }));
    if (!QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket")))
        EXPECT_TRUE(output.contains("Qt/ravix.netd warning: provider of")) << "said at warning level";

    // Started again by the member, it comes up and is cancelled with an error: that one is restarted.
    netd.writeScript(Json{{"cancelAfterMs", 0}});
    blockingWait(manager->connection().startVPNTunnel());
    EXPECT_TRUE(waitUntil([&] { return starts() == 3; }, 10'000)) << netd.output().toStdString();
    manager->setOnDemandEnabled(false);
    blockingWait(manager->saveToPreferences());
}

TEST_F(NetdTunnelTest, ACancelledTunnelEndsDisconnected)
{
    netd.writeScript(Json{{"cancelAfterMs", 100}});
    auto manager = saved();
    auto seen = record(*manager);
    blockingWait(manager->connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return !seen->empty() && seen->back() == VPNStatus::Disconnected; }));
    EXPECT_EQ(*seen,
            (std::vector{VPNStatus::Connecting, VPNStatus::Connected, VPNStatus::Disconnecting,
                    VPNStatus::Disconnected}));
    EXPECT_TRUE(netd.providerLog().contains("stop 2")) << "the provider was not told to stop";
}

// netd's own lines go through the platform log: stderr, which is not the journal's stream here, carries
// each with its category and level.
TEST_F(NetdTunnelTest, ItsLinesCarryTheirCategoryAndLevel)
{
    netd.stop();
    const QString output = netd.output();
    EXPECT_TRUE(output.contains(
            "Qt/ravix.netd warning: kill switch off: traffic outside the tunnels is never blocked\n"))
            << output.toStdString();
    EXPECT_TRUE(output.contains("Qt/ravix.netd info: stopped\n")) << output.toStdString();
}

// A tunnel's start and stop print no warning of Qt's.
TEST_F(NetdTunnelTest, AStartAndStopPrintNoQtWarning)
{
    auto manager = saved();
    blockingWait(manager->connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Connected; }));
    manager->connection().stopVPNTunnel();
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnected; }));
    netd.stop();
    const QString output = netd.output();
    ASSERT_TRUE(output.contains(" ended, exit code")) << output.toStdString();
    EXPECT_TRUE(qtLines(output).isEmpty()) << output.toStdString();
}

namespace {

void plant(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

} // namespace

// What a daemon that died left behind, damaged: netd puts back what it can read, reports the rest and starts.
TEST(NetdLeftoversTest, DamagedLeftoversAreReportedAndNetdStarts)
{
    NetdProcess::Options options;
    options.resolvConf = QByteArray(NetdProcess::kOriginalResolvConf);
    NetdProcess netd(options);
    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    netd.stop();

    const QByteArray original(NetdProcess::kOriginalResolvConf);
    plant(netd.resolvConfPath(),
            "# Written by ravix-netd while a VPN tunnel is up; restored when it ends.\n"
            "nameserver 10.8.0.1\n");
    // Only the mode of the tunnels' backup is damaged; the IKEv2 side's backup is cut off.
    plant(netd.stateDirectory() + "/resolv.conf.backup",
            R"({"path":")" + QFile::encodeName(netd.resolvConfPath())
                    + R"(","kind":"file","mode":"0644","content":")" + original.toBase64() + R"("})");
    const QByteArray cut = R"({"path":")" + QFile::encodeName(netd.resolvConfPath()) + R"(","kind":"fi)";
    plant(netd.stateDirectory() + "/ikev2-dns/resolv.conf.backup", cut);
    plant(netd.stateDirectory() + "/ikev2-dns/note.json", R"({"interface":"lo","ifindex":1,"bootId":5})");

    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    QFile resolvConf(netd.resolvConfPath());
    ASSERT_TRUE(resolvConf.open(QIODevice::ReadOnly));
    EXPECT_EQ(resolvConf.readAll(), original);
    EXPECT_FALSE(QFileInfo::exists(netd.stateDirectory() + "/resolv.conf.backup"));
    QFile kept(netd.stateDirectory() + "/ikev2-dns/resolv.conf.backup");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "a backup that does not read is kept";
    EXPECT_EQ(kept.readAll(), cut);
    EXPECT_FALSE(QFileInfo::exists(netd.stateDirectory() + "/ikev2-dns/note.json"));
    netd.waitForPendingOutput();
    EXPECT_TRUE(netd.output().contains("resolv.conf left by an earlier run not restored"))
            << netd.output().toStdString();

    NetdClient client(netd.socketPath());
    EXPECT_TRUE(ravix::test::savedTestProfile(client)->identifier().size() > 0) << "netd answers";
}

// A daemon that died between a tunnel's start and its settings left the resolv.conf backup it prepared: the
// next start removes it, and only its own files of exactly that name.
TEST(NetdLeftoversTest, BackupsPreparedByADaemonThatDiedAreRemovedAtStart)
{
    NetdProcess::Options options;
    options.resolvConf = QByteArray(NetdProcess::kOriginalResolvConf);
    NetdProcess netd(options);
    netd.writeScript(Json{{"startDelayMs", 600'000}}); // no settings come
    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    {
        NetdClient client(netd.socketPath());
        auto manager = ravix::test::savedTestProfile(client);
        blockingWait(manager->connection().startVPNTunnel());
    }
    const QString state = netd.stateDirectory();
    const QString prepared = state + "/resolv.conf.backup.prepared-1";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(prepared).size() > 0; })) << netd.output().toStdString();
    netd.crash();
    ASSERT_TRUE(QFileInfo::exists(prepared));

    // Beside it: another number, and what netd did not write that way.
    plant(state + "/resolv.conf.backup.prepared-4711", "{}");
    const QString outside = netd.folder() + "/outside";
    plant(outside, "kept");
    std::vector<QString> kept = {"resolv.conf.backup.prepared-", "resolv.conf.backup.prepared-1x",
            "resolv.conf.backup.prepared--1", "resolv.conf.backup.prepared-12345678901", "x.prepared-1",
            "resolv.conf.backup.prepared-2.tmp"};
    for (const QString& name : kept)
        plant(state + "/" + name, "{}");
    kept.push_back("resolv.conf.backup.prepared-7");
    ASSERT_TRUE(QFile::link(outside, state + "/" + kept.back()));
    kept.push_back("resolv.conf.backup.prepared-8");
    ASSERT_TRUE(QDir(state).mkdir(kept.back()));
    if (::geteuid() == 0) {
        kept.push_back("resolv.conf.backup.prepared-9"); // another user's
        plant(state + "/" + kept.back(), "{}");
        ASSERT_EQ(::chown(QFile::encodeName(state + "/" + kept.back()).constData(), 64977, 64977), 0);
    }

    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    EXPECT_FALSE(QFileInfo::exists(prepared));
    EXPECT_FALSE(QFileInfo::exists(state + "/resolv.conf.backup.prepared-4711"));
    for (const QString& name : kept)
        EXPECT_TRUE(QFileInfo(state + "/" + name).exists() || QFileInfo(state + "/" + name).isSymLink())
                << name.toStdString();
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), "kept");
    QFile resolvConf(netd.resolvConfPath());
    ASSERT_TRUE(resolvConf.open(QIODevice::ReadOnly));
    EXPECT_EQ(resolvConf.readAll(), *options.resolvConf);
}

// netd runs with the allocator setting its unit (here the test bed's launcher) gives it, as the process
// that was started: no second start of itself. Its providers get the environment netd was given.
TEST(NetdAllocatorTest, NetdRunsWithTheAllocatorSettingItIsGivenAndItsProviderGetsTheSameEnvironment)
{
    NetdProcess netd(NetdProcess::Options{});
    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    NetdClient client(netd.socketPath());
    auto manager = ravix::test::savedTestProfile(client);
    blockingWait(manager->connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Connected; }));

    EXPECT_EQ(procFile(netd.pid(), "comm"), "ravix-netd\n");
    const auto own = startEnvironment(netd.pid());
    ASSERT_TRUE(own.contains("GLIBC_TUNABLES"));
    EXPECT_EQ(own.at("GLIBC_TUNABLES"), "glibc.malloc.tcache_count=2");
    const qint64 provider = descendantNamed(netd.pid(), "netext_fixture");
    ASSERT_NE(provider, 0);
    const auto given = startEnvironment(provider);
    ASSERT_TRUE(given.contains("GLIBC_TUNABLES"));
    EXPECT_EQ(given.at("GLIBC_TUNABLES"), "glibc.malloc.tcache_count=2");
    EXPECT_EQ(std::count_if(given.begin(), given.end(),
                      [](const auto& variable) { return variable.first.startsWith("RAVIX_NETD_"); }),
            0);
    EXPECT_TRUE(given.contains("RAVIX_FIXTURE_SCRIPT")) << "the provider's environment is read";
    manager->connection().stopVPNTunnel();
    EXPECT_TRUE(waitUntil([&] { return manager->connection().status() == VPNStatus::Disconnected; }));
}

} // namespace ravix::test

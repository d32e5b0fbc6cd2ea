#include <algorithm>
#include <atomic>
#include <functional>
#include <iostream>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "platform/vici/ViciClient.h"
#include "platform/keychain/MemoryKeychain.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "testbed/hosts/IKEv2Hosts.h"
#include "testbed/netd/MemberProcess.h"
#include "testbed/netd/NetdProcess.h"
#include "vpn_control/IKEv2VPNService.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using platform::blockingWait;
using platform::VPNStatus;

constexpr int kConnectWaitMs = 20000;
constexpr const char* kResolvConfBefore =
        "# the namespace's own resolver\nnameserver 192.0.2.53\nsearch example.test\n";

using test::IKEv2Hosts;
using test::runShell;

QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The packets an nftables counter of the netdev table "rvxv6" in `netns` has counted; -1 if unread.
long long counterPackets(const QString& netns, const char* counter)
{
    QByteArray out;
    runShell(QStringLiteral("ip netns exec %1 nft list counter netdev rvxv6 %2")
                     .arg(netns, QLatin1String(counter)),
            &out);
    const auto at = out.indexOf("packets ");
    return at < 0 ? -1 : out.mid(at + 8).split(' ').front().toLongLong();
}

// An IPv6 UDP socket made in the network namespace `netns`, which the calling thread enters for good
// (setns() moves that thread only); -1 if it cannot.
int udpSocketIn(const QString& netns)
{
    const int namespaceFd =
            ::open(QFile::encodeName("/run/netns/" + netns).constData(), O_RDONLY | O_CLOEXEC);
    if (namespaceFd < 0)
        return -1;
    const bool entered = ::setns(namespaceFd, CLONE_NEWNET) == 0;
    ::close(namespaceFd);
    return entered ? ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0) : -1;
}

sockaddr_in6 ipv6Destination(const char* address, std::uint16_t port)
{
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    inet_pton(AF_INET6, address, &to.sin6_addr);
    return to;
}

class IKEv2EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "network namespaces and charon need root";
        if (!IKEv2Hosts::charonInstalled())
            GTEST_SKIP() << "charon is not installed";
        hosts = std::make_unique<IKEv2Hosts>(hostOptions);
        ASSERT_TRUE(hosts->setUp()) << hosts->error().toStdString();
        qputenv("RAVIX_VICI_SOCKET", hosts->clientViciSocket().toUtf8());
        test::NetdProcess::Options options;
        options.netns = hosts->clientNetns();
        options.group = QStringLiteral("0");
        options.resolvConf = kResolvConfBefore;
        netd = std::make_unique<test::NetdProcess>(options);
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<platform::NetdClient>(netd->socketPath());
        manager = std::make_unique<platform::IKEv2NetdManager>(*client);
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        netd.reset();
        hosts.reset();
        qunsetenv("RAVIX_VICI_SOCKET");
    }

    IKEv2Config config(const QString& certificatePath, const QString& password) const
    {
        return IKEv2Config{"net.ravix.RAVIX", "SUB-1", "SUB-1", "203.0.113.7",
                hosts->serverAddress().toStdString(), hosts->username().toStdString(), password.toStdString(),
                readAll(certificatePath).toStdString()};
    }

    // Saves and starts the profile; the statuses seen from the start until the tunnel is connected
    // or down again.
    std::vector<VPNStatus> connect(IKEv2VPNService& service, const IKEv2Config& record)
    {
        blockingWait(service.saveProfile(record));
        std::vector<VPNStatus> seen;
        QObject context;
        QObject::connect(manager.get(), &platform::IKEv2Manager::statusChanged, &context,
                [&] { seen.push_back(manager->status()); });
        blockingWait(service.start());
        const bool ended = QTest::qWaitFor(
                [&] {
                    const bool started =
                            std::find(seen.begin(), seen.end(), VPNStatus::Connecting) != seen.end();
                    return manager->status() == VPNStatus::Connected
                            || (started && manager->status() == VPNStatus::Disconnected);
                },
                kConnectWaitMs);
        EXPECT_TRUE(ended) << "no outcome within " << kConnectWaitMs << " ms";
        return seen;
    }

    QList<QByteArray> sharedSecretsInCharon()
    {
        platform::ViciClient vici;
        blockingWait(vici.connectToSocket(hosts->clientViciSocket(), 5s));
        return blockingWait(vici.call("get-shared")).list("keys").value_or(QList<QByteArray>());
    }

    // Names of the connections and IKE SAs the client charon holds.
    QList<QByteArray> connectionsInCharon()
    {
        platform::ViciClient vici;
        blockingWait(vici.connectToSocket(hosts->clientViciSocket(), 5s));
        QList<QByteArray> names;
        platform::ViciMessage noblock;
        noblock.set("noblock", "yes");
        const std::pair<const char*, const char*> listings[] = {{"list-conns", "list-conn"},
                {"list-sas", "list-sa"}};
        for (const auto& [command, event] : listings) {
            const auto collected = blockingWait(vici.callCollecting(command, noblock, event));
            for (const auto& message : collected.events)
                for (const auto& entry : message.entries())
                    names.push_back(entry.name);
        }
        return names;
    }

    QByteArray resolvConf() const { return readAll(netd->resolvConfPath()); }

    // After a stop: netd reports the tunnel disconnected, and still runs.
    ::testing::AssertionResult stopped()
    {
        const bool ended = QTest::qWaitFor(
                [&] { return manager->status() == VPNStatus::Disconnected || !netd->isRunning(); }, 10000);
        if (!netd->isRunning())
            return ::testing::AssertionFailure() << "ravix-netd ended";
        if (!ended)
            return ::testing::AssertionFailure() << "no disconnected status within 10 s";
        return ::testing::AssertionSuccess();
    }

    // Connects the member's IKEv2 tunnel and checks that it is up with the responder's DNS server.
    void connectWithDns(IKEv2VPNService& service)
    {
        connect(service, config(hosts->serverCertificatePath(), hosts->password()));
        ASSERT_EQ(manager->status(), VPNStatus::Connected) << hosts->clientLog().toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
                [&] { return resolvConf().contains("nameserver " + hosts->dnsAddress().toUtf8()); }, 5000))
                << resolvConf().toStdString() << "\n"
                << netd->output().toStdString();
        ASSERT_FALSE(connectionsInCharon().isEmpty());
    }

    IKEv2Hosts::Options hostOptions;
    std::unique_ptr<IKEv2Hosts> hosts;
    std::unique_ptr<test::NetdProcess> netd;
    std::unique_ptr<platform::NetdClient> client;
    std::unique_ptr<platform::IKEv2NetdManager> manager;
    platform::MemoryKeychain keychain;
};

TEST_F(IKEv2EndToEndTest, ConnectsPingsThroughTheTunnelAndForgetsTheSecretOnStop)
{
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    const auto seen = connect(service, config(hosts->serverCertificatePath(), hosts->password()));
    ASSERT_EQ(manager->status(), VPNStatus::Connected) << hosts->clientLog().toStdString();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), VPNStatus::Connecting);
    EXPECT_TRUE(service.getConnectionTime());
    EXPECT_FALSE(sharedSecretsInCharon().isEmpty());

    QByteArray out;
    EXPECT_TRUE(runShell(QStringLiteral("ip netns exec %1 ping -c 3 -i 0.2 -W 2 %2")
                                 .arg(hosts->clientNetns(), hosts->innerAddress()),
            &out))
            << out.toStdString();

    service.stop();
    ASSERT_TRUE(stopped()) << netd->output().toStdString();
    EXPECT_TRUE(sharedSecretsInCharon().isEmpty()) << "netd says disconnected only once the secret is out";
}

TEST_F(IKEv2EndToEndTest, ConnectingAndStoppingAtOnceTwentyTimesLeavesNothingBehind)
{
    // charon's updown helper reports up and down to netd and closes, while netd pushes the statuses of
    // the same moments to every connection of the member (root here, as the helper is).
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        connect(service, config(hosts->serverCertificatePath(), hosts->password()));
        ASSERT_EQ(manager->status(), VPNStatus::Connected) << netd->output().toStdString();
        service.stop();
        ASSERT_TRUE(stopped()) << netd->output().toStdString();
        ASSERT_TRUE(sharedSecretsInCharon().isEmpty());
    }
    EXPECT_EQ(resolvConf(), QByteArray(kResolvConfBefore));
    const QList<QByteArray> names = connectionsInCharon();
    EXPECT_EQ(names.count(QByteArray("ravix-ikev2-") + QByteArray::number(::geteuid())), 1)
            << "the connection stays loaded, its SA is gone: " << names.join(' ').toStdString();
}

TEST_F(IKEv2EndToEndTest, TheServersDnsIsAppliedWhileUpAndTheOldResolverComesBackOnStop)
{
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));
    EXPECT_FALSE(resolvConf().contains("192.0.2.53")) << "every query goes to the VPN's server";

    service.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->status() == VPNStatus::Disconnected; }, 10000));
    EXPECT_EQ(resolvConf(), QByteArray(kResolvConfBefore));
}

TEST_F(IKEv2EndToEndTest, AStoppedDaemonLeavesNothingInCharonNorInTheResolver)
{
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));

    netd->stop(); // SIGTERM
    EXPECT_TRUE(connectionsInCharon().isEmpty()) << connectionsInCharon().join(' ').toStdString();
    EXPECT_TRUE(sharedSecretsInCharon().isEmpty());
    EXPECT_EQ(resolvConf(), QByteArray(kResolvConfBefore));
    EXPECT_TRUE(netd->output().contains("stopped")) << netd->output().toStdString();
}

// The IKEv2 status netd answers, as a window started afresh reads it.
VPNStatus ikev2StatusOf(const test::NetdProcess& netd)
{
    const auto answers = test::requestsAs(test::MemberIdentity{::geteuid(), ::getegid(), {}},
            netd.socketPath(), {platform::Json{{"id", 1}, {"op", "ikev2.load"}}});
    if (answers.size() != 1 || !answers[0].contains("result"))
        return VPNStatus::Invalid;
    return platform::ProfileStatus::readFrom(answers[0]["result"]).statusOrInvalid();
}

TEST_F(IKEv2EndToEndTest, ADaemonStartedAfterACrashRemovesWhatTheDeadOneLeft)
{
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));

    netd->crash();
    ASSERT_FALSE(connectionsInCharon().isEmpty()) << "the dead daemon's connection is still in charon";
    ASSERT_FALSE(sharedSecretsInCharon().isEmpty());
    ASSERT_NE(resolvConf(), QByteArray(kResolvConfBefore));

    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    // No tunnel is left: the status says so from netd's first answer on, also once charon has ended the
    // dead daemon's SA (its events then are no news of this run's tunnel).
    EXPECT_EQ(ikev2StatusOf(*netd), VPNStatus::Disconnected);
    EXPECT_TRUE(connectionsInCharon().isEmpty()) << connectionsInCharon().join(' ').toStdString();
    EXPECT_TRUE(sharedSecretsInCharon().isEmpty());
    EXPECT_EQ(resolvConf(), QByteArray(kResolvConfBefore));
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->status() == VPNStatus::Disconnected; }, 10'000));
    QTest::qWait(500); // the events of the SA's end, had they come late
    EXPECT_EQ(ikev2StatusOf(*netd), VPNStatus::Disconnected);
    EXPECT_EQ(manager->status(), VPNStatus::Disconnected);

    // The next connect works and ends as ever.
    connect(service, config(hosts->serverCertificatePath(), hosts->password()));
    EXPECT_EQ(manager->status(), VPNStatus::Connected) << netd->output().toStdString();
    service.stop();
    EXPECT_TRUE(stopped()) << netd->output().toStdString();
}

TEST_F(IKEv2EndToEndTest, AWrongPasswordOrAnotherServerCertificateNeverConnects)
{
    struct Row
    {
        const char* name;
        bool otherCertificate;
        bool wrongPassword;
        const char* clientLogs; // why charon gave up
    };
    const Row rows[] = {
            {"wrong password", false, true, "EAP-MS-CHAPv2 failed"},
            {"server certificate other than the pinned one", true, false, "constraint check failed"},
    };
    for (const auto& row : rows) {
        IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
        const auto seen = connect(service,
                config(row.otherCertificate ? hosts->otherCertificatePath() : hosts->serverCertificatePath(),
                        row.wrongPassword ? QStringLiteral("wrong") : hosts->password()));
        EXPECT_EQ(manager->status(), VPNStatus::Disconnected) << row.name;
        ASSERT_FALSE(seen.empty()) << row.name;
        EXPECT_EQ(seen.front(), VPNStatus::Connecting) << row.name;
        EXPECT_TRUE(std::find(seen.begin(), seen.end(), VPNStatus::Connected) == seen.end()) << row.name;
        EXPECT_TRUE(hosts->clientLog().contains(QLatin1String(row.clientLogs))) << row.name;
        // The secret goes with the failed connection, before any stop: charon would offer it to
        // another member's connection that names the same user.
        EXPECT_TRUE(QTest::qWaitFor([&] { return sharedSecretsInCharon().isEmpty(); }, 5000)) << row.name;
        blockingWait(service.stopAndRemove());
        EXPECT_TRUE(sharedSecretsInCharon().isEmpty()) << row.name;
    }
}

// The server ends the tunnel: charon reports the IKE SA down before its child, whose late news must not
// bring the tunnel back as disconnecting (which would keep the IPv6 block and refuse other members' starts).
TEST_F(IKEv2EndToEndTest, ATunnelTheServerEndsIsDisconnectedAndLiftsTheIPv6Block)
{
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));
    const auto blockListed = [&] {
        return runShell(QStringLiteral("ip netns exec %1 nft list table inet ravix_ipv6_block >/dev/null")
                                .arg(hosts->clientNetns()));
    };
    ASSERT_TRUE(blockListed());

    platform::ViciClient server;
    blockingWait(server.connectToSocket(hosts->serverViciSocket(), 5s));
    platform::ViciMessage terminate;
    terminate.set("ike", "rw");
    terminate.set("timeout", "5000");
    blockingWait(server.callChecked("terminate", terminate, 10s));
    EXPECT_TRUE(QTest::qWaitFor([&] { return manager->status() == VPNStatus::Disconnected; }, 10000))
            << "still " << platform::vpnStatusName(manager->status()) << "\n"
            << hosts->clientLog().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !blockListed(); }, 5000)) << "the IPv6 block stayed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolvConf() == QByteArray(kResolvConfBefore); }, 5000))
            << resolvConf().toStdString();
    EXPECT_EQ(ikev2StatusOf(*netd), VPNStatus::Disconnected);
    EXPECT_TRUE(QTest::qWaitFor([&] { return sharedSecretsInCharon().isEmpty(); }, 5000))
            << "the secret outlived the tunnel";

    // The next connect works.
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));
    service.stop();
    ASSERT_TRUE(stopped()) << netd->output().toStdString();
}

TEST_F(IKEv2EndToEndTest, CharonKilledDuringATunnelEndsItDisconnectedAndTheNextConnectWorks)
{
    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));

    QElapsedTimer sinceKill;
    qint64 disconnectedAfterMs = -1;
    QObject context;
    QObject::connect(manager.get(), &platform::IKEv2Manager::statusChanged, &context, [&] {
        if (disconnectedAfterMs < 0 && manager->status() == VPNStatus::Disconnected)
            disconnectedAfterMs = sinceKill.elapsed();
    });
    sinceKill.start();
    ASSERT_TRUE(hosts->killClientCharon());
    ASSERT_TRUE(QTest::qWaitFor([&] { return disconnectedAfterMs >= 0; }, 10000))
            << "still " << platform::vpnStatusName(manager->status()) << "\n"
            << netd->output().toStdString();
    std::cout << "[ figure ] disconnected " << disconnectedAfterMs << " ms after kill -9 of charon"
              << std::endl;
    RecordProperty("disconnectedAfterMs", static_cast<int>(disconnectedAfterMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolvConf() == QByteArray(kResolvConfBefore); }, 5000))
            << "the received DNS stayed: " << resolvConf().toStdString();

    service.stop(); // without charon
    ASSERT_TRUE(stopped()) << netd->output().toStdString();

    ASSERT_TRUE(hosts->restartClientCharon()) << hosts->error().toStdString();
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));
    QByteArray out;
    EXPECT_TRUE(runShell(QStringLiteral("ip netns exec %1 ping -c 3 -i 0.2 -W 2 %2")
                                 .arg(hosts->clientNetns(), hosts->innerAddress()),
            &out))
            << out.toStdString();
    service.stop();
    ASSERT_TRUE(stopped()) << netd->output().toStdString();
}

TEST_F(IKEv2EndToEndTest, IPv6BesideTheIPv4OnlyTunnelIsBlockedWhileItIsUp)
{
    // The outer link carries IPv6 as well: a neighbour with a global address, and a default route.
    ASSERT_TRUE(runShell(QStringLiteral("ip -n %1 -6 addr add 2001:db8:1::1/64 dev rvxike0 nodad && "
                                        "ip -n %2 -6 addr add 2001:db8:1::2/64 dev rvxike1 nodad && "
                                        "ip -n %2 -6 route add default via 2001:db8:1::1")
                                 .arg(hosts->serverNetns(), hosts->clientNetns())));
    const auto reachesTheNeighbour = [&] {
        return runShell(QStringLiteral("ip netns exec %1 ping -6 -c 1 -W 2 2001:db8:1::1 >/dev/null")
                                .arg(hosts->clientNetns()));
    };
    ASSERT_TRUE(reachesTheNeighbour()) << "IPv6 does not work without a tunnel";

    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));
    EXPECT_FALSE(reachesTheNeighbour()) << "IPv6 left beside the IPv4-only tunnel";

    // A firewall's reload takes the block's table; netd puts it back at once, for as long as the tunnel.
    const auto blockListed = [&] {
        return runShell(QStringLiteral("ip netns exec %1 nft list table inet ravix_ipv6_block >/dev/null")
                                .arg(hosts->clientNetns()));
    };
    ASSERT_TRUE(runShell(QStringLiteral("ip netns exec %1 nft flush ruleset").arg(hosts->clientNetns())));
    EXPECT_TRUE(QTest::qWaitFor(blockListed, 5000)) << "the IPv6 block did not come back after a reload";
    EXPECT_FALSE(reachesTheNeighbour()) << "IPv6 left after a firewall reload";
    EXPECT_TRUE(QTest::qWaitFor(
            [&] { return netd->output().contains("IPv6 block: its table was removed by process"); }, 5000))
            << netd->output().toStdString();

    service.stop();
    ASSERT_TRUE(stopped()) << netd->output().toStdString();
    EXPECT_TRUE(reachesTheNeighbour()) << "the IPv6 block stayed after the tunnel";
}

// A fast sender of IPv6 datagrams beside the tunnel, and what of it reaches the outer link's far side: a
// firewall reloading in a storm leaves no gap (the block's owned copy stands while netd puts the table
// back), nor does netd's death (the block's holder keeps the copy) with a reload after it. The next netd
// lifts the block once it has ended the tunnel the dead one left.
TEST_F(IKEv2EndToEndTest, TheIPv6BlockLeavesNoGapUnderAFlushStormNorWhileNetdIsDown)
{
    ASSERT_TRUE(runShell(QStringLiteral("ip -n %1 -6 addr add 2001:db8:1::1/64 dev rvxike0 nodad && "
                                        "ip -n %2 -6 addr add 2001:db8:1::2/64 dev rvxike1 nodad && "
                                        "ip -n %2 -6 route add default via 2001:db8:1::1 && "
                                        "ip netns exec %1 nft -f - <<'EOF'\n"
                                        "table netdev rvxv6 {\n"
                                        "  counter sent {}\n"
                                        "  chain ingress {\n"
                                        "    type filter hook ingress device \"rvxike0\" priority 0;\n"
                                        "    ip6 daddr 2001:db8:1::1 udp dport 9 counter name \"sent\"\n"
                                        "  }\n"
                                        "}\n"
                                        "EOF")
                                 .arg(hosts->serverNetns(), hosts->clientNetns())));
    const auto sent = [&] { return counterPackets(hosts->serverNetns(), "sent"); };
    const auto listed = [&](const char* table) {
        return runShell(QStringLiteral("ip netns exec %1 nft list table inet %2 >/dev/null")
                                .arg(hosts->clientNetns(), QString::fromLatin1(table)));
    };
    const auto flushes = [&](int count) {
        return runShell(
                QStringLiteral("ip netns exec %1 sh -c 'for i in $(seq %2); do nft flush ruleset; done'")
                        .arg(hosts->clientNetns())
                        .arg(count));
    };

    // A thread of its own enters the client's namespace (setns() moves the calling thread only) and sends
    // as fast as it can.
    std::atomic<bool> sending{true};
    std::thread sender([&sending, netns = hosts->clientNetns()] {
        const int udp = udpSocketIn(netns);
        if (udp < 0)
            return;
        const sockaddr_in6 to = ipv6Destination("2001:db8:1::1", 9);
        while (sending) {
            ::sendto(udp, "x", 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            ::usleep(200);
        }
        ::close(udp);
    });
    const std::unique_ptr<std::thread, std::function<void(std::thread*)>> stopSending(&sender,
            [&sending](std::thread* thread) {
                sending = false;
                thread->join();
            });
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent() > 0; }, 5000)) << "the sender's datagrams do not arrive";

    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    ASSERT_NO_FATAL_FAILURE(connectWithDns(service));
    ASSERT_TRUE(listed("ravix_ipv6_block_owned")) << netd->output().toStdString();
    const long long before = sent();
    ASSERT_TRUE(flushes(200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed("ravix_ipv6_block"); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(sent(), before) << "IPv6 left in a flush storm";

    // netd dies; charon's tunnel stays. A reload meanwhile leaves the owned copy, which the holder keeps.
    netd->crash();
    ASSERT_TRUE(flushes(1));
    EXPECT_TRUE(listed("ravix_ipv6_block_owned")) << "the owned copy went with netd";
    QTest::qWait(1000);
    EXPECT_EQ(sent(), before) << "IPv6 left while netd was down";

    // The next netd ends the tunnel the dead one left in charon, then lifts the block.
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sent() > before; }, 10'000))
            << "the block stayed without a tunnel\n"
            << netd->output().toStdString();
    EXPECT_FALSE(listed("ravix_ipv6_block_owned"));
}

// The responder is reached over IPv6 only, given by its address or by a name that resolves to it alone.
class IKEv2OverIPv6Test : public IKEv2EndToEndTest, public ::testing::WithParamInterface<bool>
{
protected:
    IKEv2OverIPv6Test()
    {
        hostOptions.outerIPv6 = true;
        if (GetParam())
            hostOptions.serverName = QStringLiteral("ikev2.ravix.test");
    }
};

// Datagrams sent from a thread in the client's namespace (setns() moves the calling thread only).
void sendDatagrams(const QString& netns, const char* address, std::uint16_t port, int count)
{
    std::thread sender([&] {
        const int udp = udpSocketIn(netns);
        if (udp < 0)
            return;
        const sockaddr_in6 to = ipv6Destination(address, port);
        for (int sent = 0; sent < count; ++sent)
            ::sendto(udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(udp);
    });
    sender.join();
}

// The IPv6 block beside the tunnel lets charon's own packets to the server out (IKE, and ESP in UDP),
// through the connect, the traffic and a rekeying; whatever else leaves over IPv6 stays blocked: the same
// server on another port, another address on the link, and UDP 500 to that other address.
TEST_P(IKEv2OverIPv6Test, TheTunnelWorksAndTheBlockStillHoldsBesideIt)
{
    constexpr const char* kServer = "fd99::1";
    constexpr const char* kOther = "fd99::3";
    ASSERT_TRUE(runShell(QStringLiteral("ip -n %1 -6 addr add %2/64 dev rvxike0 nodad && "
                                        "ip netns exec %1 nft -f - <<'EOF'\n"
                                        "table netdev rvxv6 {\n"
                                        "  counter leaked {}\n"
                                        "  chain ingress {\n"
                                        "    type filter hook ingress device \"rvxike0\" priority 0;\n"
                                        "    ip6 daddr %3 udp dport 9 counter name \"leaked\"\n"
                                        "    ip6 daddr %2 udp dport { 9, 500 } counter name \"leaked\"\n"
                                        "  }\n"
                                        "}\n"
                                        "EOF")
                                 .arg(hosts->serverNetns(), QLatin1String(kOther), QLatin1String(kServer))));
    const auto leaked = [&] { return counterPackets(hosts->serverNetns(), "leaked"); };
    const auto sendBeside = [&] {
        sendDatagrams(hosts->clientNetns(), kServer, 9, 3);
        sendDatagrams(hosts->clientNetns(), kOther, 9, 3);
        sendDatagrams(hosts->clientNetns(), kOther, 500, 3);
    };
    sendBeside();
    ASSERT_TRUE(QTest::qWaitFor([&] { return leaked() == 9; }, 5000))
            << "the datagrams do not arrive untunnelled";

    IKEv2VPNService service(std::nullopt, false, false, keychain, *manager);
    connect(service, config(hosts->serverCertificatePath(), hosts->password()));
    ASSERT_EQ(manager->status(), VPNStatus::Connected) << hosts->clientLog().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return runShell(
                        QStringLiteral("ip netns exec %1 nft list table inet ravix_ipv6_block >/dev/null")
                                .arg(hosts->clientNetns()));
            },
            5000))
            << "no IPv6 block beside the tunnel\n"
            << netd->output().toStdString();

    EXPECT_TRUE(runShell(QStringLiteral("ip netns exec %1 ping -c 3 -i 0.2 -W 2 %2")
                                 .arg(hosts->clientNetns(), hosts->innerAddress())))
            << "no traffic through the tunnel beside the block";
    sendBeside();
    EXPECT_TRUE(runShell(QStringLiteral("ip netns exec %1 ping -c 1 -W 2 %2")
                                 .arg(hosts->clientNetns(), hosts->innerAddress())));
    EXPECT_EQ(leaked(), 9) << "IPv6 beside the tunnel left";

    // A rekeying of the IKE SA: an exchange of charon's after the block went in.
    platform::ViciClient vici;
    blockingWait(vici.connectToSocket(hosts->clientViciSocket(), 5s));
    platform::ViciMessage rekey;
    rekey.set("ike", "ravix-ikev2-" + QByteArray::number(::geteuid()));
    blockingWait(vici.call("rekey", rekey));
    EXPECT_TRUE(QTest::qWaitFor([&] { return hosts->clientLog().contains(QLatin1String("rekeyed between")); },
            10'000))
            << hosts->clientLog().toStdString();
    EXPECT_EQ(manager->status(), VPNStatus::Connected);
    EXPECT_TRUE(runShell(QStringLiteral("ip netns exec %1 ping -c 1 -W 2 %2")
                                 .arg(hosts->clientNetns(), hosts->innerAddress())))
            << "no traffic through the tunnel after the rekeying";

    service.stop();
    ASSERT_TRUE(stopped()) << netd->output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(ServerGivenBy, IKEv2OverIPv6Test, ::testing::Bool(),
        [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Name" : "Address"; });

} // namespace
} // namespace ravix::test

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <set>
#include <string>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr const char* kTunnel = "rvxtun0";
constexpr const char* kOriginalResolvConf = "nameserver 192.0.2.53\n";

// Runs a command and returns its standard output; empty on failure.
QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// The routes of the main table as "destination|gateway|device", without the link-local ones the
// kernel makes for every IPv6 device.
std::set<std::string> routes(const QString& netns, const char* family)
{
    const QByteArray output = run("ip", {"-n", netns, "-j", family, "route", "show"});
    std::set<std::string> result;
    const Json list = Json::parse(output.toStdString(), nullptr, false);
    if (!list.is_array())
        return result;
    for (const auto& route : list) {
        const std::string destination = route.value("dst", std::string());
        if (destination.rfind("fe80:", 0) == 0)
            continue;
        result.insert(destination + "|" + route.value("gateway", std::string()) + "|"
                + route.value("dev", std::string()));
    }
    return result;
}

std::set<std::string> addresses(const QString& netns)
{
    const Json list = Json::parse(
            run("ip", {"-n", netns, "-j", "addr", "show", "dev", kTunnel}).toStdString(), nullptr, false);
    std::set<std::string> result;
    if (!list.is_array() || list.empty())
        return result;
    for (const auto& info : list[0].value("addr_info", Json::array())) {
        const std::string local = info.value("local", std::string());
        if (local.rfind("fe80:", 0) != 0)
            result.insert(local + "/" + std::to_string(info.value("prefixlen", 0)));
    }
    return result;
}

Json tunnelSettings()
{
    return Json::parse(R"({
        "interfaceName": "rvxtun0",
        "tunnelRemoteAddress": "203.0.113.5",
        "mtu": 1400,
        "ipv4": {"addresses": ["10.8.0.6"], "subnetMasks": ["255.255.255.0"],
                 "includedRoutes": [{"destinationAddress": "0.0.0.0", "destinationSubnetMask": "0.0.0.0"}]},
        "ipv6": {"addresses": ["fd00:8::6"], "networkPrefixLengths": [64],
                 "includedRoutes": [{"destinationAddress": "::", "destinationNetworkPrefixLength": 0}]},
        "dns": {"servers": ["10.8.0.1"], "searchDomains": ["corp.example"], "matchDomains": [""]}
    })");
}

class NetdNamespaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces";
        netns = QString("ravixnetd%1").arg(getpid());
        run("ip", {"netns", "del", netns});
        int code = 0;
        run("ip", {"netns", "add", netns}, &code);
        ASSERT_EQ(code, 0) << "ip netns add failed";
        created = true;
        // An uplink with a default route, as a machine has before any tunnel.
        for (const QStringList& command : {QStringList{"link", "set", "lo", "up"},
                     QStringList{"link", "add", "uplink", "type", "veth", "peer", "name", "uplinkpeer"},
                     QStringList{"link", "set", "uplinkpeer", "up"},
                     QStringList{"addr", "add", "10.99.0.2/24", "dev", "uplink"},
                     QStringList{"link", "set", "uplink", "up"},
                     QStringList{"route", "add", "default", "via", "10.99.0.1", "dev", "uplink"}}) {
            run("ip", QStringList{"-n", netns} + command, &code);
            ASSERT_EQ(code, 0) << command.join(' ').toStdString();
        }
        NetdProcess::Options options;
        options.netns = netns;
        options.resolvConf = kOriginalResolvConf;
        netd = std::make_unique<NetdProcess>(options);
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<NetdClient>(netd->socketPath());
    }

    void TearDown() override
    {
        client.reset();
        netd.reset(); // stops netd before its namespace goes
        if (created)
            run("ip", {"netns", "del", netns});
    }

    QByteArray resolvConf() const
    {
        QFile file(netd->resolvConfPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool killSwitchPresent()
    {
        int code = 0;
        run("ip", {"netns", "exec", netns, "nft", "list", "table", "inet", "ravix_killswitch"}, &code);
        return code == 0;
    }

    pid_t providerPid() const
    {
        for (const auto& line : netd->providerLog()) {
            if (line.startsWith("pid "))
                return line.mid(4).toInt();
        }
        return 0;
    }

    // Saves the full-tunnel profile "SUB-1" and starts it.
    static void saveAndStart(TunnelProviderManager& manager, bool excludeLocalNetworks = false)
    {
        manager.setLocalizedDescription("SUB-1");
        manager.setEnabled(true);
        TunnelProviderProtocol protocol;
        protocol.serverAddress = "203.0.113.5";
        protocol.includeAllNetworks = true;
        protocol.excludeLocalNetworks = excludeLocalNetworks;
        manager.setProtocolConfiguration(protocol);
        blockingWait(manager.saveToPreferences());
        blockingWait(manager.connection().startVPNTunnel());
    }

    QString netns;
    bool created = false;
    std::unique_ptr<NetdProcess> netd;
    std::unique_ptr<NetdClient> client;
};

} // namespace

TEST_F(NetdNamespaceTest, AppliesExactlyTheProvidersSettingsAndRemovesThemWhenTheProviderIsKilled)
{
    const auto routesBefore = routes(netns, "-4");
    ASSERT_EQ(routesBefore, (std::set<std::string>{"default|10.99.0.1|uplink", "10.99.0.0/24||uplink"}));

    netd->writeScript(Json{{"createTun", kTunnel}, {"networkSettings", tunnelSettings()}});
    TunnelProviderManager manager(*client);
    saveAndStart(manager, true);
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Connected; }))
            << netd->providerLog().join('\n').toStdString();
    ASSERT_TRUE(netd->providerLog().contains("settings applied"));

    EXPECT_EQ(addresses(netns), (std::set<std::string>{"10.8.0.6/24", "fd00:8::6/64"}));
    EXPECT_EQ(routes(netns, "-4"),
            (std::set<std::string>{"default|10.99.0.1|uplink", "10.99.0.0/24||uplink",
                    "203.0.113.5|10.99.0.1|uplink", "0.0.0.0/1||rvxtun0", "128.0.0.0/1||rvxtun0",
                    "10.8.0.0/24||rvxtun0"}));
    EXPECT_EQ(routes(netns, "-6"),
            (std::set<std::string>{"::/1||rvxtun0", "8000::/1||rvxtun0", "fd00:8::/64||rvxtun0"}));
    const QByteArray link = run("ip", {"-n", netns, "link", "show", "dev", kTunnel});
    EXPECT_TRUE(link.contains("mtu 1400")) << link.toStdString();
    EXPECT_TRUE(link.contains(",UP")) << link.toStdString();
    EXPECT_EQ(resolvConf(),
            "# Written by ravix-netd while a VPN tunnel is up; restored when it ends.\n"
            "nameserver 10.8.0.1\nsearch corp.example\n");
    EXPECT_TRUE(killSwitchPresent());

    const pid_t pid = providerPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Disconnected; }));

    EXPECT_EQ(routes(netns, "-4"), routesBefore);
    EXPECT_EQ(routes(netns, "-6"), std::set<std::string>{});
    EXPECT_EQ(resolvConf(), kOriginalResolvConf);
    EXPECT_TRUE(waitUntil([&] { return !killSwitchPresent(); })); // lifted once the status says so
    EXPECT_FALSE(QFile::exists(netd->stateDirectory() + "/resolv.conf.backup"));
}

TEST_F(NetdNamespaceTest, SettingsForAMissingDeviceFailTheStartAndLeaveNothing)
{
    Json settings = tunnelSettings();
    settings["interfaceName"] = "rvxnone0";
    netd->writeScript(Json{{"networkSettings", settings}});
    TunnelProviderManager manager(*client);
    saveAndStart(manager);
    ASSERT_TRUE(waitUntil([&] { return netd->providerLog().filter("settings failed").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Disconnected; }));
    EXPECT_EQ(routes(netns, "-4"),
            (std::set<std::string>{"default|10.99.0.1|uplink", "10.99.0.0/24||uplink"}));
    EXPECT_EQ(resolvConf(), kOriginalResolvConf);
    EXPECT_TRUE(waitUntil([&] { return !killSwitchPresent(); })); // lifted once the status says so
}

// The provider runs without privileges, on the device netd made for it: settings that name another link
// (the uplink here) are refused and change nothing of it.
TEST_F(NetdNamespaceTest, AProviderWithoutPrivilegesGetsSettingsOnlyForItsOwnDevice)
{
    client.reset();
    netd.reset();
    QTemporaryDir storeBase;
    ASSERT_TRUE(storeBase.isValid());
    NetdProcess::Options options;
    options.netns = netns;
    options.resolvConf = kOriginalResolvConf;
    options.providersAsRoot = false;
    options.extraArguments << "--store-base" << storeBase.filePath("members");
    netd = std::make_unique<NetdProcess>(options);
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    client = std::make_unique<NetdClient>(netd->socketPath());

    const auto routesBefore = routes(netns, "-4");
    Json settings = tunnelSettings();
    settings["interfaceName"] = "uplink";
    settings["mtu"] = 1280;
    netd->writeScript(Json{{"networkSettings", settings}});
    TunnelProviderManager manager(*client);
    saveAndStart(manager);
    ASSERT_TRUE(waitUntil([&] { return netd->output().contains("not the tunnel device ravix0"); }))
            << netd->output().toStdString();
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Disconnected; }));
    EXPECT_EQ(routes(netns, "-4"), routesBefore);
    const QByteArray uplink = run("ip", {"-n", netns, "-o", "addr", "show", "dev", "uplink"});
    EXPECT_FALSE(uplink.contains("10.8.0.6") || uplink.contains("fd00:8::6")) << uplink.toStdString();
    EXPECT_TRUE(run("ip", {"-n", netns, "link", "show", "dev", "uplink"}).contains("mtu 1500"));
    EXPECT_EQ(resolvConf(), kOriginalResolvConf);
}

TEST_F(NetdNamespaceTest, ARestartAfterTheDaemonDiedRemovesWhatItLeftBehind)
{
    const auto routesBefore = routes(netns, "-4");
    netd->writeScript(Json{{"createTun", kTunnel}, {"networkSettings", tunnelSettings()}});
    TunnelProviderManager manager(*client);
    saveAndStart(manager);
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Connected; }));
    const pid_t provider = providerPid();

    ASSERT_EQ(kill(static_cast<pid_t>(netd->pid()), SIGKILL), 0);
    // The provider follows its daemon (parent-death signal) and takes its device along; the route to
    // the server, the resolver file and the kill switch stay until a daemon cleans them up.
    ASSERT_TRUE(waitUntil([&] { return kill(provider, 0) != 0; }));
    ASSERT_TRUE(waitUntil([&] {
        return routes(netns, "-4").count("203.0.113.5|10.99.0.1|uplink") == 1
                && routes(netns, "-4").size() == 3;
    }));
    EXPECT_NE(resolvConf(), kOriginalResolvConf);
    EXPECT_TRUE(killSwitchPresent());

    netd->stop();
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    EXPECT_EQ(routes(netns, "-4"), routesBefore);
    EXPECT_EQ(resolvConf(), kOriginalResolvConf);
    // A tunnel without on demand is not wanted after the crash: its block goes once netd has looked.
    EXPECT_TRUE(waitUntil([&] { return !killSwitchPresent(); }));
}

} // namespace ravix::test

/*
 * Runs a real netd in a network namespace made for the test and checks from outside what a VPN
 * tunnel changes there and what is left once it ends. SetUp builds the namespace with an uplink,
 * then starts netd and a client for its socket. The tunnel tests write the provider's script
 * first, then save and start a profile, and wait until the status or a log shows the outcome.
 * Network state is read back with ip and nft and from the resolver file rather than asked of netd.
 * TearDown goes the other way: client, netd, namespace. The last test puts a stand-alone socket
 * server in the place of the block holder.
 */
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/files/UniqueFd.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// The scripts create this device and addresses() reads it; tunnelSettings() repeats the name
// inside its JSON, so the two must change together.
constexpr const char* kTunnel = "rvxtun0";
constexpr const char* kOriginalResolvConf = "nameserver 192.0.2.53\n";

// Runs a command and returns its standard output; empty on failure.
QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    // Waits without a time limit: a command that hangs hangs the test.
    process.waitForFinished(-1);
    // A command ended by a signal reports -1, as its exit code means nothing then.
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
    // With exceptions switched off, empty or broken output parses to a discarded value, which is
    // no array. A failed ip command therefore reads as no routes at all.
    const Json list = Json::parse(output.toStdString(), nullptr, false);
    if (!list.is_array())
        return result;
    for (const auto& route : list) {
        const std::string destination = route.value("dst", std::string());
        // rfind from position 0 tests for a prefix without searching the rest of the string.
        if (destination.rfind("fe80:", 0) == 0)
            continue;
        result.insert(destination + "|" + route.value("gateway", std::string()) + "|"
                + route.value("dev", std::string()));
    }
    return result;
}

// Reads the tunnel device alone, as "address/prefix". A missing device yields an empty set, just
// like a device without addresses, and link-local addresses are left out as in routes().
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

// A block holder that takes every connection and every request and answers none until told to.
class SilentHolder
{
public:
    // A constructor has no result to return, so a failed bind or listen empties m_listener and
    // isListening() tells. SOCK_SEQPACKET keeps message borders, which lets the first byte of a
    // read stand for the whole request.
    explicit SilentHolder(const QString& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        // At most 100 bytes are copied, which leaves zeros from the initialisation behind the path
        // to end it.
        std::memcpy(address.sun_path, name.constData(), std::min<std::size_t>(name.size(), 100));
        m_listener.reset(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
                || ::listen(m_listener.get(), 16) != 0)
            m_listener.reset();
    }

    bool isListening() const { return m_listener.isValid(); }

    // Takes connections and reads their requests until a keep request (with its descriptor) came; that
    // connection stays, unanswered.
    bool waitForKeepRequest(int ms)
    {
        const QDeadlineTimer deadline(ms);
        while (!m_keep.isValid() && !deadline.hasExpired()) {
            // The listener has index 0, so connection i is found at watched[i + 1]. The list is
            // built anew in each round because connections come and go.
            std::vector<pollfd> watched{{m_listener.get(), POLLIN, 0}};
            for (const UniqueFd& connection : m_connections)
                watched.push_back({connection.get(), POLLIN, 0});
            // Short waits of 100 ms let the loop look at the deadline; a timeout and an
            // interrupted poll both just start the next round.
            if (::poll(watched.data(), watched.size(), 100) <= 0)
                continue;
            // Goes backwards, so that erasing one connection does not shift those still to be
            // looked at away from their poll entries.
            for (std::size_t i = m_connections.size(); i-- > 0;) {
                if (!watched[i + 1].revents)
                    continue;
                // Stays 0 when the peer has closed and nothing is read, so such a connection is
                // erased below like one with an unknown request.
                char request = 0;
                if (::recv(m_connections[i].get(), &request, 1, MSG_DONTWAIT) == 1 && request == 'K')
                    m_keep = std::move(m_connections[i]); // its descriptor is dropped unread
                if (request != 'T')                       // a take stays open: the earlier daemon's question
                    m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
            }
            // Accepting comes after the loop: a connection added before it would have no entry in
            // watched, and the index i + 1 would run past the end.
            if (watched[0].revents & POLLIN)
                m_connections.emplace_back(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
        return m_keep.isValid();
    }

    // The asker still waits: it neither closed the connection nor sent more.
    bool keepAskerWaits() const
    {
        // With a timeout of 0 this is a look, not a wait. A hangup, an error or further data makes
        // the result nonzero. It says something only after waitForKeepRequest() returned true,
        // since poll skips a negative descriptor.
        pollfd ready{m_keep.get(), POLLIN | POLLRDHUP, 0};
        return ::poll(&ready, 1, 0) == 0;
    }

    // MSG_NOSIGNAL turns a connection netd has already closed into an error instead of a SIGPIPE
    // that would end the test program.
    void answerKeep() { (void)::send(m_keep.get(), "Y", 1, MSG_NOSIGNAL); }

private:
    UniqueFd m_listener;
    std::vector<UniqueFd> m_connections;
    // Moved out of m_connections, so the polling loop neither reads from it nor erases it.
    UniqueFd m_keep;
};

// Holds one namespace, one netd and one client per test. The netd may be replaced or restarted in
// the middle of a test; the namespace stays.
class NetdNamespaceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces";
        // The process id keeps test programs that run at the same time apart. A leftover of the
        // same name is deleted first, and the result is ignored because there is usually none.
        netns = QString("ravixnetd%1").arg(getpid());
        run("ip", {"netns", "del", netns});
        int code = 0;
        run("ip", {"netns", "add", netns}, &code);
        ASSERT_EQ(code, 0) << "ip netns add failed";
        // Set only after the add succeeded, so TearDown deletes nothing that SetUp did not make;
        // it also runs after a skip.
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

    // A missing file reads as empty, which differs from kOriginalResolvConf and so still fails the
    // comparisons with it.
    QByteArray resolvConf() const
    {
        QFile file(netd->resolvConfPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Asks the kernel through nft, which exits with an error when the table does not exist. This
    // works while netd is dead, too.
    bool killSwitchPresent()
    {
        int code = 0;
        run("ip", {"netns", "exec", netns, "nft", "list", "table", "inet", "ravix_killswitch"}, &code);
        return code == 0;
    }

    // Takes the first "pid " line of the provider's log, so "pid 812" gives 812. Without such a
    // line the result is 0, which is no process id.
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
        // The profile has to be stored before it is started. The start coming back does not mean
        // the tunnel is up, so callers wait for a status or a log line afterwards.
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
    // Checked first, so that a wrong starting state is not mistaken for something the tunnel did.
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
    // The uplink has no IPv6 address here, and the server is an IPv4 one, so the tunnel's routes
    // are the only ones expected.
    EXPECT_EQ(routes(netns, "-6"),
            (std::set<std::string>{"::/1||rvxtun0", "8000::/1||rvxtun0", "fd00:8::/64||rvxtun0"}));
    const QByteArray link = run("ip", {"-n", netns, "link", "show", "dev", kTunnel});
    EXPECT_TRUE(link.contains("mtu 1400")) << link.toStdString();
    // The comma picks the UP flag out of the flag list; LOWER_UP does not match.
    EXPECT_TRUE(link.contains(",UP")) << link.toStdString();
    EXPECT_EQ(resolvConf(),
            "# Written by ravix-netd while a VPN tunnel is up; restored when it ends.\n"
            "nameserver 10.8.0.1\nsearch corp.example\n");
    EXPECT_TRUE(killSwitchPresent());

    const pid_t pid = providerPid();
    // kill() with 0 would hit the test's own process group.
    ASSERT_GT(pid, 0);
    // SIGKILL gives the provider no chance to tidy up, so whatever goes away now is the work of
    // netd or the kernel.
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Disconnected; }));

    // Read once, without waiting: routes and resolver file must already be restored when the
    // status says disconnected.
    EXPECT_EQ(routes(netns, "-4"), routesBefore);
    EXPECT_EQ(routes(netns, "-6"), std::set<std::string>{});
    EXPECT_EQ(resolvConf(), kOriginalResolvConf);
    EXPECT_TRUE(waitUntil([&] { return !killSwitchPresent(); })); // lifted once the status says so
    EXPECT_FALSE(QFile::exists(netd->stateDirectory() + "/resolv.conf.backup"));
}

TEST_F(NetdNamespaceTest, SettingsForAMissingDeviceFailTheStartAndLeaveNothing)
{
    Json settings = tunnelSettings();
    // The script creates no device, so applying has to fail on a name the kernel does not know.
    settings["interfaceName"] = "rvxnone0";
    netd->writeScript(Json{{"networkSettings", settings}});
    TunnelProviderManager manager(*client);
    saveAndStart(manager);
    ASSERT_TRUE(waitUntil([&] { return netd->providerLog().filter("settings failed").size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Disconnected; }));
    // A route to the server left on the uplink would show here as a third entry.
    EXPECT_EQ(routes(netns, "-4"),
            (std::set<std::string>{"default|10.99.0.1|uplink", "10.99.0.0/24||uplink"}));
    EXPECT_EQ(resolvConf(), kOriginalResolvConf);
    EXPECT_TRUE(waitUntil([&] { return !killSwitchPresent(); })); // lifted once the status says so
}

// The provider runs without privileges, on the device netd made for it: settings that name another link
// (the uplink here) are refused and change nothing of it.
TEST_F(NetdNamespaceTest, AProviderWithoutPrivilegesGetsSettingsOnlyForItsOwnDevice)
{
    // Whether providers run as root is decided when netd starts, so the fixture's netd has to make
    // way for one with other options.
    client.reset();
    netd.reset();
    QTemporaryDir storeBase(NetdProcess::storeBaseTemplate());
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
    // Differs from the 1500 a veth device starts with, so settings applied to the uplink by
    // mistake would show in its MTU.
    settings["mtu"] = 1280;
    netd->writeScript(Json{{"networkSettings", settings}});
    TunnelProviderManager manager(*client);
    saveAndStart(manager);
    // The provider's own device is named ravix0 here, and the refusal is read from netd's output.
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
    // The device's routes vanish with it, perhaps a little after the process. Three must remain:
    // the uplink's network, its default route and the route to the server, which runs over the
    // uplink and so outlives the device.
    ASSERT_TRUE(waitUntil([&] {
        return routes(netns, "-4").count("203.0.113.5|10.99.0.1|uplink") == 1
                && routes(netns, "-4").size() == 3;
    }));
    EXPECT_NE(resolvConf(), kOriginalResolvConf);
    EXPECT_TRUE(killSwitchPresent());

    netd->stop();
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    // Not waited for: routes and resolver file have to be clean by the time start() returns, while
    // the kill switch may go later.
    EXPECT_EQ(routes(netns, "-4"), routesBefore);
    EXPECT_EQ(resolvConf(), kOriginalResolvConf);
    // A tunnel without on demand is not wanted after the crash: its block goes once netd has looked.
    EXPECT_TRUE(waitUntil([&] { return !killSwitchPresent(); }));
}

} // namespace ravix::test

namespace ravix::test {

// A holder that takes netd's keep request and says nothing stalls netd no more: requests are answered
// meanwhile, and the answer, when it comes, is taken.
TEST_F(NetdNamespaceTest, ABlockHolderThatDoesNotAnswerNeverStallsNetd)
{
    // The holder must listen before netd starts, since netd turns to it during its start. So the
    // running netd is stopped, and it comes back with the holder's path among its arguments.
    client.reset();
    netd->stop();
    const QString holderPath = netd->folder() + "/silent-holder.sock";
    SilentHolder holder(holderPath);
    ASSERT_TRUE(holder.isListening());
    netd->options().extraArguments << "--block-holder" << holderPath;
    ASSERT_TRUE(netd->start()) << netd->output().toStdString();
    client = std::make_unique<NetdClient>(netd->socketPath());

    // The take at start waits its bounded while; the keep after it is asked from the event loop.
    ASSERT_TRUE(holder.waitForKeepRequest(30'000)) << netd->output().toStdString();
    const Json hello = blockingWait(client->request("hello"));
    EXPECT_FALSE(hello.is_null());
    // Asked after the reply to hello: had netd given up first, its closed connection would show as
    // a hangup, and the quick reply would prove nothing.
    EXPECT_TRUE(holder.keepAskerWaits()) << "netd answered only after it gave up on the holder";

    holder.answerKeep();
    EXPECT_TRUE(waitUntil([&] {
        return netd->output().contains("ravix-block-holder keeps the nftables socket again");
    })) << netd->output().toStdString();
}

} // namespace ravix::test

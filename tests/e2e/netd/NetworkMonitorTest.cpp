/*
 * Runs a real rtnetlink monitor inside the client side of a namespace pair, alters links, routes
 * and addresses there with the ip command, and checks what the monitor reports. The fixture enters
 * the namespace before it makes the monitor, then records what arrives in a change counter and a
 * list of notifications. Kernel news comes some time after the command that caused it, so the
 * tests poll with waitUntil before they judge a result. The last test also reads the link networks
 * directly, beside the monitor. Without root every test is skipped.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/netmon/LinkNetworks.h"
#include "platform/netmon/NetworkMonitor.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "testbed/hosts/NamespacePair.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr const char* kTun = "rvxodtun";

// The rtnetlink monitor inside the client side of a namespace pair.
class NetworkMonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces";
        pair = std::make_unique<NamespacePair>("nmon");
        ASSERT_TRUE(pair->setUp()) << pair->error().toStdString();
        // Without this route the veth would be up but not usable, and the tests' first wait for
        // the uplink would fail.
        ASSERT_EQ(ip({"route", "add", "default", "via", NamespacePair::kServerAddress}), 0);
        // A netlink socket belongs to the namespace its thread is in when it is opened, so the
        // entry has to come before the monitor.
        entry = std::make_unique<NamespaceEntry>(pair->client());
        ASSERT_TRUE(entry->ok()) << entry->error().toStdString();
        QString error;
        monitor = makeRtnetlinkNetworkMonitor(error);
        ASSERT_TRUE(monitor) << error.toStdString();
        QObject::connect(monitor.get(), &NetworkMonitor::changed, [this] { ++changes; });
        QObject::connect(monitor.get(), &NetworkMonitor::notified,
                [this](const std::vector<NetlinkChange>& batch) {
                    seen.insert(seen.end(), batch.begin(), batch.end());
                });
    }

    void TearDown() override
    {
        // The monitor goes first because its handlers write into this fixture. After a skipped
        // SetUp this still runs, and then the null pointers and the -1 make each step a no-op.
        monitor.reset();
        if (tun >= 0)
            close(tun);
        entry.reset();
        pair.reset();
    }

    int ip(const QStringList& arguments) { return pair->ipClient(arguments).exitCode; }

    // The veth end of this namespace, as the monitor should report it.
    std::vector<UsableNetwork> uplink() const
    {
        // The zeroed request and the copy of at most IFNAMSIZ - 1 bytes keep the name terminated.
        ifreq request{};
        std::strncpy(request.ifr_name, pair->clientVeth().toLatin1().constData(), IFNAMSIZ - 1);
        // The socket carries no traffic: it only gives the ioctl a namespace to look the name up
        // in, which is why the thread must already be inside.
        const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int result = ioctl(probe, SIOCGIFINDEX, &request);
        close(probe);
        if (result != 0)
            return {};
        return {UsableNetwork{request.ifr_ifindex, pair->clientVeth().toStdString(),
                NetworkInterfaceType::Ethernet}};
    }

    std::unique_ptr<NamespacePair> pair;
    std::unique_ptr<NamespaceEntry> entry;
    std::unique_ptr<NetworkMonitor> monitor;

    // Searches everything since SetUp, so a match may be older than the test's latest step.
    bool sawLink(int ifindex, bool fromDump) const
    {
        return std::any_of(seen.begin(), seen.end(), [=](const NetlinkChange& c) {
            return c.kind == NetlinkChange::Kind::Link && c.interfaceIndex == ifindex
                    && c.fromDump == fromDump;
        });
    }
    // Tests set this to 0, or note its value, before a step whose announcement they wait for.
    int changes = 0;
    std::vector<NetlinkChange> seen; // every notification handed over, in order
    // Held open for the whole test, since the interface vanishes when its descriptor closes; -1
    // means none was made.
    int tun = -1;
};

} // namespace

TEST_F(NetworkMonitorTest, OnlyARunningNonTunnelLinkWithADefaultRouteIsUsable)
{
    // The kernel marks a new link running a moment after it is up.
    ASSERT_TRUE(waitUntil([this] { return monitor->usableNetworks() == uplink(); }));

    // A running tunnel with a default route of its own (made in this thread's namespace) is no uplink.
    tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(tun, 0);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, kTun, IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(tun, TUNSETIFF, &request), 0) << std::strerror(errno);
    ASSERT_EQ(ip({"link", "set", kTun, "up"}), 0);
    // The metric differs from that of the veth's default route, so the kernel accepts both side by
    // side.
    ASSERT_EQ(ip({"route", "add", "default", "dev", kTun, "metric", "5"}), 0);
    ASSERT_TRUE(waitUntil([this] {
        // A tun device usually shows its state as UNKNOWN even when running, so the check rules
        // out DOWN instead of asking for UP. Without this wait the tunnel could be left out merely
        // for not running yet.
        const QString link = pair->ipClient({"link", "show", "dev", kTun}).output;
        return link.contains("LOWER_UP") && !link.contains("state DOWN");
    })) << "the tunnel never ran";
    EXPECT_EQ(monitor->usableNetworks(), uplink());

    changes = 0;
    // The kernel drops the routes through a link that goes down. The tunnel's default route stays,
    // so an empty answer also shows that the tunnel does not step in.
    ASSERT_EQ(ip({"link", "set", pair->clientVeth(), "down"}), 0);
    ASSERT_TRUE(waitUntil([this] { return changes > 0; })) << "no change announced for a link going down";
    EXPECT_TRUE(monitor->usableNetworks().empty());

    ASSERT_EQ(ip({"link", "set", pair->clientVeth(), "up"}), 0);
    // The count runs on from the link going down, so at least a second change is needed. Bringing
    // the link up does not restore its default route.
    ASSERT_TRUE(waitUntil([this] { return monitor->usableNetworks().empty() && changes > 1; }));
    EXPECT_TRUE(monitor->usableNetworks().empty()) << "an up link without a default route counted";
    changes = 0;
    ASSERT_EQ(ip({"route", "add", "default", "via", NamespacePair::kServerAddress, "metric", "10"}), 0);
    ASSERT_TRUE(waitUntil([this] { return changes > 0; })) << "no change announced for a new default route";
    EXPECT_TRUE(waitUntil([this] { return monitor->usableNetworks() == uplink(); }));

    // A default route over several next hops: the running non-tunnel one is usable, the tunnel is not.
    ASSERT_EQ(ip({"route", "del", "default", "via", NamespacePair::kServerAddress, "metric", "10"}), 0);
    ASSERT_TRUE(waitUntil([this] { return monitor->usableNetworks().empty(); }));
    // Metric 20 keeps this route apart from the tunnel's own at 5, which is still there.
    ASSERT_EQ(ip({"route", "add", "default", "metric", "20", "nexthop", "via", NamespacePair::kServerAddress,
                      "dev", pair->clientVeth(), "nexthop", "dev", kTun}),
            0);
    EXPECT_TRUE(waitUntil([this] { return monitor->usableNetworks() == uplink(); }));
}

// The links as they were at the start come as the dump, which is no change; a link going down after it is.
TEST_F(NetworkMonitorTest, TheStartingDumpIsHandedOverButIsNoChange)
{
    ASSERT_TRUE(waitUntil([this] { return monitor->usableNetworks() == uplink(); }));
    const int veth = uplink().front().ifindex;
    ASSERT_TRUE(waitUntil([&] { return sawLink(veth, true); })) << "no dump answer for the uplink";
    // Finds the first notification of any kind for this index; the wait above ensures there is one
    // to dereference.
    const auto dumped = std::find_if(seen.begin(), seen.end(),
            [veth](const NetlinkChange& c) { return c.interfaceIndex == veth; });
    EXPECT_EQ(dumped->interfaceName, pair->clientVeth());
    // The namespace may still be settling (carrier, addresses): only such live notifications may count.
    const bool settling =
            std::any_of(seen.begin(), seen.end(), [](const NetlinkChange& c) { return !c.fromDump; });
    EXPECT_TRUE(changes == 0 || settling) << "the dump counted as a change";

    // A position, not an iterator, because seen may reallocate as it grows. With 12 entries so
    // far, wentDown looks from index 12 on.
    const std::size_t before = seen.size();
    const int changesBefore = changes;
    const auto wentDown = [&] {
        return std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                [veth](const NetlinkChange& c) {
                    return c.kind == NetlinkChange::Kind::Link && c.interfaceIndex == veth && !c.fromDump
                            && !(c.linkFlags & IFF_UP);
                });
    };
    ASSERT_EQ(ip({"link", "set", pair->clientVeth(), "down"}), 0);
    EXPECT_TRUE(waitUntil([&] { return wentDown() && changes > changesBefore; }))
            << "no live notification of the link going down";
}

// Local networks: the networks of the up links that are no tunnel, as the kernel has them, and an address
// change is announced (also one without a route of its own).
TEST_F(NetworkMonitorTest, LinkNetworksAreThoseOfUpNonTunnelLinksAndFollowAddressChanges)
{
    const std::string veth = pair->clientVeth().toStdString();
    // IPv6 is left out because link-local addresses appear by themselves. Sorting makes the
    // comparison independent of the order in which the networks are read.
    const auto ipv4Networks = [] {
        std::vector<std::string> result;
        for (const auto& network : readLinkNetworks()) {
            if (!network.ipv6)
                result.push_back(network.interfaceName + " " + network.network);
        }
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(ipv4Networks(), std::vector<std::string>{veth + " 10.99.0.0/24"})
            << "loopback is no local network";

    tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(tun, 0);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, kTun, IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(tun, TUNSETIFF, &request), 0) << std::strerror(errno);
    ASSERT_EQ(ip({"address", "add", "10.8.0.2/24", "dev", kTun}), 0);
    ASSERT_EQ(ip({"link", "set", kTun, "up"}), 0);

    changes = 0;
    const std::size_t before = seen.size();
    ASSERT_EQ(ip({"address", "add", "192.168.77.5/24", "dev", pair->clientVeth(), "noprefixroute"}), 0);
    ASSERT_TRUE(waitUntil([&] {
        return changes > 0
                && std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(before), seen.end(),
                        [](const NetlinkChange& c) {
                            return c.kind == NetlinkChange::Kind::Address && !c.removed;
                        });
    })) << "no change announced for a new address";
    EXPECT_EQ(ipv4Networks(), (std::vector<std::string>{veth + " 10.99.0.0/24", veth + " 192.168.77.0/24"}))
            << "the tunnel's network counted";

    // IPv4 addresses stay on a link that is down, so the list empties because of the link's state,
    // not for want of addresses.
    ASSERT_EQ(ip({"link", "set", pair->clientVeth(), "down"}), 0);
    EXPECT_TRUE(ipv4Networks().empty()) << "a link that is down has no local network";
}

} // namespace ravix::test

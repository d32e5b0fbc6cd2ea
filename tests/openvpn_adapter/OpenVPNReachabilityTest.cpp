#include <QByteArray>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include "openvpn_adapter/OpenVPNReachability.h"
#include "platform/async/VirtualClock.h"

namespace ravix {
namespace {

using namespace std::chrono_literals;

constexpr int kEth = 2;
constexpr int kWifi = 3;
constexpr int kTun = 9;
constexpr unsigned kUpRunning = IFF_UP | IFF_RUNNING;

NetlinkChange link(int index, const char* name, unsigned flags, bool fromDump = false, bool removed = false)
{
    NetlinkChange change;
    change.kind = NetlinkChange::Kind::Link;
    change.interfaceIndex = index;
    change.interfaceName = QString::fromLatin1(name);
    change.linkFlags = flags;
    change.fromDump = fromDump;
    change.removed = removed;
    return change;
}

NetlinkChange route(int index, bool removed = false, int table = RT_TABLE_MAIN, int type = RTN_UNICAST)
{
    NetlinkChange change;
    change.kind = NetlinkChange::Kind::Route;
    change.interfaceIndex = index;
    change.removed = removed;
    change.routeTable = table;
    change.routeType = type;
    change.family = AF_INET;
    return change;
}

// Cancelled sleeps end on the next turn of the event loop; let them.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class ReachabilityTest : public testing::Test
{
protected:
    void SetUp() override
    {
        tracker.setWatchesSystem(false);
        tracker.ignoreInterface(QStringLiteral("ravix0"));
        tracker.startTracking([this](int status) { reports.push_back(status); });
        // What the link dump found: two links up, the tunnel up.
        tracker.handleChanges({link(1, "lo", kUpRunning, true), link(kEth, "eth0", kUpRunning, true),
                link(kWifi, "wlan0", kUpRunning, true), link(kTun, "ravix0", kUpRunning, true)});
    }

    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }

    platform::VirtualClock clock;
    OpenVPNReachability tracker{clock, 2000ms};
    std::vector<int> reports;
};

TEST_F(ReachabilityTest, DumpIsNoChange)
{
    advance(10s);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ReachabilityTest, BurstIsReportedOnceAfterQuietPeriod)
{
    tracker.handleChanges({link(kEth, "eth0", IFF_UP), route(kEth, true)}); // carrier lost, route gone
    advance(800ms);
    tracker.handleChanges({link(kEth, "eth0", kUpRunning)});
    advance(500ms);
    tracker.handleChanges({route(kEth)});
    advance(1999ms);
    EXPECT_TRUE(reports.empty()) << "reported before the network was quiet for 2 s";
    advance(1ms);
    EXPECT_EQ(reports, std::vector<int>{OpenVPNReachability::Reachable});
    advance(30s);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(ReachabilityTest, SeparateBurstsAreSeparateReports)
{
    tracker.handleChanges({link(kEth, "eth0", IFF_UP)});
    advance(3s);
    tracker.handleChanges({link(kEth, "eth0", kUpRunning)});
    advance(3s);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(ReachabilityTest, OwnTunnelLoopbackAndLocalRoutesAreIgnored)
{
    tracker.handleChanges({
            link(kTun, "ravix0", IFF_UP),                        // our device goes down for a restart
            link(kTun, "ravix0", 0, false, true),                // and away
            link(12, "ravix0", kUpRunning),                      // and comes back with a new index
            route(12),                                           // the routes the delegate puts on it
            route(kTun, true),
            link(1, "lo", IFF_UP),
            route(kEth, false, RT_TABLE_LOCAL, RTN_LOCAL),       // an address's local route
            route(kEth, false, RT_TABLE_MAIN, RTN_MULTICAST),
            link(kEth, "eth0", kUpRunning | IFF_PROMISC),        // a flag that says nothing about the path
    });
    advance(10s);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ReachabilityTest, StatusFollowsTheLinks)
{
    tracker.handleChanges({link(kEth, "eth0", IFF_UP), link(kWifi, "wlan0", 0, false, true)});
    advance(2s);
    EXPECT_EQ(reports, std::vector<int>{OpenVPNReachability::NotReachable}) << "only our tunnel is up";
}

TEST_F(ReachabilityTest, NewLinkAndOverrunCount)
{
    NetlinkChange overrun;
    overrun.kind = NetlinkChange::Kind::Overrun;
    tracker.handleChanges({overrun});
    advance(2s);
    tracker.handleChanges({link(20, "usb0", kUpRunning)});
    advance(2s);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(ReachabilityTest, StoppedTrackerReportsNothing)
{
    tracker.handleChanges({link(kEth, "eth0", IFF_UP)});
    tracker.stopTracking();
    advance(10s);
    tracker.handleChanges({link(kEth, "eth0", kUpRunning)});
    advance(10s);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

// Wire bytes as the kernel sends them: a link with its name, and a route with its output interface.
TEST(NetlinkChangeParse, LinkAndRouteMessages)
{
    QByteArray data;
    auto append = [&data](std::uint16_t type, std::uint32_t pid, const void* body, std::size_t bodyLength,
                          std::uint16_t attrType, const void* attr, std::size_t attrLength) {
        const std::size_t attrTotal = RTA_LENGTH(attrLength);
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(NLMSG_ALIGN(bodyLength) + RTA_ALIGN(attrTotal)));
        header.nlmsg_type = type;
        header.nlmsg_pid = pid;
        QByteArray message(static_cast<qsizetype>(NLMSG_ALIGN(header.nlmsg_len)), '\0');
        std::memcpy(message.data(), &header, sizeof header);
        std::memcpy(message.data() + NLMSG_HDRLEN, body, bodyLength);
        rtattr attribute{static_cast<unsigned short>(attrTotal), attrType};
        char* at = message.data() + NLMSG_HDRLEN + NLMSG_ALIGN(bodyLength);
        std::memcpy(at, &attribute, sizeof attribute);
        std::memcpy(at + RTA_LENGTH(0), attr, attrLength);
        data += message;
    };
    ifinfomsg info{};
    info.ifi_index = 4;
    info.ifi_flags = IFF_UP;
    append(RTM_NEWLINK, 0, &info, sizeof info, IFLA_IFNAME, "vpn-vc", 7);
    rtmsg rt{};
    rt.rtm_family = AF_INET6;
    rt.rtm_table = RT_TABLE_MAIN;
    rt.rtm_type = RTN_UNICAST;
    const int oif = 4;
    append(RTM_DELROUTE, 77, &rt, sizeof rt, RTA_OIF, &oif, sizeof oif);
    data += QByteArray("\x10\x00", 2); // a truncated header ends the parse

    const auto changes = NetlinkChange::parse(data, 77);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].kind, NetlinkChange::Kind::Link);
    EXPECT_EQ(changes[0].interfaceName, "vpn-vc");
    EXPECT_EQ(changes[0].interfaceIndex, 4);
    EXPECT_EQ(changes[0].linkFlags, unsigned(IFF_UP));
    EXPECT_FALSE(changes[0].fromDump);
    EXPECT_EQ(changes[1].kind, NetlinkChange::Kind::Route);
    EXPECT_TRUE(changes[1].removed);
    EXPECT_EQ(changes[1].interfaceIndex, 4);
    EXPECT_EQ(changes[1].family, AF_INET6);
    EXPECT_TRUE(changes[1].fromDump) << "sent to our own port";
}

} // namespace
} // namespace ravix

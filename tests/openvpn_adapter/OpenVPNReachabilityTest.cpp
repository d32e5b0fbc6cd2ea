/*
 * Feeds hand-made netlink changes to the reachability tracker on a virtual clock and checks which
 * statuses it reports and when. The fixture turns the system watch off, names the ignored
 * interface, starts tracking and then delivers a link dump, so each test starts from the same
 * known links. A test passes changes to handleChanges, moves time with advance and reads the
 * reports vector that the tracking callback fills.
 */
#include <QByteArray>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <linux/rtnetlink.h>
#include <net/if.h>

#include "openvpn_adapter/OpenVPNReachability.h"
#include "platform/async/VirtualClock.h"

namespace ravix::test {
namespace {

using namespace std::chrono_literals;
using platform::NetlinkChange;

constexpr int kEth = 2;
constexpr int kWifi = 3;
constexpr int kTun = 9;
// IFF_UP alone stands for a link that is enabled but has no carrier, so the tests drop IFF_RUNNING
// to take a link down.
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

// Sets no interface name, so the tracker can tell whose route it is only by the index. The
// defaults give a main-table unicast route, the kind that counts as a change.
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

    // Moving the clock alone is not enough: the event loop must turn before the reports are read.
    void advance(std::chrono::milliseconds by)
    {
        clock.advance(by);
        settle();
    }

    // Declared before the tracker, which is built on it, so that it is constructed first and
    // destroyed last.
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
    // Each change restarts the quiet period. The last one comes at 800 + 500 = 1300 ms, so the
    // report is due at 3300 ms: at 3299 ms there is none, and one more millisecond brings it.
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
    // One batch, so a single entry that counted would produce a report. The link with index 12
    // comes before its route because that is what ties the new index to the ignored name.
    tracker.handleChanges({
            link(kTun, "ravix0", IFF_UP),         // our device goes down for a restart
            link(kTun, "ravix0", 0, false, true), // and away
            link(12, "ravix0", kUpRunning),       // and comes back with a new index
            route(12),                            // the routes the delegate puts on it
            route(kTun, true), link(1, "lo", IFF_UP),
            route(kEth, false, RT_TABLE_LOCAL, RTN_LOCAL), // an address's local route
            route(kEth, false, RT_TABLE_MAIN, RTN_MULTICAST),
            link(kEth, "eth0", kUpRunning | IFF_PROMISC), // a flag that says nothing about the path
    });
    advance(10s);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ReachabilityTest, StatusFollowsTheLinks)
{
    // Loopback and ravix0 are still up and running from the dump, yet neither makes the status
    // reachable.
    tracker.handleChanges({link(kEth, "eth0", IFF_UP), link(kWifi, "wlan0", 0, false, true)});
    advance(2s);
    EXPECT_EQ(reports, std::vector<int>{OpenVPNReachability::NotReachable}) << "only our tunnel is up";
}

TEST_F(ReachabilityTest, NewLinkAndOverrunCount)
{
    // An overrun carries no link or route, but still leads to a report.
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
    // Stops inside the quiet period, so the report already waiting must be dropped and its sleep
    // cancelled, which the pendingSleeps check confirms.
    tracker.stopTracking();
    advance(10s);
    tracker.handleChanges({link(kEth, "eth0", kUpRunning)});
    advance(10s);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

} // namespace
} // namespace ravix::test

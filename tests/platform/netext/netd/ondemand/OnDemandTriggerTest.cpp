/*
 * Checks which interface types satisfy on-demand rules, and when OnDemandTrigger signals that a
 * network has appeared. The trigger tests share a fake monitor and a virtual clock: a test changes
 * the monitor's networks, moves time with advance() and compares the number of signals counted so
 * far. Networks assigned before make() are the starting state, and later changes go through
 * monitor.set(). The quiet period is 1000 ms of virtual time, so the tests need no real waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/async/VirtualClock.h"
#include "platform/netext/netd/OnDemandTrigger.h"
#include "tests/support/FakeNetworkMonitor.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

const UsableNetwork kEthernet{2, "eth0", NetworkInterfaceType::Ethernet};
const UsableNetwork kWiFi{3, "wlan0", NetworkInterfaceType::WiFi};
const UsableNetwork kOther{4, "ppp0", NetworkInterfaceType::Other};

struct RuleCase
{
    const char* name;
    // 0 accepts any network but needs at least one, 1 accepts Ethernet and 2 Wi-Fi; the table
    // expects 3 and -1 to match nothing.
    int interfaceTypeMatch;
    std::vector<UsableNetwork> networks;
    bool matches;
};

class OnDemandTriggerTest : public testing::Test
{
protected:
    // Moves virtual time and lets cancelled waits end (they end on the next turn of the event loop).
    void advance(std::chrono::milliseconds duration)
    {
        clock.advance(duration);
        QCoreApplication::processEvents();
    }

    int appearances() const { return m_appearances; }

    // Called by each test rather than from SetUp(), so that a test can first fill monitor.networks
    // with what is there at the start.
    void make()
    {
        trigger = std::make_unique<OnDemandTrigger>(monitor, clock, 1000ms);
        QObject::connect(trigger.get(), &OnDemandTrigger::networkAppeared, [this] { ++m_appearances; });
    }

    // The monitor and clock are declared before the trigger built on them, so they are destroyed
    // after it.
    FakeNetworkMonitor monitor;
    VirtualClock clock;
    std::unique_ptr<OnDemandTrigger> trigger;

private:
    int m_appearances = 0;
};

} // namespace

TEST(OnDemandRuleTest, MatchesByInterfaceType)
{
    const std::vector<RuleCase> cases{
            {"any, no network", 0, {}, false},
            {"any, ethernet", 0, {kEthernet}, true},
            {"any, other link", 0, {kOther}, true},
            {"ethernet, wifi only", 1, {kWiFi}, false},
            {"ethernet, both", 1, {kWiFi, kEthernet}, true},
            {"wifi, wifi", 2, {kWiFi}, true},
            {"wifi, ethernet only", 2, {kEthernet}, false},
            {"cellular has no meaning here", 3, {kEthernet, kWiFi, kOther}, false},
            {"negative value", -1, {kEthernet}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(onDemandRuleMatches(OnDemandRule{c.interfaceTypeMatch}, c.networks), c.matches) << c.name;
}

TEST(OnDemandRuleTest, AnyRuleOfTheListMatches)
{
    EXPECT_FALSE(onDemandRulesMatch({}, {kEthernet})) << "no rule never connects";
    // The Wi-Fi rule fails on eth0 but the Ethernet rule after it matches, so one failing rule
    // does not end the search.
    EXPECT_TRUE(onDemandRulesMatch({OnDemandRule{2}, OnDemandRule{1}}, {kEthernet}));
    EXPECT_FALSE(onDemandRulesMatch({OnDemandRule{2}, OnDemandRule{1}}, {kOther}));
}

TEST_F(OnDemandTriggerTest, TheNetworksAtStartAreNoAppearance)
{
    monitor.networks = {kEthernet};
    make();
    EXPECT_EQ(trigger->networks(), std::vector<UsableNetwork>{kEthernet});
    advance(5000ms);
    EXPECT_EQ(appearances(), 0);
}

TEST_F(OnDemandTriggerTest, ABurstOfChangesGivesOneAppearanceAfterOneQuietSecond)
{
    make();
    monitor.set({}); // link up
    advance(200ms);
    monitor.set({kEthernet}); // default route added
    advance(200ms);
    monitor.set({kEthernet}); // an address, a second route
    // The changes came at 0, 200 and 400 ms and each restarts the wait. This reaches 1399 ms, and
    // the signal is due at 1400 ms; a wait counted from the first change would have fired at 1000
    // ms.
    advance(999ms);
    EXPECT_EQ(appearances(), 0) << "fired before the link was quiet for a second";
    advance(1ms);
    EXPECT_EQ(appearances(), 1);
    advance(10000ms);
    EXPECT_EQ(appearances(), 1);
    EXPECT_EQ(trigger->networks(), std::vector<UsableNetwork>{kEthernet});
}

TEST_F(OnDemandTriggerTest, AFlappingLinkTriggersNothingUntilItSettles)
{
    make();
    // A change every 500 ms, half the quiet period, so no wait runs out in these 10 seconds.
    for (int i = 0; i < 20; ++i) {
        monitor.set(i % 2 == 0 ? std::vector<UsableNetwork>{kWiFi} : std::vector<UsableNetwork>{});
        advance(500ms);
    }
    EXPECT_EQ(appearances(), 0);
    // The single read is the one for the starting state.
    EXPECT_EQ(monitor.reads, 1) << "the networks were read while the link still flapped";
    monitor.set({kWiFi});
    advance(1000ms);
    EXPECT_EQ(appearances(), 1);
}

TEST_F(OnDemandTriggerTest, OnlyANetworkThatWasNotThereCounts)
{
    monitor.networks = {kEthernet};
    make();
    monitor.set({}); // ethernet lost
    // Letting the loss settle makes the empty list the state that the next change is compared
    // with, so the same eth0 counts as new when it returns.
    advance(1000ms);
    EXPECT_EQ(appearances(), 0) << "losing a network is no appearance";
    monitor.set({kEthernet}); // and back
    advance(1000ms);
    EXPECT_EQ(appearances(), 1);
    monitor.set({kEthernet}); // a change that leaves the same network
    advance(1000ms);
    EXPECT_EQ(appearances(), 1);
    monitor.set({kEthernet, kWiFi}); // a second network joins
    advance(1000ms);
    EXPECT_EQ(appearances(), 2);
    monitor.set({kWiFi}); // one of two goes
    advance(1000ms);
    EXPECT_EQ(appearances(), 2);
}

TEST_F(OnDemandTriggerTest, DestroyedWhileWaitingDoesNotFire)
{
    make();
    monitor.set({kEthernet});
    advance(500ms);
    trigger.reset();
    // Passes the moment, 1000 ms after the change, when the abandoned wait would have ended.
    advance(1000ms);
    EXPECT_EQ(appearances(), 0);
}

} // namespace ravix::test

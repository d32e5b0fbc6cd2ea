// The app's view of its tunnel while ravix-netd goes away and comes back: the real daemon with the fixture
// provider, killed or stopped cleanly, with and without on demand.

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// Runs one scenario for four combinations of signal and on-demand setting. A tunnel is brought to
// connected, netd is signalled, and the session must leave connected and settle at disconnected
// while the client keeps trying to reconnect. The same NetdProcess is then started again, and the
// client has to find it and read the status without a request from the test. With on demand the
// tunnel must come back up; without it, it must stay down.
struct GoneCase
{
    const char* name;
    int signal; // how netd goes away
    bool onDemand;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of GoneCase.
void PrintTo(const GoneCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetdRestartStatusTest : public testing::TestWithParam<GoneCase>
{
};

} // namespace

TEST_P(NetdRestartStatusTest, TheStatusLeavesConnectedAtOnceAndIsReadAgainWhenNetdIsBack)
{
    const GoneCase& c = GetParam();
    if (c.onDemand && !ravix::test::hostHasDefaultRoute())
        GTEST_SKIP() << "no network for an on-demand start";
    NetdProcess netd{NetdProcess::Options{}};
    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    NetdClient client(netd.socketPath());
    auto manager = ravix::test::savedTestProfile(client, c.onDemand);
    auto& session = manager->connection();
    // With on demand, saving the profile already starts the tunnel, so only the other cases start
    // it here.
    if (!c.onDemand)
        blockingWait(session.startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Connected; }))
            << netd.output().toStdString();

    QElapsedTimer sinceGone;
    // -1 means "not left yet"; 0 is a valid measurement, which is why the wait below tests for >=
    // 0.
    qint64 leftConnectedAfterMs = -1;
    std::vector<VPNStatus> seen;
    // Connected only once the tunnel is up, so `seen` leaves out the first Connected and the count
    // at the end covers netd's return alone.
    QObject::connect(&session, &TunnelProviderSession::statusChanged, &session, [&] {
        seen.push_back(session.status());
        if (leftConnectedAfterMs < 0 && session.status() != VPNStatus::Connected)
            leftConnectedAfterMs = sinceGone.elapsed();
    });
    // Started before the signal, because the handler may read it as soon as netd goes.
    sinceGone.start();
    ASSERT_EQ(::kill(static_cast<pid_t>(netd.pid()), c.signal), 0);
    ASSERT_TRUE(waitUntil([&] { return leftConnectedAfterMs >= 0; }, 20'000));
    std::cout << "[ figure ] " << c.name << ": the status left connected " << leftConnectedAfterMs
              << " ms after netd was signalled" << std::endl;
    ::testing::Test::RecordProperty("leftConnectedAfterMs", static_cast<int>(leftConnectedAfterMs));
    ASSERT_TRUE(waitUntil([&] { return !client.pendingRequests() && client.isReconnecting(); }));
    EXPECT_EQ(session.status(), VPNStatus::Disconnected);
    EXPECT_FALSE(session.connectedDate());

    if (c.signal == SIGKILL)
        netd.crash(); // reaps it
    else
        netd.stop();
    // Without on demand the status is Disconnected before netd returns, so the status alone would
    // prove nothing; a counted event for this profile shows that it was read again.
    int reads = 0;
    QObject::connect(&client, &NetdClient::statusEvent, &client,
            [&](const QString& id) { reads += id.toStdString() == manager->identifier() ? 1 : 0; });
    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    // Nobody asks anything: the client comes back by itself and reads the tunnel's status.
    const VPNStatus expected = c.onDemand ? VPNStatus::Connected : VPNStatus::Disconnected;
    ASSERT_TRUE(waitUntil(
            [&] { return !client.isReconnecting() && reads > 0 && session.status() == expected; }, 20'000))
            << "status " << vpnStatusName(session.status()) << "\n"
            << netd.output().toStdString();
    // One Connected means the tunnel came back without flapping.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), VPNStatus::Connected), c.onDemand ? 1 : 0);
    session.stopVPNTunnel();
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Disconnected; }));
}

INSTANTIATE_TEST_SUITE_P(Ways, NetdRestartStatusTest,
        testing::Values(GoneCase{"killed", SIGKILL, false}, GoneCase{"killedOnDemand", SIGKILL, true},
                GoneCase{"stopped", SIGTERM, false}, GoneCase{"stoppedOnDemand", SIGTERM, true}),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace ravix::test

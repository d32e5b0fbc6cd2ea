#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/netd/NetdCrowd.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {

// Connections of every hostile kind at once, each kind twice: they ask for statuses, send malformed,
// oversized and deeply nested frames, bad requests, half frames, and requests whose answers they never
// read. The member's own client keeps getting every answer through it: statuses, a provider message
// and back, the stop. How many clients netd serves and how fast is the load benchmark's question.
TEST(NetdLoadTest, AMemberIsServedWhileEveryKindOfHostileClientCrowdsTheService)
{
    constexpr int kClients = 2 * NetdCrowd::kKinds;
    NetdProcess netd(NetdProcess::Options{});
    ASSERT_TRUE(netd.start()) << netd.output().toStdString();
    netd.writeScript(Json{{"answers", {{"\"status\"", "{\"idle\":{}}"}}}});
    NetdClient client(netd.socketPath());
    auto manager = ravix::test::savedTestProfile(client);
    auto& session = manager->connection();
    blockingWait(session.startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Connected; }));

    const int descriptorsAlone = ravix::test::processMemory(netd.pid()).descriptors;
    ASSERT_GT(descriptorsAlone, 0);
    NetdCrowd crowd(netd.socketPath(), kClients);
    crowd.start();
    // Every connection of the crowd is at work before the member asks anything.
    ASSERT_TRUE(waitUntil(
            [&] {
                return crowd.counts().connects >= kClients && crowd.counts().answers >= kClients
                        && crowd.counts().closedByNetd >= kClients / 2;
            },
            90000))
            << "the crowd got " << crowd.counts().answers << " answers, " << crowd.counts().closedByNetd
            << " connections closed";

    for (int round = 0; round < 20; ++round) {
        const auto profiles = blockingWait(TunnelProviderManager::loadAllFromPreferences(client));
        ASSERT_EQ(profiles.size(), 1u) << "round " << round;
        EXPECT_EQ(profiles[0]->connection().status(), VPNStatus::Connected) << "round " << round;
        EXPECT_EQ(blockingWait(session.sendProviderMessage("\"status\"")), QByteArray("{\"idle\":{}}"))
                << "round " << round;
    }
    crowd.stop();
    // Every connection of the crowd ends in netd too: nothing of it is kept.
    EXPECT_TRUE(waitUntil([&] {
        return ravix::test::processMemory(netd.pid()).descriptors == descriptorsAlone;
    })) << ravix::test::processMemory(netd.pid()).descriptors
        << " descriptors open, " << descriptorsAlone << " before the crowd";

    session.stopVPNTunnel();
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Disconnected; }))
            << netd.output().toStdString();
    EXPECT_EQ(blockingWait(TunnelProviderManager::loadAllFromPreferences(client)).size(), 1u);
    EXPECT_NE(netd.pid(), 0) << "netd is gone: " << netd.output().toStdString();
}

} // namespace ravix::test

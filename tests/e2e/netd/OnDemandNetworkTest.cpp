#include <QRegularExpression>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "testbed/hosts/NamespacePair.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// netd in the client side of a namespace pair whose veth link is its only uplink.
class OnDemandNetworkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root for network namespaces";
        pair = std::make_unique<NamespacePair>("odn");
        ASSERT_TRUE(pair->setUp()) << pair->error().toStdString();
        ASSERT_TRUE(defaultRouteUp());
        NetdProcess::Options options;
        options.netns = pair->client();
        options.restartDelayMs = 300;
        netd = std::make_unique<NetdProcess>(options);
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<NetdClient>(netd->socketPath());
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        netd.reset(); // stops netd before its namespace goes
        pair.reset();
    }

    bool defaultRouteUp()
    {
        return pair->ipClient({"link", "set", pair->clientVeth(), "up"}).exitCode == 0
                && pair->ipClient({"route", "replace", "default", "via", NamespacePair::kServerAddress})
                           .exitCode
                == 0;
    }

    void saveOnDemand()
    {
        manager = std::make_shared<TunnelProviderManager>(*client);
        manager->setLocalizedDescription("SUB-1");
        manager->setEnabled(true);
        TunnelProviderProtocol protocol;
        protocol.serverAddress = NamespacePair::kServerAddress;
        protocol.providerBundleIdentifier = "com.example.ravix.systemextension";
        manager->setProtocolConfiguration(protocol);
        manager->setOnDemandRules({OnDemandRule{}});
        manager->setOnDemandEnabled(true);
        blockingWait(manager->saveToPreferences());
    }

    int starts() const
    {
        return static_cast<int>(netd->providerLog().filter(QRegularExpression("^start ")).size());
    }

    pid_t lastProviderPid() const
    {
        const QStringList pids = netd->providerLog().filter(QRegularExpression("^pid "));
        return pids.isEmpty() ? 0 : pids.last().mid(4).toInt();
    }

    QString output() { return netd->output(); }

    std::unique_ptr<NamespacePair> pair;
    std::unique_ptr<NetdProcess> netd;
    std::unique_ptr<NetdClient> client;
    std::shared_ptr<TunnelProviderManager> manager;
};

} // namespace

// The uplink goes down and takes the provider with it; while no network is there nothing is restarted,
// and when the link and its default route come back the tunnel starts again, once.
TEST_F(OnDemandNetworkTest, AProviderLostWithTheLinkStartsAgainOnceWhenTheNetworkReturns)
{
    saveOnDemand();
    ASSERT_TRUE(waitUntil([this] { return manager->connection().status() == VPNStatus::Connected; }))
            << output().toStdString();
    ASSERT_EQ(starts(), 1);
    const pid_t provider = lastProviderPid();
    ASSERT_GT(provider, 0);

    ASSERT_EQ(pair->ipClient({"link", "set", pair->clientVeth(), "down"}).exitCode, 0);
    ASSERT_EQ(kill(provider, SIGKILL), 0); // as a provider ends whose server went out of reach
    ASSERT_TRUE(waitUntil([this] { return output().contains("waits for a network"); }))
            << output().toStdString();
    pump(2000);
    EXPECT_EQ(starts(), 1) << "restarted with no network";
    EXPECT_EQ(manager->connection().status(), VPNStatus::Disconnected);

    ASSERT_TRUE(defaultRouteUp());
    ASSERT_TRUE(waitUntil([this] { return starts() == 2; })) << output().toStdString();
    ASSERT_TRUE(waitUntil([this] { return manager->connection().status() == VPNStatus::Connected; }));
    pump(2500); // past the debounce and a restart delay: nothing more comes
    EXPECT_EQ(starts(), 2) << output().toStdString();
    EXPECT_EQ(output().count("a usable network appeared"), 1);
}

} // namespace ravix::test

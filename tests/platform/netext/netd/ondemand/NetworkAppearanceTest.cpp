#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/netd/NetdServer.h"
#include "testbed/BinDir.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/FakeNetworkMonitor.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

const UsableNetwork kEthernet{2, "eth0", NetworkInterfaceType::Ethernet};

// The on-demand restart delays netd logs, in order.
std::vector<int>* g_delays = nullptr;
QtMessageHandler g_previousHandler = nullptr;

void recordDelays(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    static const QRegularExpression scheduled(QStringLiteral("on-demand restart in (\\d+) ms"));
    if (g_delays) {
        const auto match = scheduled.match(message);
        if (match.hasMatch())
            g_delays->push_back(match.captured(1).toInt());
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// netd's server in this process with a fake network and the fixture provider, whose starts all fail.
class NetworkAppearanceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_delays = &delays;
        g_previousHandler = qInstallMessageHandler(recordDelays);
        QFile script(dir.filePath("script.json"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QByteArray::fromStdString(Json{{"logPath", dir.filePath("provider.log").toStdString()},
                {"startError", "no server"}}.dump()));
        script.close();
        qputenv("RAVIX_FIXTURE_SCRIPT", dir.filePath("script.json").toLocal8Bit());

        NetdOptions options;
        options.socketPath = dir.filePath("netd.sock");
        options.stateDirectory = dir.filePath("state");
        options.viciSocketPath = dir.filePath("no-charon.vici");
        options.environment.providerPath = ravix::test::binPath("netext_fixture_provider");
        options.environment.stopGrace = 1000ms;
        options.environment.firstRestartDelay = 300ms;
        server = std::make_unique<NetdServer>(options);
        server->listen();
        auto fake = std::make_unique<FakeNetworkMonitor>();
        network = fake.get();
        server->setNetworkMonitor(std::move(fake), clock, 1000ms);
        client = std::make_unique<NetdClient>(options.socketPath);
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        server.reset();
        qInstallMessageHandler(g_previousHandler);
        g_delays = nullptr;
        qunsetenv("RAVIX_FIXTURE_SCRIPT");
    }

    void saveOnDemand() { manager = ravix::test::savedTestProfile(*client, true); }

    int starts() const
    {
        QFile file(dir.filePath("provider.log"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<int>(QString::fromUtf8(file.readAll()).count(QRegularExpression("(^|\\n)start ")));
    }

    // The fake network settles after the debounce.
    void settle(std::vector<UsableNetwork> networks)
    {
        network->set(std::move(networks));
        clock.advance(1000ms);
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    VirtualClock clock;
    std::vector<int> delays;
    std::unique_ptr<NetdServer> server;
    FakeNetworkMonitor* network = nullptr;
    std::unique_ptr<NetdClient> client;
    std::shared_ptr<TunnelProviderManager> manager;
};

} // namespace

// Offline, a failing on-demand tunnel waits for the network instead of restarting; each time the network
// comes back it is started once, and its back-off goes on doubling instead of starting over.
TEST_F(NetworkAppearanceTest, ANetworkComingBackStartsOnceAndKeepsTheBackOff)
{
    saveOnDemand(); // starts at once, fails, restart in 300 ms finds no network
    ASSERT_TRUE(waitUntil([this] { return delays.size() == 1; }));
    pump(1000);
    EXPECT_EQ(starts(), 1) << "restarted with no network";

    settle({kEthernet});
    ASSERT_TRUE(waitUntil([this] { return delays.size() == 2; }));
    EXPECT_EQ(starts(), 2);
    network->networks.clear(); // gone before the next restart: it waits again
    pump(1000);
    EXPECT_EQ(starts(), 2);

    settle({});
    EXPECT_EQ(starts(), 2) << "a network going away started the tunnel";
    settle({kEthernet});
    ASSERT_TRUE(waitUntil([this] { return delays.size() == 3; }));
    EXPECT_EQ(starts(), 3);
    EXPECT_EQ(delays, (std::vector<int>{300, 600, 1200}));
}

} // namespace ravix::test

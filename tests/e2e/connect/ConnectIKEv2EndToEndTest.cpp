// A connection attempt over IKEv2 through the whole stack: the attempt and the VPN manager as the
// application runs them, backend_sim handing out the responder's connect info, ravix-netd driving a
// client charon, and a strongSwan responder in a second namespace. Needs root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/connect/ConnectRoad.h"
#include "testbed/hosts/IKEv2Hosts.h"

namespace ravix::test {
namespace {

using ::testing::ElementsAre;

class ConnectIKEv2EndToEnd : public ConnectRoad
{
protected:
    void startServers(RoadEnds& ends) override
    {
        if (!IKEv2Hosts::charonInstalled())
            GTEST_SKIP() << "charon is not installed";
        hosts = std::make_unique<IKEv2Hosts>();
        ASSERT_TRUE(hosts->setUp()) << hosts->error().toStdString();
        ends = {hosts->clientNetns(), hosts->clientViciSocket(), "ikev2",
                {{"sip", hosts->serverAddress().toStdString()}, {"aid", hosts->username().toStdString()},
                        {"apw", hosts->password().toStdString()},
                        {"cert", hosts->serverCertificatePem().toStdString()}}};
    }

    std::string serverLog() override { return hosts ? hosts->clientLog().toStdString() : std::string(); }

    CommandResult pingInner()
    {
        return run("ip",
                {"netns", "exec", hosts->clientNetns(), "ping", "-c", "3", "-i", "0.2", "-W", "2",
                        hosts->innerAddress()});
    }

    // The virtual address the responder's pool (10.8.0.64/26) handed out, on any device.
    bool hasVirtualAddress()
    {
        return run("ip", {"-n", hosts->clientNetns(), "-4", "addr"}).output.contains("inet 10.8.0.");
    }

    std::unique_ptr<IKEv2Hosts> hosts;
};

TEST_F(ConnectIKEv2EndToEnd, DynamicServiceConnectsCarriesTrafficAndDisconnects)
{
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::ikev2, std::nullopt));

    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::ikev2));
    const auto connectBodies = backend->requests();
    EXPECT_THAT(backend->requestLines(),
            ElementsAre("POST /api/v2/app/terminate", "POST /api/v2/app/connect"));
    ASSERT_EQ(connectBodies.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(connectBodies[1].value("body", "{}")).value("type", ""), "ikev2");

    const auto ping = pingInner();
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();
    EXPECT_TRUE(hasVirtualAddress());

    terminateAndDisconnect();

    expectDisconnected();
    // Removed with its profile: the system knows no IKEv2 tunnel at all.
    EXPECT_TRUE(
            waitFor([&] { return vpn->getStatus(VPNType::ikev2) == platform::VPNStatus::Invalid; }, 10'000));
    EXPECT_TRUE(waitFor([&] { return !hasVirtualAddress(); }, 10'000))
            << "the virtual address is still there";
    EXPECT_NE(pingInner().exitCode, 0) << "the inner address is reachable only through the tunnel";
    EXPECT_THAT(backend->requestLines(),
            ElementsAre("POST /api/v2/app/terminate", "POST /api/v2/app/connect",
                    "POST /api/v2/app/terminated"));
    const auto terminated = backend->requests().back();
    EXPECT_EQ(nlohmann::json::parse(terminated.value("body", "{}")).value("subId", ""), kDynamicService);
}

TEST_F(ConnectIKEv2EndToEnd, ConnectingAgainWhileConnectedReplacesTheTunnel)
{
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::ikev2, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::ikev2));

    // The second attempt removes the running tunnel with its profile before it saves its own.
    notifications.clear();
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::ikev2, std::nullopt));
    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::ikev2));
    const auto ping = pingInner();
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();
    EXPECT_EQ(requestsTo("POST /api/v2/app/connect"), 2);
    EXPECT_EQ(requestsTo("POST /api/v1/app/error"), 0);

    terminateAndDisconnect();
    expectDisconnected();
    EXPECT_TRUE(waitFor([&] { return !hasVirtualAddress(); }, 10'000))
            << "the virtual address is still there";
}

} // namespace
} // namespace ravix::test

/*
 * Runs the VPN reset against a real ravix-netd process and checks the profiles it holds, the
 * popups and the request to the simulated backend. The fixture replaces the VPN manager of its
 * base class with one on the system back-ends, all talking to the process through one client.
 * Tests write profiles through OpenVPNService, run SettingViewModel::resetVPN() and read the
 * profiles back from the process. Start and stop order matters, because the client, the IKEv2
 * manager and the VPN manager build on one another.
 */
#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Settings/SettingViewModel.h"
#include "platform/async/BlockingWait.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "testbed/netd/NetdProcess.h"
#include "vpn_control/OpenVPNService.h"
#include "vpn_control/VPNManagerBackends.h"

namespace ravix::test {
namespace {

constexpr char kDynamic[] = "SUB-DYNAMIC-0002";

// Profiles made here differ only in their service ID, so the ID is what tells them apart in the
// tests. SetUp() passes an empty one.
OpenVPNConfig profileOf(const std::string& subID)
{
    ConnectModel info;
    info.serverIP = "203.0.113.5";
    info.accessID = "member";
    return OpenVPNConfig(subID, info, "RAVIX", kBundle, "https://127.0.0.1:9", QByteArray(32, '\x07'),
            OSPlatform::macOS, true, true, 0, false);
}

// The VPN reset over the real tunnel service: ravix-netd in the foreground with its socket and state in a
// temporary folder, reached through the real back-ends of the VPN manager.
class ResetNetdTest : public AppFixture
{
protected:
    // The process must run before anything connects to its socket, and both shared objects are in
    // place before the base class sets up.
    void SetUp() override
    {
        ASSERT_TRUE(netd.start()) << netd.output().toStdString();
        client = std::make_unique<platform::NetdClient>(netd.socketPath());
        platform::NetdClient::setShared(client.get());
        ikev2 = std::make_unique<platform::IKEv2NetdManager>(*client);
        platform::IKEv2Manager::setShared(ikev2.get());
        AppFixture::SetUp();

        VPNManager::Options options;
        options.factory = makeSystemVPNBackendFactory();
        options.clock = &clock;
        options.keychainLocation.baseFolder = dir.path().toStdString();
        options.bundleIdentifier = [] { return std::optional<std::string>(kBundle); };
        options.extensionClient = client.get();
        // The base class has already built its services around its own VPN manager. They are
        // dropped before that manager is replaced, and openStore() then makes them anew around the
        // new one.
        AppServices::install(nullptr);
        services.reset();
        vpn = std::make_unique<VPNManager>(options);
        openStore();
        vpn->setup(false, profileOf(""), false);
        // Restoring goes on after setup() returns; without this wait a test could change the
        // current VPN while it is still being restored.
        ASSERT_TRUE(driveUntil([this] { return !vpn->isRestoring(); }));
    }

    // Users go before what they use: the VPN manager first, then each shared pointer is cleared
    // before its object is destroyed, the IKEv2 manager before the client it refers to, and the
    // process last.
    void TearDown() override
    {
        AppFixture::TearDown();
        vpn.reset();
        platform::IKEv2Manager::setShared(nullptr);
        ikev2.reset();
        platform::NetdClient::setShared(nullptr);
        client.reset();
        netd.stop();
    }

    // Asks the process itself each time and not the VPN manager, so it shows what is really
    // stored. A profile without a description counts as an empty name.
    std::vector<std::string> profiles()
    {
        std::vector<std::string> names;
        for (const auto& manager :
                platform::blockingWait(platform::TunnelProviderManager::loadAllFromPreferences(*client)))
            names.push_back(manager->localizedDescription().value_or(""));
        return names;
    }

    NetdProcess netd{NetdProcess::Options{}};
    std::unique_ptr<platform::NetdClient> client;
    std::unique_ptr<platform::IKEv2NetdManager> ikev2;
};

TEST_F(ResetNetdTest, RemovesEveryProfileOfTheMember)
{
    OpenVPNService writer(std::nullopt, *client);
    platform::blockingWait(writer.configureProfile(profileOf("SUB-STATIC-0001")));
    platform::blockingWait(writer.configureProfile(profileOf(kDynamic)));
    // Makes sure that both profiles exist beforehand, as an empty list after the reset would prove
    // nothing otherwise.
    ASSERT_EQ(profiles(), (std::vector<std::string>{"SUB-STATIC-0001", kDynamic}));
    storeLogin(false, false);
    vpn->current = CurrentVPN{VPNType::openVPN, std::string(kDynamic), std::nullopt};
    vpn->isNeedTerminated = true;

    auto finished = drive(SettingViewModel::resetVPN(*services));
    ASSERT_TRUE(finished->done);
    EXPECT_EQ(popups, (std::vector<std::string>{"resetting", "resetComplete"}));
    EXPECT_TRUE(profiles().empty());
    EXPECT_FALSE(vpn->current);
    // The flag is cleared once the backend has been told of the service.
    EXPECT_FALSE(vpn->isNeedTerminated);
    ASSERT_EQ(countRequests("/api/v2/app/terminated"), 1);
    for (const auto& request : sim.requests()) {
        if (request.path == "/api/v2/app/terminated") {
            // The backend must learn which service ended, so the body has to name the current one.
            EXPECT_TRUE(request.body.contains(kDynamic)) << request.body.toStdString();
        }
    }
}

TEST_F(ResetNetdTest, ServiceThatIsNotRunningShowsTheGuide)
{
    OpenVPNService writer(std::nullopt, *client);
    platform::blockingWait(writer.configureProfile(profileOf(kDynamic)));
    vpn->current = CurrentVPN{VPNType::openVPN, std::string(kDynamic), std::nullopt};
    vpn->isNeedTerminated = true;
    // Stopped only after the profile was written, so the reset meets a service that has gone away.
    // TearDown() calls stop() once more.
    netd.stop();

    auto finished = drive(SettingViewModel::resetVPN(*services));
    ASSERT_TRUE(finished->done);
    EXPECT_EQ(popups, (std::vector<std::string>{"resetting", "resetFail"}));
    EXPECT_TRUE(vpn->current) << "the record stays as it was";
    EXPECT_TRUE(vpn->isNeedTerminated);
    // The reset ends at the failed removal and never reaches the backend, which matches the record
    // and the flag being kept.
    EXPECT_EQ(countRequests("/api/v2/app/terminated"), 0);
    QTest::qWait(100); // the provider's deactivation fails against the stopped service
}

} // namespace
} // namespace ravix::test

/*
 * Plays the activation of the system extension through a real NetdClient and a fake service on a
 * local socket, and checks how VPNManager takes the outcome. installSystemExtension sends an
 * activate request; the outcome comes back later, as a signal, a log line or a changed
 * isLaunchSysex(), so each test waits with driveUntil before it checks. The first test then
 * carries on into a full connect attempt.
 */
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/log/Log.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/support/FakeExtensionService.h"
#include "tests/vpn_control/scenario/ScenarioFixture.h"

namespace ravix::test {
namespace {

using ::testing::ElementsAre;

constexpr char kStatic[] = "SUB-STATIC-0001"; // the simulator's static service
constexpr char kExtension[] = "net.ravix.scenario.systemextension";

// The member order matters: the directory must exist before the service opens its socket there,
// and the service is built before the client that uses the same path.
class ExtensionApprovalScenarioTest : public ScenarioFixture
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // listening service.
        ASSERT_TRUE(serviceDir.isValid());
        ASSERT_TRUE(tunnelService.isListening());
        // Set before the base SetUp runs, so that the client is already in place when the fixture
        // is built up.
        extensionClient = &client;
        ScenarioFixture::SetUp();
    }

    QTemporaryDir serviceDir;
    FakeExtensionService tunnelService{serviceDir.path() + "/netd.sock"};
    platform::NetdClient client{serviceDir.path() + "/netd.sock"};
};

TEST_F(ExtensionApprovalScenarioTest, ApprovalNeededReachesTheManagerAndALaterActivationLetsTheConnectGoOn)
{
    // Outcomes are used in order, one for each activation: the first asks for approval, the second
    // finishes.
    tunnelService.outcomes = {"needsApproval", "finished"};
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.statusAnswers = {OpenVPNMessageResponse::Connecting{OpenVPNConnectState::done, 0}};
        backend.connectInfoAnswer = OpenVPNMessageResponse::ConnectInfo{ConnectModel{"192.0.2.77"}};
    };
    platform::LogCapture log;
    // The spy records only what is emitted after it is made, so it has to exist before the first
    // activation.
    QSignalSpy approval(vpn.get(), &VPNManager::approvalSettingsRequested);

    // The member may not use the tunnel service yet: the manager asks for the approval guide and the
    // extension counts as not launched, so nothing is connected.
    vpn->installSystemExtension();
    ASSERT_TRUE(driveUntil([&] { return approval.count() == 1; }));
    ASSERT_TRUE(driveUntil([&] {
        return log.contains(
                "[Systemextension] System extension requires user approval: " + std::string(kExtension));
    }));
    EXPECT_FALSE(vpn->isLaunchSysex());
    EXPECT_TRUE(notifications.empty());
    EXPECT_TRUE(factory->openVPNs.empty());

    // Once allowed, the next activation finishes, the flag turns true and the connect runs to its end.
    vpn->installSystemExtension();
    ASSERT_TRUE(driveUntil([&] { return vpn->isLaunchSysex(); }));
    EXPECT_EQ(approval.count(), 1) << "a finished activation asked for approval again";
    EXPECT_TRUE(log.contains("[Systemextension] System extension installed"));
    // Both activations send the same request; only the service's outcome differs between them.
    EXPECT_THAT(tunnelService.requests,
            ElementsAre(std::string("activate ") + kExtension, std::string("activate ") + kExtension));

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kStatic, "static", "203.0.113.10")));
    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN true 192.0.2.77",
                    "Connect_VPN_Status connected", "List_Reset"));
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kStatic));
}

TEST_F(ExtensionApprovalScenarioTest, EveryActivationThatNeedsApprovalAsksAgainAndClearsAnEarlierSuccess)
{
    // Three activations follow but only two outcomes are listed: the last one serves the third
    // activation too, which gives the two approvals expected below.
    tunnelService.outcomes = {"finished", "needsApproval"};
    QSignalSpy approval(vpn.get(), &VPNManager::approvalSettingsRequested);

    vpn->installSystemExtension();
    ASSERT_TRUE(driveUntil([&] { return vpn->isLaunchSysex(); }));
    EXPECT_EQ(approval.count(), 0);

    // Access taken away: the flag falls back and each further activation asks again.
    vpn->installSystemExtension();
    vpn->installSystemExtension();
    // Waits for both signals and for the flag, which the first activation had set to true, to fall
    // back.
    ASSERT_TRUE(driveUntil([&] { return approval.count() == 2 && !vpn->isLaunchSysex(); }));
    EXPECT_EQ(tunnelService.requests.size(), 3u);
}

} // namespace
} // namespace ravix::test

#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/log/Log.h"
#include "platform/netext/NetdClient.h"
#include "platform/netext/WireProtocol.h"
#include "tests/vpn_control/scenario/ScenarioFixture.h"

namespace ravix::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kStatic[] = "SUB-STATIC-0001"; // the simulator's static service
constexpr char kExtension[] = "net.ravix.scenario.systemextension";

// The tunnel service's side of activation requests: answers each "extension" request with the next
// outcome of its list (the last one repeats) and records the requests.
class ExtensionService
{
public:
    explicit ExtensionService(const QString& path)
    {
        m_server.listen(path);
        QObject::connect(&m_server, &QLocalServer::newConnection, [this] {
            QLocalSocket* socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                m_reader.append(socket->readAll());
                while (auto frame = m_reader.next())
                    socket->write(platform::encodeFrame(answer(*frame)));
            });
        });
    }

    bool isListening() const { return m_server.isListening(); }

    std::deque<std::string> outcomes;
    std::vector<std::string> requests; // "activate net.ravix.scenario.systemextension"

private:
    platform::Json answer(const platform::Json& frame)
    {
        const auto id = frame.at("id").get<std::int64_t>();
        if (frame.value("op", std::string()) != "extension")
            return platform::resultFrame(id);
        requests.push_back(frame.value("action", std::string()) + " " + frame.value("identifier", std::string()));
        std::string outcome = outcomes.empty() ? "failed" : outcomes.front();
        if (outcomes.size() > 1)
            outcomes.pop_front();
        return platform::resultFrame(id, platform::Json{{"outcome", outcome}});
    }

    QLocalServer m_server;
    platform::FrameReader m_reader;
};

class ExtensionApprovalScenarioTest : public ScenarioFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serviceDir.isValid());
        ASSERT_TRUE(tunnelService.isListening());
        extensionClient = &client;
        ScenarioFixture::SetUp();
    }

    QTemporaryDir serviceDir;
    ExtensionService tunnelService{serviceDir.path() + "/netd.sock"};
    platform::NetdClient client{serviceDir.path() + "/netd.sock"};
};

TEST_F(ExtensionApprovalScenarioTest, ApprovalNeededReachesTheManagerAndALaterActivationLetsTheConnectGoOn)
{
    tunnelService.outcomes = {"needsApproval", "finished"};
    factory->prepareOpenVPN = [](FakeOpenVPNBackend& backend) {
        backend.statusAnswers = {OpenVPNMessageResponse::Connecting{OpenVPNConnectState::done, 0}};
        backend.connectInfoAnswer = OpenVPNMessageResponse::ConnectInfo{ConnectModel{"192.0.2.77"}};
    };
    platform::LogCapture log;
    QSignalSpy approval(vpn.get(), &VPNManager::approvalSettingsRequested);

    // The member may not use the tunnel service yet: the manager asks for the approval guide and the
    // extension counts as not launched, so nothing is connected.
    vpn->installSystemExtension();
    ASSERT_TRUE(driveUntil([&] { return approval.count() == 1; }));
    ASSERT_TRUE(driveUntil([&] { return log.contains("[Systemextension] System extension requires user approval: "
                                                     + std::string(kExtension)); }));
    EXPECT_FALSE(vpn->isLaunchSysex());
    EXPECT_TRUE(notifications.empty());
    EXPECT_TRUE(factory->openVPNs.empty());

    // Once allowed, the next activation finishes, the flag turns true and the connect runs to its end.
    vpn->installSystemExtension();
    ASSERT_TRUE(driveUntil([&] { return vpn->isLaunchSysex(); }));
    EXPECT_EQ(approval.count(), 1) << "a finished activation asked for approval again";
    EXPECT_TRUE(log.contains("[Systemextension] System extension installed"));
    EXPECT_THAT(tunnelService.requests,
            ElementsAre(std::string("activate ") + kExtension, std::string("activate ") + kExtension));

    ASSERT_TRUE(runAttempt(VPNType::openVPN, service(kStatic, "static", "203.0.113.10")));
    EXPECT_THAT(notifications, ElementsAre("Connect_VPN_Status connecting", "Complete_VPN true 192.0.2.77",
                                       "Connect_VPN_Status connected", "List_Reset"));
    ASSERT_TRUE(vpn->current);
    EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kStatic));
}

TEST_F(ExtensionApprovalScenarioTest, EveryActivationThatNeedsApprovalAsksAgainAndClearsAnEarlierSuccess)
{
    tunnelService.outcomes = {"finished", "needsApproval"};
    QSignalSpy approval(vpn.get(), &VPNManager::approvalSettingsRequested);

    vpn->installSystemExtension();
    ASSERT_TRUE(driveUntil([&] { return vpn->isLaunchSysex(); }));
    EXPECT_EQ(approval.count(), 0);

    // Access taken away: the flag falls back and each further activation asks again.
    vpn->installSystemExtension();
    vpn->installSystemExtension();
    ASSERT_TRUE(driveUntil([&] { return approval.count() == 2 && !vpn->isLaunchSysex(); }));
    EXPECT_EQ(tunnelService.requests.size(), 3u);
}

} // namespace
} // namespace ravix::testing

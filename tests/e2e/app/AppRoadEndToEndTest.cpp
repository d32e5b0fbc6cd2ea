// The application as a member runs it, driven through its window: log in, open a dynamic-IP service,
// connect over OpenVPN, switch to another service through the duplicate-connect popup, disconnect, and
// connect and disconnect that one over IKEv2. backend_sim and ravix-netd with ravix-tunnel and a client
// charon run in the client's network namespace, Debian's openvpn and a strongSwan responder as the
// servers in a second one. The application runs as an unprivileged member (WindowRoad); the test needs
// root for the bed.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "RAVIX/core/Popup/PopupType.h"
#include "RAVIX/core/Services/VPNDetailViewModel.h"
#include "platform/log/Log.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/MachineLock.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestMember.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/NetdProcess.h"
#include "testbed/window/WindowDriver.h"
#include "testbed/window/WindowRoad.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNType.h"

// The application's tray menu is made of widgets, so the window runs under a QApplication as in `ravix`.
std::unique_ptr<QGuiApplication> ravixMakeApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace ravix::test {
namespace {

constexpr auto& kDynamicService = WindowRoad::kDynamicService;
constexpr auto& kStaticService = WindowRoad::kStaticService;
constexpr auto& kConnectPublicIP = WindowRoad::kConnectPublicIP;
constexpr char kTunnelDevice[] = "ravix0";
constexpr int kAttemptTimeoutMs = 120'000;

class AppRoadEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        ASSERT_TRUE(road.start()) << road.error().toStdString();
    }

    void TearDown() override
    {
        // Nothing of a failed test stays up for the next one (the road removes the rest).
        road.closeApplication();
        if (HasFailure() && road.netd)
            std::cerr << "ravix-netd and provider output:\n" << road.output() << std::endl;
    }

    nlohmann::json connectInfo(const std::string& password) const { return road.connectInfo(password); }

    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30'000)
    {
        return WindowRoad::waitUntil(done, timeoutMs);
    }

    bool appears(const QString& name, int timeoutMs = 30'000) { return road.appears(name, timeoutMs); }

    void screenshot(const QString& name)
    {
        const QString folder =
                qEnvironmentVariable("RAVIX_APP_SCREENS_DIR", QStringLiteral(RAVIX_APP_SCREENS_DIR));
        road.screenshot(folder, "e2e-" + name + "-en.png");
    }

    VPNDetailViewModel* detail() { return road.detail(); }

    QString cardValue(const QString& key) { return road.cardValue(key); }

    bool stackSettled()
    {
        return waitUntil([&] { return road.stackIdle(); });
    }

    // Logged in through the form (unless a stored login skipped it), on the service list.
    void loggedIn() { ASSERT_TRUE(road.logIn()) << road.error().toStdString(); }

    void openDetail(const QString& subID)
    {
        ASSERT_TRUE(road.openDetail(subID)) << road.error().toStdString();
    }

    bool connectedHere() { return road.connectedHere(kAttemptTimeoutMs); }

    bool tunnelDeviceExists() { return road.inClient("ip", {"link", "show", kTunnelDevice}).exitCode == 0; }

    // The server's inner address: over OpenVPN, or over IKEv2 (the responder's).
    CommandResult pingInner(const QString& address = WindowRoad::kOpenVPNInnerAddress)
    {
        return road.inClient("ping", {"-c", "3", "-i", "0.2", "-W", "2", address});
    }

    // The virtual address the responder's pool (10.8.0.64/26) hands out, on any device.
    bool hasVirtualAddress() { return road.inClient("ip", {"-4", "addr"}).output.contains("inet 10.8.0."); }

    // The service ids of the terminated reports backend_sim received, oldest first.
    std::vector<std::string> terminated()
    {
        std::vector<std::string> ids;
        for (const auto& request : road.backend->requests()) {
            if (request.value("path", "") == "/api/v2/app/terminated")
                ids.push_back(nlohmann::json::parse(request.value("body", "{}")).value("subId", ""));
        }
        return ids;
    }

    static std::optional<PopupType::Kind> popupKind() { return WindowRoad::popupKind(); }

    // A live Disconnect, of either kind, is on the detail.
    bool disconnectOffered()
    {
        for (const char* name : {"disconnectButton", "onlyDisconnectButton"}) {
            if (QQuickItem* button = ui.find(QString::fromLatin1(name)); button && button->isEnabled())
                return true;
        }
        return false;
    }

    // Nothing of a tunnel is left: device, engine, DNS, profile, token hand-over.
    void expectNothingLeft()
    {
        EXPECT_FALSE(VPNManager::shared().current);
        EXPECT_TRUE(waitFor([&] { return !tunnelDeviceExists(); }, 10'000))
                << "the tunnel device is still there";
        EXPECT_TRUE(waitFor([&] { return processesInNamespace(road.hosts.clientNetns(), "openvpn") == 0; },
                10'000));
        EXPECT_EQ(readFile(road.netd->resolvConfPath()), NetdProcess::kOriginalResolvConf);
        EXPECT_TRUE(road.profileNames().empty()) << "nothing of a service is left with netd";
        EXPECT_FALSE(QFile::exists(road.tokenFile())) << "the token hand-over is still there";
    }

    // The bed's token hand-over goes through the machine-wide provider store: `machine` keeps other runs of
    // this test, the demo's and the package's away from it. First made, last gone.
    MachineLock machine;
    WindowRoad road;
    WindowDriver& ui = road.ui;
};

TEST_F(AppRoadEndToEnd, MemberConnectsSwitchesAndDisconnectsThroughTheWindow)
{
    ASSERT_EQ(::getuid(), road.member.uid()) << "the application runs as the member";
    ASSERT_NE(::geteuid(), 0u);
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    screenshot("services");

    // A dynamic-IP service over OpenVPN: the member's application hands its token over through the
    // members' folder it may only pass through.
    ASSERT_NO_FATAL_FAILURE(openDetail(kDynamicService));
    ASSERT_TRUE(ui.click("connectButton"));
    ASSERT_TRUE(connectedHere()) << "the dynamic service did not connect";
    EXPECT_EQ(QFileInfo(road.tokenFile()).ownerId(), road.member.uid()) << "written by the member";
    EXPECT_EQ(cardValue("IP"), QString(kConnectPublicIP));
    EXPECT_EQ(VPNManager::shared().current->subID, std::optional<std::string>(kDynamicService));
    const auto ping = pingInner();
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();
    EXPECT_TRUE(tunnelDeviceExists());
    screenshot("connected");

    // The detail answering 500: the network-error popup; its retry succeeds and the tunnel stays.
    ASSERT_TRUE(road.backend
                        ->control({{"command", "script"}, {"method", "GET"},
                                {"path", std::string("/api/v2/app/service/") + kDynamicService},
                                {"answer", {{"status", 500}}}, {"times", 1}})
                        .value("ok", false));
    ASSERT_TRUE(ui.click("refreshButton"));
    ASSERT_TRUE(appears("card")) << "no network-error popup";
    EXPECT_EQ(popupKind(), PopupType::Kind::networkError);
    screenshot("detail-network-error");
    ASSERT_TRUE(ui.click("rightButton") || ui.click("button"));
    EXPECT_TRUE(waitUntil([&] { return !ui.find("card"); }));
    EXPECT_TRUE(detail()->isCurrentVPN()) << "the screen no longer shows its running tunnel";
    EXPECT_EQ(VPNManager::shared().current->subID, std::optional<std::string>(kDynamicService));
    EXPECT_EQ(pingInner().exitCode, 0) << "the tunnel went down after a failed detail";

    // Another service: the duplicate-connect popup, then the switch; the dynamic one is reported.
    ASSERT_TRUE(ui.click("backButton"));
    ASSERT_TRUE(stackSettled());
    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    ASSERT_TRUE(ui.click("connectButton"));
    ASSERT_TRUE(appears("card"));
    screenshot("duplicate-connect");
    ASSERT_TRUE(ui.click("rightButton"));
    ASSERT_TRUE(connectedHere()) << "the switch did not connect";
    EXPECT_EQ(VPNManager::shared().current->subID, std::optional<std::string>(kStaticService));
    EXPECT_EQ(terminated(), std::vector<std::string>{kDynamicService});
    EXPECT_EQ(pingInner().exitCode, 0);
    EXPECT_EQ(processesInNamespace(road.hosts.clientNetns(), "openvpn"), 1) << "one engine, not two";
    screenshot("switched");

    // Disconnect: a static service sends no report; nothing is left behind.
    ASSERT_TRUE(ui.click("disconnectButton"));
    ASSERT_TRUE(waitUntil([&] { return !VPNManager::shared().current && !ui.find("card"); }));
    ASSERT_TRUE(waitUntil([&] { return ui.find("connectButton") && ui.find("connectButton")->isEnabled(); }));
    expectNothingLeft();
    EXPECT_EQ(terminated(), std::vector<std::string>{kDynamicService});
    screenshot("disconnected");

    // The same service over IKEv2: up, carrying traffic, and down again without a trace.
    ASSERT_TRUE(ui.click("radioIKEv2"));
    ASSERT_TRUE(ui.click("connectButton"));
    ASSERT_TRUE(connectedHere()) << "the IKEv2 connection did not come up";
    EXPECT_EQ(VPNManager::shared().current->type, VPNType::ikev2);
    EXPECT_TRUE(hasVirtualAddress());
    const auto ikev2Ping = pingInner(road.hosts.innerAddress());
    EXPECT_EQ(ikev2Ping.exitCode, 0) << ikev2Ping.output.toStdString();
    screenshot("connected-ikev2");
    ASSERT_TRUE(ui.click("disconnectButton"));
    ASSERT_TRUE(waitUntil([&] { return !VPNManager::shared().current && !ui.find("card"); }));
    EXPECT_TRUE(waitFor([&] { return !hasVirtualAddress(); }, 10'000))
            << "the virtual address is still there";
    EXPECT_TRUE(road.profileNames().empty()) << "nothing of a service is left with netd";
}

TEST_F(AppRoadEndToEnd, AWrongVPNPasswordEndsInTheFailurePopupWithNothingLeft)
{
    ASSERT_TRUE(road.backend->setConnectInfo("ovpn", connectInfo("not-the-password")))
            << road.backend->error().toStdString();
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kDynamicService));
    ASSERT_TRUE(ui.click("connectButton"));

    // The attempt ends: a popup that says so, and the screen offers Connect again.
    ASSERT_TRUE(waitUntil(
            [&] {
                const auto kind = popupKind();
                return kind && *kind != PopupType::Kind::connect && *kind != PopupType::Kind::disconnect
                        && *kind != PopupType::Kind::indicator;
            },
            kAttemptTimeoutMs))
            << "no failure popup";
    screenshot("wrong-password");
    EXPECT_TRUE(road.server->output().contains("AUTH_FAILED")) << "the server refused the member";
    EXPECT_FALSE(road.netd->output().contains("not-the-password")) << "no password in any log";
    ASSERT_TRUE(ui.click("rightButton") || ui.click("button"));
    ASSERT_TRUE(waitUntil([&] { return ui.find("connectButton") && ui.find("connectButton")->isEnabled(); }));
    expectNothingLeft();
    EXPECT_EQ(detail()->vpnStatus(), platform::VPNStatus::Disconnected);
}

// The parts the member does not see go away under a connected window. ravix-netd stops: the window says so,
// offers only what can work and the block stays; it comes back: the window follows within moments and the
// on-demand tunnel returns. The backend stops: the member is told the server does not answer (not that
// their network failed), a service without its tunnel offers no Disconnect, and the log names the cause.
TEST_F(AppRoadEndToEnd, NetdAndTheBackendStoppingAreToldAsTheyAre)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    ASSERT_NO_FATAL_FAILURE(openDetail(kStaticService));
    ASSERT_TRUE(ui.click("connectButton"));
    ASSERT_TRUE(connectedHere()) << "the static service did not connect";

    // netd stops (as systemctl stop does): the on-demand tunnel keeps its block until netd runs again.
    {
        RootForNow root; // netd is root's
        road.netd->stop();
    }
    ASSERT_TRUE(waitUntil([&] { return detail()->isServiceDown(); }, 10'000)) << "the loss was not seen";
    ASSERT_TRUE(waitUntil([&] { return ui.find("serviceNotice") != nullptr; }, 5'000));
    const QString notice = ui.find("serviceNotice")->property("text").toString();
    EXPECT_TRUE(notice.contains("ravix-netd") && notice.contains("traffic stays blocked")
            && notice.contains("systemctl start ravix-netd"))
            << notice.toStdString();
    EXPECT_EQ(cardValue("Connect_Status"), "Blocked") << "not connected, and the member's traffic blocked";
    ASSERT_TRUE(ui.find("connectButton"));
    EXPECT_TRUE(ui.find("connectButton")->isEnabled()) << "the buttons contradict the status";
    EXPECT_FALSE(disconnectOffered()) << "a Disconnect that cannot reach netd";
    EXPECT_EQ(road.inClient("nft", {"list", "table", "inet", "ravix_killswitch"}).exitCode, 0)
            << "the block went with netd";
    EXPECT_NE(pingInner().exitCode, 0);
    screenshot("netd-stopped");
    ASSERT_TRUE(ui.click("connectButton"));
    ASSERT_TRUE(waitUntil([&] { return popupKind() == PopupType::Kind::serviceNotRunning; }, 2'000))
            << "Connect did not say that the service does not run";
    screenshot("netd-stopped-connect");
    ASSERT_TRUE(ui.click("button"));
    ASSERT_TRUE(waitUntil([&] { return !ui.find("card"); }));

    // netd runs again: the window reads its status anew at once and the tunnel comes back on demand.
    {
        RootForNow root;
        ASSERT_TRUE(road.netd->start()) << road.netd->output().toStdString();
    }
    QElapsedTimer back;
    back.start();
    ASSERT_TRUE(waitUntil([&] { return !detail()->isServiceDown(); }, 10'000)) << "netd's return was missed";
    const qint64 shownAfter = back.elapsed();
    std::cout << "netd back to the window: " << shownAfter << " ms (goal: within 1000 ms)" << std::endl;
    RecordProperty("netd_back_ms", static_cast<int>(shownAfter));
    EXPECT_FALSE(ui.find("serviceNotice"));
    ASSERT_TRUE(connectedHere()) << "the on-demand tunnel did not come back";
    EXPECT_TRUE(disconnectOffered());
    EXPECT_FALSE(ui.find("connectButton")) << "only the dead Connect beside a live Disconnect";

    // The backend stops while the member looks at a service that is not connected.
    ASSERT_TRUE(ui.click("disconnectButton"));
    ASSERT_TRUE(waitUntil([&] { return !VPNManager::shared().current && !ui.find("card"); }, 60'000));
    platform::LogCapture log;
    {
        RootForNow root;
        road.backend->stop();
    }
    ASSERT_TRUE(ui.click("refreshButton"));
    ASSERT_TRUE(waitUntil([&] { return popupKind().has_value(); })) << "no popup";
    EXPECT_EQ(popupKind(), PopupType::Kind::serverDown);
    screenshot("backend-stopped");
    ASSERT_TRUE(ui.click("button"));
    ASSERT_TRUE(waitUntil([&] { return !ui.find("card"); }));
    EXPECT_TRUE(ui.find("connectButton") && ui.find("connectButton")->isEnabled());
    EXPECT_FALSE(disconnectOffered()) << "Disconnect offered for a service not connected";
    bool named = false;
    for (const auto& entry : log.entries()) {
        if (entry.level == platform::LogLevel::Warning
                && entry.text.find("request failed: GET https://") != std::string::npos
                && entry.text.find("/api/v2/app/service/{} (serviceDetail): Connection refused")
                        != std::string::npos)
            named = true;
    }
    EXPECT_TRUE(named) << "no log line names the refused backend";
}

} // namespace
} // namespace ravix::test

// The application as a member runs it, driven through its window: log in, open a dynamic-IP service,
// connect over OpenVPN, switch to another service through the duplicate-connect popup, disconnect.
// backend_sim and ravix-netd with ravix-tunnel run in the client's network namespace, Debian's openvpn
// as the server in a second one. Needs root.

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Design/Localization.h"
#include "RAVIX/core/AppManager.h"
#include "RAVIX/core/AppServices.h"
#include "RAVIX/core/AppWindow.h"
#include "RAVIX/core/MainApp.h"
#include "RAVIX/core/PopupType.h"
#include "RAVIX/core/VPNDetailViewModel.h"
#include "platform/async/BlockingWait.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/RAVIX/app/ServiceScreens.h"
#include "tests/support/WindowDriver.h"
#include "tests/support/e2e/BackendSimProcess.h"
#include "tests/support/e2e/E2ECommands.h"
#include "tests/support/e2e/NamespacePair.h"
#include "tests/support/e2e/OpenVPNServer.h"
#include "tests/support/e2e/TestPki.h"
#include "tests/support/e2e/TunnelProfiles.h"
#include "tests/support/netd/NetdProcess.h"
#include "shared/BundleIdentifier.h"
#include "shared/KeychainStorage.h"
#include "vpn_control/VPNManager.h"

// The application's tray menu is made of widgets, so the window runs under a QApplication as in `ravix`.
std::unique_ptr<QGuiApplication> ravixMakeApplication(int& argc, char** argv)
{
    return std::make_unique<QApplication>(argc, argv);
}

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace ravix::test {
namespace {

constexpr char kDynamicService[] = "SUB-DYNAMIC-0002"; // backend_sim's dynamic-IP service
constexpr char kStaticService[] = "SUB-STATIC-0001";
constexpr char kConnectPublicIP[] = "203.0.113.77"; // what the connect info hands out
constexpr char kUser[] = "member-7";
constexpr char kPassword[] = "e2e-pa55";
constexpr char kTunnelDevice[] = "ravix0";
constexpr int kAttemptTimeoutMs = 120'000;

class AppRoadEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        // The keychain's session bus is reached from the host's namespace: connect before leaving it.
        QDBusConnection::sessionBus().isConnected();
        KeychainStorage().deleteOpenVPNStatus();
        hadMemberStore = QFileInfo::exists(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder));
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pki.make()) << pki.error().toStdString();
        ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options serverOptions;
        serverOptions.user = kUser;
        serverOptions.password = kPassword;
        ASSERT_TRUE(server->start(serverOptions)) << server->error().toStdString();

        backend = std::make_unique<BackendSimProcess>();
        ASSERT_TRUE(backend->start(hosts.client())) << backend->error().toStdString();
        // The machine-wide provider store: the application hands its token over there (the lock keeps
        // other tests away from it).
        netd = std::make_unique<NetdProcess>(NetdProcess::tunnelOptions(hosts.client(), backend->caFile(), QString()));
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        entry = std::make_unique<NamespaceEntry>(hosts.client());
        ASSERT_TRUE(entry->ok()) << entry->error().toStdString();
        ASSERT_TRUE(backend->setConnectInfo("ovpn", connectInfo(kPassword))) << backend->error().toStdString();

        client = std::make_unique<platform::NetdClient>(netd->socketPath());
        platform::NetdClient::setShared(client.get());
        ikev2Manager = std::make_unique<platform::IKEv2NetdManager>(*client);
        platform::IKEv2Manager::setShared(ikev2Manager.get());

        Localization::setLanguage(QStringLiteral("en"));
        MainAppOptions options;
        options.backendURL = backend->baseUrl();
        options.backendCertificates = QSslCertificate::fromPath(backend->caFile());
        options.databasePath = dir.path() + "/UserInfo.sqlite";
        app = std::make_unique<MainApp>(options);
        ASSERT_TRUE(app->start());
        ui.setWindow(app->window().window());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(ui.window()));
    }

    void TearDown() override
    {
        // Nothing of a failed test stays up for the next one.
        if (app && VPNManager::shared().current)
            platform::blockingWait(VPNManager::shared().disconnect());
        app.reset();
        if (HasFailure() && netd) {
            std::cerr << "ravix-netd and provider output:\n"
                      << netd->output().toStdString() << "\nserver:\n"
                      << (server ? server->output().toStdString() : std::string()) << std::endl;
        }
        entry.reset();
        netd.reset();
        backend.reset();
        if (geteuid() == 0)
            KeychainStorage().deleteOpenVPNStatus();
        // The members' folders netd made on this machine for the test go with it.
        if (!hadMemberStore)
            QDir(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder)).removeRecursively();
        Localization::setLanguage({});
    }

    nlohmann::json connectInfo(const std::string& password) const
    {
        return {{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", password},
                {"cert", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp).toStdString()},
                {"pip", kConnectPublicIP}};
    }

    // Real time: the road waits on real servers.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30'000)
    {
        return waitFor(done, timeoutMs);
    }

    bool appears(const QString& name, int timeoutMs = 30'000)
    {
        return waitUntil([&] { return ui.find(name) != nullptr; }, timeoutMs);
    }

    void screenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("RAVIX_APP_SCREENS_DIR", QStringLiteral(RAVIX_APP_SCREENS_DIR));
        EXPECT_TRUE(ui.screenshot(folder, "e2e-" + name + "-en.png")) << name.toStdString();
    }

    QQuickItem* row(const QString& subID) { return ServiceScreens::row(ui.window()->contentItem(), subID, false); }

    VPNDetailViewModel* detail() { return ServiceScreens::detail(ui.window()->contentItem()); }

    QString cardValue(const QString& key) { return ServiceScreens::cardValue(ui.window()->contentItem(), key); }

    bool stackSettled()
    {
        return waitUntil([&] { return !test::WindowDriver::anyStackBusy(ui.window()->contentItem()); });
    }

    // Logged in through the form (unless a stored login skipped it), on the service list.
    void loggedIn()
    {
        ASSERT_TRUE(waitUntil([&] { return ui.find("login") || ui.find("serviceList"); }, 60'000));
        if (ui.find("login")) {
            ASSERT_TRUE(ui.click("idField"));
            ui.type("demo");
            ASSERT_TRUE(ui.click("passwordField"));
            ui.type("demo-password");
            ASSERT_TRUE(ui.click("loginButton"));
        }
        ASSERT_TRUE(appears("serviceList"));
        ASSERT_TRUE(
                waitUntil([&] { return row(kDynamicService) && row(kStaticService) && !ui.find("fullIndicator"); }));
    }

    void openDetail(const QString& subID)
    {
        ASSERT_TRUE(ui.clickItem(row(subID)));
        ASSERT_TRUE(appears("serviceDetail"));
        ASSERT_TRUE(waitUntil([&] { return detail() && detail()->hasServiceData() && detail()->subID() == subID; }));
        ASSERT_TRUE(stackSettled());
    }

    // This screen's tunnel is up as netd reports it: no popup, the status title and the clock run.
    bool connectedHere()
    {
        return waitUntil(
                [&] {
                    VPNDetailViewModel* model = detail();
                    return model && model->isCurrentVPN() && model->vpnStatus() == platform::VPNStatus::Connected
                            && !model->connectDate().isEmpty() && !ui.find("card");
                },
                kAttemptTimeoutMs);
    }

    bool tunnelDeviceExists() { return hosts.ipClient({"link", "show", kTunnelDevice}).exitCode == 0; }

    CommandResult pingInner()
    {
        return hosts.inClient("ping", {"-c", "3", "-i", "0.2", "-W", "2", OpenVPNServer::kInnerAddress});
    }

    std::vector<std::string> profileNames() { return tunnelProfileNames(*client); }

    // The service ids of the terminated reports backend_sim received, oldest first.
    std::vector<std::string> terminated()
    {
        std::vector<std::string> ids;
        for (const auto& request : backend->requests()) {
            if (request.value("path", "") == "/api/v2/app/terminated")
                ids.push_back(nlohmann::json::parse(request.value("body", "{}")).value("subId", ""));
        }
        return ids;
    }

    static std::optional<PopupType::Kind> popupKind()
    {
        const AppManager& manager = AppServices::shared().manager;
        if (!manager.isRootPopup() || !manager.rootPopup())
            return std::nullopt;
        return manager.rootPopup()->kind();
    }

    static QString tokenFile()
    {
        return QStringLiteral("/var/tmp/") + kApplicationBundleIdentifier + "/" + KeychainStorage::kTokenFileName;
    }

    // Nothing of a tunnel is left: device, engine, DNS, profile, token hand-over.
    void expectNothingLeft()
    {
        EXPECT_FALSE(VPNManager::shared().current);
        EXPECT_TRUE(waitFor([&] { return !tunnelDeviceExists(); }, 10'000)) << "the tunnel device is still there";
        EXPECT_TRUE(waitFor([&] { return processesInNamespace(hosts.client(), "openvpn") == 0; }, 10'000));
        EXPECT_EQ(readFile(netd->resolvConfPath()), NetdProcess::kOriginalResolvConf);
        EXPECT_TRUE(profileNames().empty()) << "nothing of a service is left with netd";
        EXPECT_FALSE(QFile::exists(tokenFile())) << "the token hand-over is still there";
    }

    QTemporaryDir dir;
    TestPki pki;
    NamespacePair hosts{QStringLiteral("app")};
    std::unique_ptr<OpenVPNServer> server;
    std::unique_ptr<BackendSimProcess> backend;
    std::unique_ptr<NetdProcess> netd;
    bool hadMemberStore = true; // the machine-wide members' folder was there before the test
    std::unique_ptr<NamespaceEntry> entry;
    std::unique_ptr<platform::NetdClient> client;
    std::unique_ptr<platform::IKEv2NetdManager> ikev2Manager;
    std::unique_ptr<MainApp> app;
    test::WindowDriver ui;
};

TEST_F(AppRoadEndToEnd, MemberConnectsSwitchesAndDisconnectsThroughTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    screenshot("services");

    // A dynamic-IP service over OpenVPN.
    ASSERT_NO_FATAL_FAILURE(openDetail(kDynamicService));
    ASSERT_TRUE(ui.click("connectButton"));
    ASSERT_TRUE(connectedHere()) << "the dynamic service did not connect";
    EXPECT_EQ(cardValue("IP"), QString(kConnectPublicIP));
    EXPECT_EQ(VPNManager::shared().current->subID, std::optional<std::string>(kDynamicService));
    const auto ping = pingInner();
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();
    EXPECT_TRUE(tunnelDeviceExists());
    screenshot("connected");

    // The detail answering 500: the network-error popup; its retry succeeds and the tunnel stays.
    ASSERT_TRUE(backend->control({{"command", "script"}, {"method", "GET"},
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
    EXPECT_EQ(processesInNamespace(hosts.client(), "openvpn"), 1) << "one engine, not two";
    screenshot("switched");

    // Disconnect: a static service sends no report; nothing is left behind.
    ASSERT_TRUE(ui.click("disconnectButton"));
    ASSERT_TRUE(waitUntil([&] { return !VPNManager::shared().current && !ui.find("card"); }));
    ASSERT_TRUE(waitUntil([&] { return ui.find("connectButton") && ui.find("connectButton")->isEnabled(); }));
    expectNothingLeft();
    EXPECT_EQ(terminated(), std::vector<std::string>{kDynamicService});
    screenshot("disconnected");
}

TEST_F(AppRoadEndToEnd, AWrongVPNPasswordEndsInTheFailurePopupWithNothingLeft)
{
    ASSERT_TRUE(backend->setConnectInfo("ovpn", connectInfo("not-the-password"))) << backend->error().toStdString();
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
    EXPECT_TRUE(server->output().contains("AUTH_FAILED")) << "the server refused the member";
    EXPECT_FALSE(netd->output().contains("not-the-password")) << "no password in any log";
    ASSERT_TRUE(ui.click("rightButton") || ui.click("button"));
    ASSERT_TRUE(waitUntil([&] { return ui.find("connectButton") && ui.find("connectButton")->isEnabled(); }));
    expectNothingLeft();
    EXPECT_EQ(detail()->vpnStatus(), platform::VPNStatus::Disconnected);
}

} // namespace
} // namespace ravix::test

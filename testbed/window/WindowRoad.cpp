#include "testbed/window/WindowRoad.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTimer>

#include <unistd.h>

#include "Design/assets/Localization.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/AppWindow.h"
#include "RAVIX/core/StartUp/MainApp.h"
#include "platform/async/BlockingWait.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "shared/KeychainStorage.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/NetdProcess.h"
#include "testbed/window/ServiceScreens.h"
#include "vpn_control/VPNManager.h"

namespace ravix::test {

WindowRoad::WindowRoad(const QString& tag)
    : hosts(tag)
{
}

WindowRoad::~WindowRoad()
{
    closeApplication();
    entry.reset();
    netd.reset();
    backend.reset();
    if (geteuid() == 0)
        KeychainStorage().deleteOpenVPNStatus();
    // The members' folders netd made on this machine go with the bed.
    if (!m_hadMemberStore)
        QDir(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder)).removeRecursively();
    Localization::setLanguage({});
}

void WindowRoad::closeApplication()
{
    if (app && VPNManager::shared().current)
        platform::blockingWait(VPNManager::shared().disconnect());
    app.reset();
}

bool WindowRoad::fail(const QString& step)
{
    m_error = step;
    return false;
}

bool WindowRoad::start()
{
    // The keychain's session bus is reached from the host's namespace: connect before leaving it.
    QDBusConnection::sessionBus().isConnected();
    KeychainStorage().deleteOpenVPNStatus();
    m_hadMemberStore = QFileInfo::exists(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder));
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    if (!pki.make())
        return fail(pki.error());
    if (!hosts.setUp())
        return fail(hosts.error());
    server = std::make_unique<OpenVPNServer>(pki, hosts.server());
    OpenVPNServer::Options serverOptions;
    serverOptions.user = kUser;
    serverOptions.password = kPassword;
    if (!server->start(serverOptions))
        return fail(server->error());
    backend = std::make_unique<BackendSimProcess>();
    if (!backend->start(hosts.client()))
        return fail(backend->error());
    // The machine-wide provider store: the application hands its token over there (the machine lock
    // keeps other users away from it).
    netd = std::make_unique<NetdProcess>(
            NetdProcess::tunnelOptions(hosts.client(), backend->caFile(), QString()));
    if (!netd->start())
        return fail(netd->output());
    entry = std::make_unique<NamespaceEntry>(hosts.client());
    if (!entry->ok())
        return fail(entry->error());
    if (!backend->setConnectInfo("ovpn", connectInfo(kPassword)))
        return fail(backend->error());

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
    if (!app->start())
        return fail(QStringLiteral("the application did not start"));
    ui.setWindow(app->window().window());
    if (!QTest::qWaitForWindowExposed(ui.window()))
        return fail(QStringLiteral("the window was not exposed"));
    return true;
}

bool WindowRoad::logIn()
{
    if (!waitUntil([&] { return ui.find("login") || ui.find("serviceList"); }, 60'000))
        return fail(QStringLiteral("neither the login nor the service list"));
    if (ui.find("login")) {
        if (!ui.click("idField"))
            return fail(QStringLiteral("no id field"));
        ui.type("demo");
        if (!ui.click("passwordField"))
            return fail(QStringLiteral("no password field"));
        ui.type("demo-password");
        if (!ui.click("loginButton"))
            return fail(QStringLiteral("no login button"));
    }
    return listAtRest();
}

bool WindowRoad::listAtRest()
{
    if (!waitUntil([&] { return ui.find("serviceList") && row(kDynamicService) && row(kStaticService); }))
        return fail(QStringLiteral("no service list with both services"));
    if (!waitUntil([&] { return !ui.find("fullIndicator") && !ui.find("card") && stackIdle(); }))
        return fail(QStringLiteral("the service list stays busy"));
    return true;
}

bool WindowRoad::openDetail(const QString& subID)
{
    if (!ui.clickItem(row(subID)))
        return fail("no row of " + subID);
    if (!waitUntil([&] {
            return ui.find("serviceDetail") && detail() && detail()->hasServiceData()
                    && detail()->subID() == subID && stackIdle() && !ui.find("card");
        }))
        return fail("no detail of " + subID);
    if (!waitUntil([&] { return ui.find("connectButton") && ui.find("connectButton")->isEnabled(); }))
        return fail(QStringLiteral("Connect stays disabled"));
    return true;
}

nlohmann::json WindowRoad::connectInfo(const std::string& password) const
{
    return {{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", password},
            {"cert", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp).toStdString()},
            {"pip", kConnectPublicIP}};
}

std::string WindowRoad::output() const
{
    return (netd ? netd->output().toStdString() : std::string()) + "\nserver:\n"
            + (server ? server->output().toStdString() : std::string());
}

// Handles the application's events until `done` holds, looked at after each batch: the loop waits for events
// (a short tick bounds the wait), so no sleep of ours delays the application's work.
bool WindowRoad::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QTimer tick;
    tick.start(5);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool WindowRoad::appears(const QString& name, int timeoutMs)
{
    return waitUntil([&] { return ui.find(name) != nullptr; }, timeoutMs);
}

bool WindowRoad::stackIdle()
{
    return !WindowDriver::anyStackBusy(ui.window()->contentItem());
}

QQuickItem* WindowRoad::row(const QString& subID)
{
    return ServiceScreens::row(ui.window()->contentItem(), subID, false);
}

VPNDetailViewModel* WindowRoad::detail()
{
    return ServiceScreens::detail(ui.window()->contentItem());
}

QString WindowRoad::cardValue(const QString& key)
{
    return ServiceScreens::cardValue(ui.window()->contentItem(), key);
}

bool WindowRoad::connectedHere(int timeoutMs)
{
    return waitUntil(
            [&] {
                VPNDetailViewModel* model = detail();
                return model && model->isCurrentVPN() && model->vpnStatus() == platform::VPNStatus::Connected
                        && !model->connectDate().isEmpty() && !ui.find("card");
            },
            timeoutMs);
}

std::optional<PopupType::Kind> WindowRoad::popupKind()
{
    const AppManager& manager = AppServices::shared().manager;
    if (!manager.isRootPopup() || !manager.rootPopup())
        return std::nullopt;
    return manager.rootPopup()->kind();
}

std::vector<std::string> WindowRoad::profileNames()
{
    return tunnelProfileNames(*client);
}

} // namespace ravix::test

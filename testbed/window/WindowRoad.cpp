/*
 * Builds a complete VPN bed on one machine and drives the application's real window inside it.
 * start() works in a strict order: servers, backend and netd come up as root, the calling thread
 * enters the client's namespace, and then the process takes on the member's identity and creates
 * the application. closeApplication() reverses the last part, and the destructor takes down the
 * rest. The screen helpers look items up afresh on each call and wait through waitUntil(), which
 * runs the application's events on the same thread. A failed step leaves its text in m_error and
 * returns at once, so whatever is already up stays for the destructor.
 */
#include "testbed/window/WindowRoad.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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
#include "testbed/hosts/TestMember.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/NetdProcess.h"
#include "testbed/window/ServiceScreens.h"
#include "vpn_control/VPNManager.h"

namespace ravix::test {

namespace {

// The member's store on this machine, as root names it.
KeychainStorage memberStorage(uid_t member)
{
    KeychainStorage::Location location;
    location.memberUid = member;
    return KeychainStorage(location);
}

} // namespace

WindowRoad::WindowRoad() = default;

WindowRoad::~WindowRoad()
{
    // The application goes first: ending its tunnel still needs netd, and the removals below need
    // the root identity that closeApplication() restores.
    closeApplication();
    entry.reset();
    netd.reset();
    backend.reset();
    // Uid 0 is root, not a member, so there is no store of a member to clean.
    if (member.uid() != 0)
        memberStorage(member.uid()).deleteOpenVPNStatus();
    // The members' folders netd made on this machine go with the bed.
    if (!m_hadMemberStore)
        QDir(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder)).removeRecursively();
    // start() set "en" for the whole process; this takes that choice back.
    Localization::setLanguage({});
}

void WindowRoad::closeApplication()
{
    // The wait keeps the application in place until the disconnect has finished. A null `app`
    // means start() failed early or this has run before, and VPNManager is then left alone.
    if (app && VPNManager::shared().current)
        platform::blockingWait(VPNManager::shared().disconnect());
    // The application is destroyed while the process is still the member's. Dropping `asMember`
    // then gives root back, which saveScreenshots() counts on. A second call finds the pointers
    // null and the list empty, so it changes nothing.
    app.reset();
    asMember.reset();
    saveScreenshots();
}

bool WindowRoad::fail(const QString& step)
{
    // Returns false so that a step can record its error and leave in one statement.
    m_error = step;
    return false;
}

bool WindowRoad::start()
{
    // Looked at before anything here can create the folder. The field starts out true, so a bed
    // that was never started does not remove a folder it knows nothing about.
    m_hadMemberStore = QFileInfo::exists(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder));
    if (!dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    if (!member.ok())
        return fail(member.error());
    // The member's database of this road: its own folder, the member's.
    if (::chown(QFile::encodeName(dir.path()).constData(), member.uid(), member.gid()) != 0)
        return fail(QStringLiteral("cannot give the road's folder to the member"));
    // Clears a status left by an earlier run, so that it cannot be taken for one of this run.
    memberStorage(member.uid()).deleteOpenVPNStatus();
    if (!pki.make())
        return fail(pki.error());
    m_clientProfile = OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp); // the PKI is root's to read
    if (!IKEv2Hosts::charonInstalled())
        return fail(QStringLiteral("charon is not installed"));
    if (!hosts.setUp())
        return fail(hosts.error());
    // The server lives in the namespace that hosts.setUp() has just made, so it cannot be created
    // earlier.
    server = std::make_unique<OpenVPNServer>(pki, hosts.serverNetns());
    OpenVPNServer::Options serverOptions;
    serverOptions.user = kUser;
    serverOptions.password = kPassword;
    serverOptions.subnet = kOpenVPNSubnet;
    if (!server->start(serverOptions))
        return fail(server->error());
    backend = std::make_unique<BackendSimProcess>();
    if (!backend->start(hosts.clientNetns()))
        return fail(backend->error());
    // The machine-wide provider store: the application hands its token over there (the machine lock
    // keeps other users away from it). The member may use netd through its group.
    netd = std::make_unique<NetdProcess>(NetdProcess::tunnelOptions(hosts.clientNetns(), backend->caFile(),
            QString(), hosts.clientViciSocket(), QString::fromLatin1(TestMember::kName)));
    if (!netd->start())
        return fail(netd->output());
    entry = std::make_unique<NamespaceEntry>(hosts.clientNetns());
    if (!entry->ok())
        return fail(entry->error());
    if (!backend->setConnectInfo("ovpn", connectInfo(kPassword)))
        return fail(backend->error());
    // Here "cert" is the responder's certificate, while for OpenVPN the same key carries the whole
    // client profile.
    if (!backend->setConnectInfo("ikev2",
                {{"sip", hosts.serverAddress().toStdString()}, {"aid", hosts.username().toStdString()},
                        {"apw", hosts.password().toStdString()},
                        {"cert", hosts.serverCertificatePem().toStdString()}, {"pip", kConnectPublicIP}}))
        return fail(backend->error());
    // Read ahead of the change to the member, while root's rights still apply. If the file does
    // not open, the application is given an empty CA.
    QFile caFile(backend->caFile());
    const QByteArray backendCaPem = caFile.open(QIODevice::ReadOnly) ? caFile.readAll() : QByteArray();

    // From here on the process is the member's, as the application is on a desktop.
    asMember = std::make_unique<MemberScope>(member);
    if (!asMember->ok())
        return fail(QStringLiteral("cannot become the member"));
    // Both shared objects are registered before MainApp is constructed, so that the application
    // talks to this bed's netd from its first call.
    client = std::make_unique<platform::NetdClient>(netd->socketPath());
    platform::NetdClient::setShared(client.get());
    ikev2Manager = std::make_unique<platform::IKEv2NetdManager>(*client);
    platform::IKEv2Manager::setShared(ikev2Manager.get());

    Localization::setLanguage(QStringLiteral("en"));
    MainAppOptions options;
    options.backendURL = backend->baseUrl();
    options.backendCaPem = backendCaPem;
    // Lies in the folder handed to the member by chown above; the application could not create it
    // in a folder of root's.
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
    // Either screen may come first, as a stored login skips the form. The limit is twice the
    // default of 30 seconds.
    if (!waitUntil([&] { return ui.find("login") || ui.find("serviceList"); }, 60'000))
        return fail(QStringLiteral("neither the login nor the service list"));
    if (ui.find("login")) {
        // The click gives the field the focus; type() sends its keys to the window, not to a named
        // item.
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
    // Rows can be there while an indicator, a card or a page transition still covers them, and a
    // click would then miss its row.
    if (!waitUntil([&] { return !ui.find("fullIndicator") && !ui.find("card") && stackIdle(); }))
        return fail(QStringLiteral("the service list stays busy"));
    return true;
}

bool WindowRoad::openDetail(const QString& subID)
{
    // clickItem() returns false for a null item, so a missing row is reported here too.
    if (!ui.clickItem(row(subID)))
        return fail("no row of " + subID);
    // The subID check rules out a detail of another service that is still on show.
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
    // `password` is a parameter so that a test can have the backend hand out another one than the
    // server accepts.
    return {{"sip", hosts.serverAddress().toStdString()}, {"aid", kUser}, {"apw", password},
            {"cert", m_clientProfile.toStdString()}, {"pip", kConnectPublicIP}};
}

std::string WindowRoad::output() const
{
    // Usable after a failed start() as well: netd and the server may not exist yet and then count
    // as empty text.
    return (netd ? netd->output().toStdString() : std::string()) + "\nserver:\n"
            + (server ? server->output().toStdString() : std::string()) + "\nclient charon:\n"
            + hosts.clientLog().toStdString();
}

CommandResult WindowRoad::inClient(const QString& program, const QStringList& arguments) const
{
    return run(QStringLiteral("ip"), QStringList{"netns", "exec", hosts.clientNetns(), program} + arguments);
}

QString WindowRoad::tokenFile() const
{
    return QString::fromLatin1(KeychainStorage::kDefaultBaseFolder) + "/" + QString::number(member.uid())
            + "/" + KeychainStorage::kTokenFileName;
}

void WindowRoad::screenshot(const QString& folder, const QString& file)
{
    // The picture is taken now but kept in memory, since the member may lack the right to write to
    // `folder`. The path is made absolute at once, so a later change of directory does not move
    // it.
    m_screenshots.emplace_back(QDir(folder).absoluteFilePath(file), ui.grab());
}

void WindowRoad::saveScreenshots()
{
    // The exchange empties the list first, so a second call does not save the pictures again.
    for (const auto& [path, image] : std::exchange(m_screenshots, {})) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (image.isNull() || !image.save(path))
            qWarning("window road: cannot save %s", qPrintable(path));
    }
}

// Handles the application's events until `done` holds, looked at after each batch: the loop waits for events
// (a short tick bounds the wait), so no sleep of ours delays the application's work.
bool WindowRoad::waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    // Without the tick, WaitForMoreEvents could block for good in an idle application, and neither
    // `done` nor the time limit would be looked at again.
    QTimer tick;
    tick.start(5);
    QElapsedTimer clock;
    clock.start();
    // `done` is asked before the clock, so a condition that already holds succeeds even with a
    // timeout of 0.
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
    // Hidden stacks count too, as anyStackBusy() does not check visibility.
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
                // Fetched anew on each round, because the detail screen may be replaced while
                // events run.
                VPNDetailViewModel* model = detail();
                return model && model->isCurrentVPN() && model->vpnStatus() == platform::VPNStatus::Connected
                        && !model->connectDate().isEmpty() && !ui.find("card");
            },
            timeoutMs);
}

std::optional<PopupType::Kind> WindowRoad::popupKind()
{
    // The flag and the pointer must both be set before kind() is read.
    const AppManager& manager = AppServices::shared().manager;
    if (!manager.isRootPopup() || !manager.rootPopup())
        return std::nullopt;
    return manager.rootPopup()->kind();
}

std::vector<std::string> WindowRoad::profileNames()
{
    // Asks netd through `client`, so start() must have got that far.
    return tunnelProfileNames(*client);
}

} // namespace ravix::test

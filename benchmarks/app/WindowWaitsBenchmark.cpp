// The window's waits: connect, disconnect, a switch through the duplicate-connect popup and the VPN
// reset, each from its click to its final state, in the application's own window. The bed is the window
// road end-to-end test's: backend_sim, ravix-netd with ravix-tunnel in the client's network namespace,
// Debian's openvpn as the server in a second one.
//
// Every figure is split into the fixed waits our code sleeps on that action's path (their sum, worked
// out from the state before the click: which kinds switch on demand off, how many profiles netd holds,
// whether the service is a dynamic-IP one) and the rest, whose goal is 300 ms. Prints min/median/max
// over the rounds. Needs root; takes the machine lock the e2e tests take.
//
//   sudo window_waits_benchmark [--rounds N]

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Design/Localization.h"
#include "RAVIX/core/AppManager.h"
#include "RAVIX/core/AppServices.h"
#include "RAVIX/core/AppWindow.h"
#include "RAVIX/core/MainApp.h"
#include "RAVIX/core/PopupType.h"
#include "RAVIX/core/VPNDetailViewModel.h"
#include "platform/async/BlockingWait.h"
#include "platform/crypto/TlsLibrary.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/RAVIX/app/ServiceScreens.h"
#include "tests/support/WindowDriver.h"
#include "tests/support/e2e/BackendSimProcess.h"
#include "tests/support/e2e/E2ECommands.h"
#include "tests/support/e2e/MachineLock.h"
#include "tests/support/e2e/NamespacePair.h"
#include "tests/support/e2e/OpenVPNServer.h"
#include "tests/support/e2e/TestPki.h"
#include "tests/support/e2e/TunnelProfiles.h"
#include "tests/support/netd/NetdProcess.h"
#include "shared/KeychainStorage.h"
#include "vpn_control/VPNManager.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace {

using namespace ravix;
using namespace ravix::test;

constexpr char kDynamicService[] = "SUB-DYNAMIC-0002";
constexpr char kStaticService[] = "SUB-STATIC-0001";
constexpr char kUser[] = "member-7";
constexpr char kPassword[] = "e2e-pa55";
constexpr int kActionTimeoutMs = 120'000;

// The fixed waits, in ms, as our code has them.
constexpr double kActivationWait = 500;        // detail: after installing the extension, before a connect
constexpr double kSwitchActivationWait = 1000; // detail: the same before a switch
constexpr double kTerminatedWait = 2000;       // detail: before the terminated report of a dynamic service
constexpr double kDisconnectEndWait = 200;     // detail: before the list reloads after a disconnect
constexpr double kWatchedLoad = 1000;        // OpenVPN service: a load's watchdog second (the load never ends at once)
constexpr double kStartSettleWait = 3000;    // VPN manager: after the tunnel start, before name and date
constexpr double kProviderStartWait = 3000;  // provider: before its connect loop (runs beside the settle wait)
constexpr double kStatusPoll = 1000;         // connect loop: before each status request
constexpr double kOnDemandOffWait = 1000;    // VPN manager: after OpenVPN's on demand goes off, with removal
constexpr double kKindOnDemandOffWait = 200; // VPN manager: the same in a reset (each kind)
constexpr double kDisableSaveWait = 1000;    // OpenVPN service: after each disabled profile's save
constexpr double kRemovePause = 1500;        // OpenVPN service: before each profile's removal
constexpr double kDisconnectPause = 200;     // VPN manager: after each kind's disconnect
constexpr double kIKEv2StopStep = 1000;      // IKEv2 service: after its stop request in stopAndRemove

void must(bool ok, const std::string& what)
{
    if (!ok)
        throw std::runtime_error(what);
}

struct Part
{
    std::string name;
    double ms;
};

struct Sample
{
    double totalMs;
    std::vector<Part> fixed;
    double fixedMs() const
    {
        double sum = 0;
        for (const auto& part : fixed)
            sum += part.ms;
        return sum;
    }
};

// The bed of the window road test, set up the same way, and the actions of a round.
class WindowBed
{
public:
    void setUp()
    {
        if (const auto obstacle = tunnelTestObstacle())
            throw std::runtime_error(*obstacle);
        QDBusConnection::sessionBus().isConnected(); // reached from the host's namespace
        KeychainStorage().deleteOpenVPNStatus();
        hadMemberStore = QFileInfo::exists(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder));
        must(dir.isValid(), "temporary folder");
        must(pki.make(), pki.error().toStdString());
        must(hosts.setUp(), hosts.error().toStdString());
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options serverOptions;
        serverOptions.user = kUser;
        serverOptions.password = kPassword;
        must(server->start(serverOptions), server->error().toStdString());
        backend = std::make_unique<BackendSimProcess>();
        must(backend->start(hosts.client()), backend->error().toStdString());
        netd = std::make_unique<NetdProcess>(NetdProcess::tunnelOptions(hosts.client(), backend->caFile(), QString()));
        must(netd->start(), netd->output().toStdString());
        entry = std::make_unique<NamespaceEntry>(hosts.client());
        must(entry->ok(), entry->error().toStdString());
        const nlohmann::json info{{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", kPassword},
                {"cert", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp).toStdString()},
                {"pip", "203.0.113.77"}};
        must(backend->setConnectInfo("ovpn", info), backend->error().toStdString());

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
        must(app->start(), "the application did not start");
        ui.setWindow(app->window().window());
        must(QTest::qWaitForWindowExposed(ui.window()), "the window was not exposed");
    }

    ~WindowBed()
    {
        if (app && VPNManager::shared().current)
            platform::blockingWait(VPNManager::shared().disconnect());
        app.reset();
        entry.reset();
        netd.reset();
        backend.reset();
        KeychainStorage().deleteOpenVPNStatus();
        if (!hadMemberStore)
            QDir(QString::fromLatin1(KeychainStorage::kDefaultBaseFolder)).removeRecursively();
    }

    std::string output() const
    {
        return netd ? netd->output().toStdString() + "\nserver:\n" + (server ? server->output().toStdString() : "")
                    : std::string();
    }

    bool until(const std::function<bool()>& done, int timeoutMs = 30'000) { return waitFor(done, timeoutMs); }

    void logIn()
    {
        must(until([&] { return ui.find("login") || ui.find("serviceList"); }, 60'000), "no first screen");
        if (ui.find("login")) {
            ui.click("idField");
            ui.type("demo");
            ui.click("passwordField");
            ui.type("demo-password");
            must(ui.click("loginButton"), "no login button");
        }
        listShown();
    }

    void listShown()
    {
        must(until([&] { return ui.find("serviceList") && row(kDynamicService) && row(kStaticService); }),
                "no service list");
        must(until([&] { return !ui.find("fullIndicator") && !ui.find("card") && stackIdle(); }), "the list is busy");
    }

    void openDetail(const char* subID)
    {
        must(ui.clickItem(row(subID)), "no row");
        must(until([&] {
            return ui.find("serviceDetail") && detail() && detail()->hasServiceData()
                    && detail()->subID() == QString(subID) && stackIdle() && !ui.find("card");
        }),
                "no detail");
        must(until([&] { return ui.find("connectButton") && ui.find("connectButton")->isEnabled(); }),
                "Connect stays disabled");
    }

    void backToList()
    {
        must(ui.click("backButton"), "no back button");
        listShown();
    }

    // Connect on the open detail.
    Sample connect()
    {
        const int before = profiles();
        QElapsedTimer clock;
        clock.start();
        must(ui.click("connectButton"), "no Connect");
        must(connectedHere(), "no connect\n" + output());
        profilesAtConnect = before;
        return {static_cast<double>(clock.elapsed()), connectWaits(true)};
    }

    // Another service's Connect while one runs: the popup, then its OK; timed from the OK.
    Sample switchTo()
    {
        must(ui.click("connectButton"), "no Connect");
        must(until([&] { return popupKind() == PopupType::Kind::duplicateConnect; }), "no duplicate-connect popup");
        must(until([&] { return ui.find("rightButton") != nullptr; }), "no OK");
        std::vector<Part> fixed{{"switch activation", kSwitchActivationWait}};
        append(fixed, disconnectWaits());
        if (VPNManager::shared().isNeedTerminated)
            fixed.push_back({"terminated wait", kTerminatedWait});
        QElapsedTimer clock;
        clock.start();
        must(ui.click("rightButton"), "no OK");
        must(connectedHere(), "no switch\n" + output());
        profilesAtConnect = 0; // the switch's disconnect removed every profile before the new list's load
        append(fixed, connectWaits(false));
        return {static_cast<double>(clock.elapsed()), fixed};
    }

    Sample disconnect()
    {
        std::vector<Part> fixed = disconnectWaits();
        if (VPNManager::shared().isNeedTerminated)
            fixed.push_back({"terminated wait", kTerminatedWait});
        fixed.push_back({"disconnect end wait", kDisconnectEndWait});
        QElapsedTimer clock;
        clock.start();
        must(ui.click("disconnectButton"), "no Disconnect");
        must(until(
                     [&] {
                         return !VPNManager::shared().current && !ui.find("card") && ui.find("connectButton")
                                 && ui.find("connectButton")->isEnabled();
                     },
                     kActionTimeoutMs),
                "no disconnect\n" + output());
        return {static_cast<double>(clock.elapsed()), fixed};
    }

    // Settings → Reset VPN → OK, to the "complete" popup; back on the list afterwards.
    Sample reset()
    {
        must(ui.click("settingTab"), "no settings tab");
        must(until([&] { return ui.find("setting") && ui.find("resetButton") && stackIdle(); }), "no settings");
        must(ui.click("resetButton"), "no Reset");
        must(until([&] { return popupKind() == PopupType::Kind::reset && ui.find("rightButton"); }), "no ask");
        const VPNManager& vpn = VPNManager::shared();
        const int held = profiles();
        std::vector<Part> fixed;
        if (vpn.ikev2AutoConnect)
            fixed.push_back({"IKEv2 on demand off wait", kKindOnDemandOffWait});
        fixed.push_back({"IKEv2 stop step", kIKEv2StopStep});
        fixed.push_back({"watched load (initialize)", kWatchedLoad});
        if (!vpn.openVPNCofig || vpn.openVPNCofig->isAutoConnect) {
            fixed.push_back({"disable save wait x" + std::to_string(held), kDisableSaveWait * held});
            fixed.push_back({"OpenVPN on demand off wait", kKindOnDemandOffWait});
        }
        fixed.push_back({"watched load (stopAndRemove)", kWatchedLoad});
        fixed.push_back({"remove pause x" + std::to_string(held), kRemovePause * held});
        QElapsedTimer clock;
        clock.start();
        must(ui.click("rightButton"), "no OK");
        must(until([&] { return popupKind() == PopupType::Kind::resetComplete; }, kActionTimeoutMs),
                "no reset\n" + output());
        const Sample sample{static_cast<double>(clock.elapsed()), fixed};
        must(until([&] { return ui.find("button") != nullptr; }), "no close button");
        ui.click("button");
        must(until([&] { return !ui.find("card"); }), "the popup stays");
        must(ui.click("serviceTab"), "no services tab");
        listShown();
        return sample;
    }

private:
    static void append(std::vector<Part>& to, const std::vector<Part>& parts)
    {
        to.insert(to.end(), parts.begin(), parts.end());
    }

    // The connect attempt's path after the detail's own wait: the profile list's load (initialize), the
    // profile's load before its save and its load before the start; then the manager's settle wait and,
    // beside it from the same moment, the provider's start wait. The window shows the tunnel from netd's
    // status push once both have ended; the connect loop's first status poll comes later and is not on
    // this path.
    std::vector<Part> connectWaits(bool fromDetail) const
    {
        std::vector<Part> parts;
        if (fromDetail)
            parts.push_back({"activation wait", kActivationWait});
        parts.push_back({"watched loads x3", 3 * kWatchedLoad});
        parts.push_back(
                {"settle wait = provider start wait (side by side)", std::max(kStartSettleWait, kProviderStartWait)});
        return parts;
    }

    // VPNManager::disconnect() of a running OpenVPN tunnel: IKEv2 has no back-end, only the pause; OpenVPN
    // disables the profiles its back-end loaded before the connect saved one (the list of its initialize),
    // switches on demand off, loads the list and removes each profile.
    std::vector<Part> disconnectWaits()
    {
        const VPNManager& vpn = VPNManager::shared();
        const int held = profiles();
        std::vector<Part> parts{{"IKEv2 disconnect pause", kDisconnectPause}};
        if (!vpn.openVPNCofig || vpn.openVPNCofig->isAutoConnect) {
            if (profilesAtConnect > 0)
                parts.push_back({"disable save wait x" + std::to_string(profilesAtConnect),
                        kDisableSaveWait * profilesAtConnect});
            parts.push_back({"on demand off wait", kOnDemandOffWait});
        }
        parts.push_back({"watched load", kWatchedLoad});
        parts.push_back({"remove pause x" + std::to_string(held), kRemovePause * held});
        parts.push_back({"OpenVPN disconnect pause", kDisconnectPause});
        return parts;
    }

    int profiles() { return static_cast<int>(tunnelProfileNames(*client).size()); }

    bool stackIdle() { return !WindowDriver::anyStackBusy(ui.window()->contentItem()); }

    QQuickItem* row(const char* subID)
    {
        return ServiceScreens::row(ui.window()->contentItem(), QString::fromLatin1(subID), false);
    }

    VPNDetailViewModel* detail() { return ServiceScreens::detail(ui.window()->contentItem()); }

    bool connectedHere()
    {
        return until(
                [&] {
                    VPNDetailViewModel* model = detail();
                    return model && model->isCurrentVPN() && model->vpnStatus() == platform::VPNStatus::Connected
                            && !model->connectDate().isEmpty() && !ui.find("card");
                },
                kActionTimeoutMs);
    }

    static std::optional<PopupType::Kind> popupKind()
    {
        const AppManager& manager = AppServices::shared().manager;
        if (!manager.isRootPopup() || !manager.rootPopup())
            return std::nullopt;
        return manager.rootPopup()->kind();
    }

    QTemporaryDir dir;
    TestPki pki;
    NamespacePair hosts{QStringLiteral("waits")};
    std::unique_ptr<OpenVPNServer> server;
    std::unique_ptr<BackendSimProcess> backend;
    std::unique_ptr<NetdProcess> netd;
    bool hadMemberStore = true;
    std::unique_ptr<NamespaceEntry> entry;
    std::unique_ptr<platform::NetdClient> client;
    std::unique_ptr<platform::IKEv2NetdManager> ikev2Manager;
    std::unique_ptr<MainApp> app;
    WindowDriver ui;
    int profilesAtConnect = 0; // profiles netd held when the running tunnel's connect loaded its list
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void report(const char* action, const std::vector<Sample>& samples)
{
    if (samples.empty())
        return;
    std::vector<double> totals, fixed, rest;
    for (const auto& sample : samples) {
        totals.push_back(sample.totalMs);
        fixed.push_back(sample.fixedMs());
        rest.push_back(sample.totalMs - sample.fixedMs());
    }
    const auto line = [](const char* what, const std::vector<double>& values) {
        std::printf("  %-22s %8.0f %8.0f %8.0f ms\n", what, *std::min_element(values.begin(), values.end()),
                median(values), *std::max_element(values.begin(), values.end()));
    };
    std::printf("%s (%zu samples)               min   median      max\n", action, samples.size());
    line("click to final state", totals);
    line("fixed waits", fixed);
    line("rest", rest);
    std::printf("  each sample (total/rest):");
    for (size_t i = 0; i < samples.size(); ++i)
        std::printf(" %.0f/%.0f", totals[i], rest[i]);
    std::printf(" ms\n");
    std::printf("  fixed waits of the last sample:\n");
    for (const auto& part : samples.back().fixed)
        std::printf("    %6.0f ms  %s\n", part.ms, part.name.c_str());
    const double worst = *std::max_element(rest.begin(), rest.end());
    std::printf("  goal: rest <= 300 ms: %s (max %.0f ms)\n\n", worst <= 300 ? "met" : "NOT met", worst);
}

} // namespace

int main(int argc, char* argv[])
{
    platform::keepTlsLibraryUntilExit();
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    if (geteuid() != 0) {
        std::fprintf(stderr, "window_waits_benchmark needs root (network namespaces)\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv); // the tray menu is made of widgets, as in `ravix`
    MachineLock machine;                  // the e2e tests' lock: one user of namespaces and netd at a time

    std::map<std::string, std::vector<Sample>> samples;
    try {
        WindowBed bed;
        bed.setUp();
        bed.logIn();
        for (int round = 1; round <= rounds; ++round) {
            std::fprintf(stderr, "round %d of %d\n", round, rounds);
            bed.openDetail(kDynamicService);
            samples["connect (dynamic)"].push_back(bed.connect());
            bed.backToList();
            bed.openDetail(kStaticService);
            samples["switch (from the popup's OK)"].push_back(bed.switchTo());
            samples["disconnect"].push_back(bed.disconnect());
            samples["connect (static, after a disconnect)"].push_back(bed.connect());
            bed.backToList();
            samples["reset VPN (from the popup's OK)"].push_back(bed.reset());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "window_waits_benchmark: %s\n", error.what());
        return 1;
    }
    for (const char* action : {"connect (dynamic)", "connect (static, after a disconnect)", "disconnect",
                 "switch (from the popup's OK)", "reset VPN (from the popup's OK)"})
        report(action, samples[action]);
    return 0;
}

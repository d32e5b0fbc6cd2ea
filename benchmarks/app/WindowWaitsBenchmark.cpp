// The window's waits: connect, disconnect, a switch through the duplicate-connect popup and the VPN
// reset, each from its click to its final state, in the application's own window. The bed is the window
// road end-to-end test's: backend_sim, ravix-netd with ravix-tunnel in the client's network namespace,
// Debian's openvpn as the server in a second one.
//
// Every figure is split into the fixed waits our code sleeps on that action's path (their sum, worked
// out from the state before the click: which kinds switch on demand off, how many profiles netd holds,
// whether the service is a dynamic-IP one) and the rest, whose goal is 300 ms. A connect's waits after
// the tunnel's start end when ravix-netd reports it connected: for connects and switches the figure is the
// time from that report to the first frame that shows "Connected" (goal 300 ms). Prints min/median/max
// over the rounds. Needs root; takes the machine lock the e2e tests take.
//
//   sudo window_waits_benchmark [--rounds N]

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Design/assets/Localization.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "platform/crypto/TlsLibrary.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "shared/KeychainStorage.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/MachineLock.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/NetdProcess.h"
#include "testbed/window/ServiceScreens.h"
#include "testbed/window/WindowDriver.h"
#include "testbed/window/WindowRoad.h"
#include "vpn_control/VPNManager.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace {

using namespace ravix;
using namespace ravix::test;

constexpr auto& kDynamicService = WindowRoad::kDynamicService;
constexpr auto& kStaticService = WindowRoad::kStaticService;
constexpr int kActionTimeoutMs = 120'000;

// The fixed waits, in ms, as our code has them.
constexpr double kActivationWait = 500;        // detail: after installing the extension, before a connect
constexpr double kSwitchActivationWait = 1000; // detail: the same before a switch
constexpr double kTerminatedWait = 2000;       // detail: before the terminated report of a dynamic service
constexpr double kDisconnectEndWait = 200;     // detail: before the list reloads after a disconnect
constexpr double kWatchedLoad =
        1000; // OpenVPN service: a load's watchdog second (the load never ends at once)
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
    double shownMs = -1; // from netd's report of the tunnel connected to "Connected" on show; -1: none
    QString shownClock;  // the connected time beside it on that frame
    double fixedMs() const
    {
        double sum = 0;
        for (const auto& part : fixed)
            sum += part.ms;
        return sum;
    }
};

// The window road test's bed and the actions of a round.
class WindowBed
{
public:
    void setUp()
    {
        if (const auto obstacle = tunnelTestObstacle())
            throw std::runtime_error(*obstacle);
        must(road.start(), road.error().toStdString());
    }

    std::string output() const { return road.output(); }

    bool until(const std::function<bool()>& done, int timeoutMs = 30'000)
    {
        return WindowRoad::waitUntil(done, timeoutMs);
    }

    void logIn() { must(road.logIn(), road.error().toStdString()); }

    void listShown() { must(road.listAtRest(), road.error().toStdString()); }

    void openDetail(const char* subID)
    {
        must(road.openDetail(QString::fromLatin1(subID)), road.error().toStdString());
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
        std::vector<Part> fixed{{"activation wait", kActivationWait}};
        append(fixed, attemptDisconnectWaits());
        QElapsedTimer clock;
        clock.start();
        ReportWatch report(*road.client);
        must(ui.click("connectButton"), "no Connect");
        const auto [shown, shownClock] = shownAfter(report);
        must(connectedHere(), "no connect\n" + output());
        profilesAtConnect = before;
        append(fixed, connectWaits());
        return {static_cast<double>(clock.elapsed()), fixed, shown, shownClock};
    }

    // Another service's Connect while one runs: the popup, then its OK; timed from the OK.
    Sample switchTo()
    {
        must(ui.click("connectButton"), "no Connect");
        must(until([&] { return popupKind() == PopupType::Kind::duplicateConnect; }),
                "no duplicate-connect popup");
        must(until([&] { return ui.find("rightButton") != nullptr; }), "no OK");
        std::vector<Part> fixed{{"switch activation", kSwitchActivationWait}};
        append(fixed, disconnectWaits());
        if (VPNManager::shared().isNeedTerminated)
            fixed.push_back({"terminated wait", kTerminatedWait});
        QElapsedTimer clock;
        clock.start();
        ReportWatch report(*road.client);
        must(ui.click("rightButton"), "no OK");
        const auto [shown, shownClock] = shownAfter(report);
        must(connectedHere(), "no switch\n" + output());
        profilesAtConnect = 0; // the switch's disconnect removed every profile before the new list's load
        append(fixed, {{"attempt's disconnect pauses (no back-end left)", 2 * kDisconnectPause}});
        append(fixed, connectWaits());
        return {static_cast<double>(clock.elapsed()), fixed, shown, shownClock};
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
        must(until([&] { return ui.find("setting") && ui.find("resetButton") && stackIdle(); }),
                "no settings");
        must(ui.click("resetButton"), "no Reset");
        must(until([&] { return popupKind() == PopupType::Kind::reset && ui.find("rightButton"); }),
                "no ask");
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
        Sample sample{static_cast<double>(clock.elapsed()), fixed};
        must(until([&] { return ui.find("button") != nullptr; }), "no close button");
        ui.click("button");
        must(until([&] { return !ui.find("card"); }), "the popup stays");
        must(ui.click("serviceTab"), "no services tab");
        listShown();
        return sample;
    }

private:
    // When ravix-netd first reports a tunnel connected, from the watch's making on.
    class ReportWatch
    {
    public:
        explicit ReportWatch(platform::NetdClient& client)
        {
            m_connection = QObject::connect(&client, &platform::NetdClient::statusEvent, &client,
                    [this](const QString&, platform::VPNStatus status, const std::optional<QDateTime>&) {
                        if (status == platform::VPNStatus::Connected && !m_reported.isValid())
                            m_reported.start();
                    });
        }
        ~ReportWatch() { QObject::disconnect(m_connection); }
        const QElapsedTimer& reported() const { return m_reported; }

    private:
        QMetaObject::Connection m_connection;
        QElapsedTimer m_reported;
    };

    // Waits for the first frame whose detail says "Connected" with no popup over it: ms since the report,
    // and the connected time the card shows beside it.
    std::pair<double, QString> shownAfter(const ReportWatch& report)
    {
        const QString connected = Localization::localized(QStringLiteral("VPN_Connected"));
        must(until(
                     [&] {
                         return report.reported().isValid() && !ui.find("card")
                                 && road.cardValue(QStringLiteral("Connect_Status")) == connected;
                     },
                     kActionTimeoutMs),
                "\"Connected\" was not shown\n" + output());
        return {static_cast<double>(report.reported().elapsed()),
                road.cardValue(QStringLiteral("Connect_Time"))};
    }

    static void append(std::vector<Part>& to, const std::vector<Part>& parts)
    {
        to.insert(to.end(), parts.begin(), parts.end());
    }

    // The connect attempt's path after its own disconnect: the profile list's load (initialize) and the
    // profile's load before the start, each a watched load (the load before the save ends at once: the
    // profile is a new one, as the attempt's disconnect has removed every profile). The manager's settle
    // wait and the attempt's first status poll end when netd reports the tunnel connected: the engine's
    // time, in the rest.
    static std::vector<Part> connectWaits() { return {{"watched loads x2", 2 * kWatchedLoad}}; }

    // The disconnect every connection attempt runs at its start, over the back-ends there are at the click:
    // the ones setup() made at login on the first connect, none after a disconnect (then only the pauses).
    std::vector<Part> attemptDisconnectWaits()
    {
        const VPNManager& vpn = VPNManager::shared();
        if (!vpn.ikev2Backend() && !vpn.openVPNBackend())
            return {{"attempt's disconnect pauses (no back-end)", 2 * kDisconnectPause}};
        std::vector<Part> parts;
        if (vpn.ikev2Backend()) {
            if (vpn.ikev2AutoConnect)
                parts.push_back({"IKEv2 on demand off wait", kKindOnDemandOffWait});
            parts.push_back({"IKEv2 stop step", kIKEv2StopStep});
        }
        parts.push_back({"IKEv2 disconnect pause", kDisconnectPause});
        if (vpn.openVPNBackend())
            append(parts, openVPNRemovalWaits());
        parts.push_back({"OpenVPN disconnect pause", kDisconnectPause});
        return parts;
    }

    // VPNManager::disconnect() of a running OpenVPN tunnel: IKEv2 has no back-end, only the pause; OpenVPN
    // disables the profiles its back-end loaded before the connect saved one (the list of its initialize),
    // switches on demand off, loads the list and removes each profile.
    std::vector<Part> disconnectWaits()
    {
        std::vector<Part> parts{{"IKEv2 disconnect pause", kDisconnectPause}};
        append(parts, openVPNRemovalWaits());
        parts.push_back({"OpenVPN disconnect pause", kDisconnectPause});
        return parts;
    }

    // OpenVPN's part of a disconnect: on demand off (disabling the profiles its back-end loaded), the
    // list's watched load and a pause before each profile's removal.
    std::vector<Part> openVPNRemovalWaits()
    {
        const VPNManager& vpn = VPNManager::shared();
        const int held = profiles();
        std::vector<Part> parts;
        if (!vpn.openVPNCofig || vpn.openVPNCofig->isAutoConnect) {
            if (profilesAtConnect > 0)
                parts.push_back({"disable save wait x" + std::to_string(profilesAtConnect),
                        kDisableSaveWait * profilesAtConnect});
            parts.push_back({"on demand off wait", kOnDemandOffWait});
        }
        parts.push_back({"watched load", kWatchedLoad});
        if (held > 0)
            parts.push_back({"remove pause x" + std::to_string(held), kRemovePause * held});
        return parts;
    }

    int profiles() { return static_cast<int>(road.profileNames().size()); }

    bool stackIdle() { return road.stackIdle(); }

    bool connectedHere() { return road.connectedHere(kActionTimeoutMs); }

    static std::optional<PopupType::Kind> popupKind() { return WindowRoad::popupKind(); }

    WindowRoad road;
    WindowDriver& ui = road.ui;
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
    std::vector<double> shown;
    for (const auto& sample : samples) {
        if (sample.shownMs >= 0)
            shown.push_back(sample.shownMs);
    }
    if (!shown.empty()) {
        line("Connected shown after", shown);
        std::printf("  connected time beside it:");
        for (const auto& sample : samples) {
            if (sample.shownMs >= 0)
                std::printf(" %s", qPrintable(sample.shownClock));
        }
        std::printf("\n");
        const double late = *std::max_element(shown.begin(), shown.end());
        std::printf("  goal: \"Connected\" within 300 ms of netd's report: %s (max %.0f ms)\n",
                late <= 300 ? "met" : "NOT met", late);
    }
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
            (void)std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
            return 2;
        }
    }
    if (geteuid() != 0) {
        (void)std::fprintf(stderr, "window_waits_benchmark needs root (network namespaces)\n");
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
            (void)std::fprintf(stderr, "round %d of %d\n", round, rounds);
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
        (void)std::fprintf(stderr, "window_waits_benchmark: %s\n", error.what());
        return 1;
    }
    for (const char* action : {"connect (dynamic)", "connect (static, after a disconnect)", "disconnect",
                 "switch (from the popup's OK)", "reset VPN (from the popup's OK)"})
        report(action, samples[action]);
    return 0;
}

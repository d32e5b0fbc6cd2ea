#pragma once

#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RAVIX/core/Popup/PopupType.h"
#include "RAVIX/core/Services/VPNDetailViewModel.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/IKEv2Hosts.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/TestMember.h"
#include "testbed/hosts/TestPki.h"
#include "testbed/window/WindowDriver.h"

namespace ravix {
class MainApp;
namespace platform {
class IKEv2NetdManager;
class NetdClient;
} // namespace platform
} // namespace ravix

namespace ravix::test {

class BackendSimProcess;
class MemberScope;
class NetdProcess;
class OpenVPNServer;

// The application's window on the road a member takes: backend_sim and ravix-netd with ravix-tunnel and
// a client charon in the client's network namespace, Debian's openvpn and a strongSwan responder as the
// servers in a second one, and the application (under the caller's QApplication) on the calling thread,
// which start() moves into the client's namespace. The application runs as the unprivileged member
// `member` (its own home, runtime folder, session bus and keyring): from the end of start() to
// closeApplication() the test's process stands for it (MemberScope), while the programs it starts run as
// root. The member's folder for the provider is the machine's (/var/lib/ravix-members, as netd makes it).
// Needs root: check tunnelTestObstacle() first. The destructor ends a running tunnel and removes
// everything the bed made.
class WindowRoad
{
public:
    static constexpr char kDynamicService[] = "SUB-DYNAMIC-0002"; // backend_sim's dynamic-IP service
    static constexpr char kStaticService[] = "SUB-STATIC-0001";
    static constexpr char kConnectPublicIP[] = "203.0.113.77"; // what the connect info hands out
    static constexpr char kUser[] = "member-7";
    static constexpr char kPassword[] = "e2e-pa55";
    static constexpr char kOpenVPNSubnet[] = "10.9.0"; // apart from the responder's pool in 10.8.0.0/24
    static constexpr char kOpenVPNInnerAddress[] = "10.9.0.1"; // the openvpn server inside its tunnel

    WindowRoad();
    ~WindowRoad();
    WindowRoad(const WindowRoad&) = delete;
    WindowRoad& operator=(const WindowRoad&) = delete;

    // Starts the hosts, netd and the application as the member, until its window is exposed; on false
    // error() names the failed step.
    bool start();
    // Disconnects a running tunnel and ends the application; the test's process is root again. The hosts
    // and netd stay (the destructor calls it as well).
    void closeApplication();
    // Logs in through the form (unless a stored login skipped it) and waits for the service list at rest.
    bool logIn();
    // The service list shows both services, with no indicator, popup or page moving.
    bool listAtRest();
    // Opens `subID`'s detail from the list and waits for its data and an enabled Connect.
    bool openDetail(const QString& subID);
    const QString& error() const { return m_error; }

    // The connect info backend_sim hands out for the OpenVPN server, with `password` as the member's.
    nlohmann::json connectInfo(const std::string& password) const;
    // What ravix-netd with its providers, the openvpn server and the client charon wrote.
    std::string output() const;
    // Runs a program in the client's namespace (as root).
    CommandResult inClient(const QString& program, const QStringList& arguments) const;
    // The token file the member's application hands over to the provider.
    QString tokenFile() const;

    // Real time: the road waits on real servers.
    static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30'000);
    bool appears(const QString& name, int timeoutMs = 30'000);
    bool stackIdle();
    // The list row of `subID` (not an ended one), the detail's screen model, a value of its card.
    QQuickItem* row(const QString& subID);
    VPNDetailViewModel* detail();
    QString cardValue(const QString& key);
    // The open detail's tunnel is up as netd reports it: no popup, the status title and the clock run.
    bool connectedHere(int timeoutMs);
    static std::optional<PopupType::Kind> popupKind();
    std::vector<std::string> profileNames();
    // What the window shows now, saved as `<folder>/<file>` once the test's process is root again.
    void screenshot(const QString& folder, const QString& file);

    QTemporaryDir dir;
    TestMember& member = TestMember::shared();
    TestPki pki;
    IKEv2Hosts hosts;
    std::unique_ptr<OpenVPNServer> server;
    std::unique_ptr<BackendSimProcess> backend;
    std::unique_ptr<NetdProcess> netd;
    std::unique_ptr<NamespaceEntry> entry;
    std::unique_ptr<platform::NetdClient> client;
    std::unique_ptr<platform::IKEv2NetdManager> ikev2Manager;
    std::unique_ptr<MemberScope> asMember;
    std::unique_ptr<MainApp> app;
    WindowDriver ui;

private:
    bool fail(const QString& step);
    void saveScreenshots();

    bool m_hadMemberStore = true; // the machine-wide members' folder was there before
    QByteArray m_clientProfile;   // for the OpenVPN server
    std::vector<std::pair<QString, QImage>> m_screenshots; // path, image: saved as root
    QString m_error;
};

} // namespace ravix::test

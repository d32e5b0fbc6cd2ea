#pragma once

#include <QCoreApplication>
#include <QDesktopServices>
#include <QTemporaryDir>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/netext/client/NetdClient.h"
#include "tests/RAVIX/core/AppFixture.h"
#include "tests/support/FakeExtensionService.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix::test {

inline constexpr char kStaticService[] = "SUB-STATIC-0001";   // backend_sim's static service in use
inline constexpr char kDynamicService[] = "SUB-DYNAMIC-0002"; // its dynamic one
inline constexpr char kEndedService[] = "SUB-ENDED-0003";     // its ended one
inline constexpr char kDeviceIdentifier[] = "a4:83:e7:12:0b:5c";
inline constexpr char kAttemptPublicIP[] = "192.0.2.77"; // what a connected tunnel reports

// Catches the web pages the application opens instead of a browser.
class OpenedPages : public QObject
{
    Q_OBJECT

public:
    OpenedPages()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~OpenedPages() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    std::vector<QString> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url.toString()); }
};

// The screen-model fixture with a logged-in main member, the VPN manager set up as at start, a tunnel
// service that activates the provider, fake tunnel back-ends that connect, and a record of what the
// screens hear: "Connect_VPN_Status", "Complete_VPN", "List_Reset" and "Push_Popup" as readable lines.
template <typename Base>
class ServiceFixtureOn : public Base
{
protected:
    void SetUp() override
    {
        Base::SetUp();
        if (this->HasFatalFailure())
            return;
        ASSERT_TRUE(extensionDir.isValid());
        extension = std::make_unique<test::FakeExtensionService>(extensionDir.path() + "/netd.sock");
        ASSERT_TRUE(extension->isListening());
        extension->outcomes = {"finished"};
        netd = std::make_unique<platform::NetdClient>(extensionDir.path() + "/netd.sock");

        VPNManager::Options options;
        options.factory = this->factory;
        options.clock = &this->clock;
        options.keychainLocation.baseFolder = this->dir.path().toStdString();
        options.bundleIdentifier = [] { return std::optional<std::string>(kBundle); };
        options.extensionClient = netd.get();
        this->vpn = std::make_unique<VPNManager>(options);
        this->storeLogin(false, false);
        this->openStore();
        this->vpn->setup(false,
                OpenVPNConfig("", std::nullopt, "RAVIX", kBundle,
                        this->sim.baseUrl().toString().toStdString(), QByteArray(), OSPlatform::macOS, true,
                        true, 0, false),
                false);
        ASSERT_TRUE(this->driveUntil([this] { return !this->vpn->isRestoring(); }));
        connectingBackends();

        for (const char* name : {VPNNotification::connectVPNStatus, VPNNotification::completeVPN,
                     VPNNotification::listReset, NotificationName::pushPopup}) {
            this->bus.subscribe(
                    name, &recorder, [this](const platform::EventBus::Event& event) { record(event); },
                    platform::EventBus::Delivery::Immediate);
        }
    }

    void TearDown() override
    {
        Base::TearDown();
        // Answers to activation requests still on their way arrive while the manager that asked lives;
        // then the manager goes before the client it asked through.
        QTest::qWait(30);
        this->vpn.reset();
    }

    // The screens wait half a second of virtual time for the provider's activation: none ends before the
    // tunnel service has answered what was asked of it and a further turn of the event loop has run what
    // the answer set off.
    bool mayAdvanceClock() override
    {
        // Queued calls run first (an activation about to be sent, the outcome of one just answered): a
        // loaded machine may otherwise leave them for a turn after the wait has ended.
        QCoreApplication::sendPostedEvents();
        const std::size_t asked = extension ? extension->requests.size() : 0;
        if ((netd && netd->pendingRequests() > 0) || asked != m_askedBefore) {
            m_askedBefore = asked;
            m_quietTurns = 0;
            return false;
        }
        return ++m_quietTurns >= 2;
    }

    // OpenVPN back-ends whose provider reports a finished connect loop and the public IP; IKEv2 ones
    // connect as the fakes always do. Tunnels came up a minute before they are asked.
    void connectingBackends()
    {
        this->factory->prepareOpenVPN = [](test::FakeOpenVPNBackend& backend) {
            backend.lastStatusAnswer = OpenVPNMessageResponse::Connecting{OpenVPNConnectState::done, 0};
            backend.connectInfoAnswer = OpenVPNMessageResponse::ConnectInfo{ConnectModel{kAttemptPublicIP}};
            backend.connectedDateAtStart = QDateTime::currentDateTime().addSecs(-kTunnelAge);
        };
        this->factory->ikev2System->connectedDateAtStart = QDateTime::currentDateTime().addSecs(-kTunnelAge);
    }

    static constexpr int kTunnelAge = 61; // seconds

    // "Complete_VPN true 192.0.2.77", "List_Reset", "Push_Popup disconnect", "Push_Popup none",
    // "Connect_VPN_Status connecting".
    void record(const platform::EventBus::Event& event)
    {
        std::string line = event.name.toStdString();
        if (event.name == VPNNotification::connectVPNStatus) {
            constexpr const char* statuses[] = {"disconnecting", "disconnected", "connecting", "connected"};
            line += std::string(" ") + statuses[static_cast<int>(event.object.value<ConnectVPNStatus>())];
        } else if (event.name == VPNNotification::completeVPN) {
            line += event.object.toBool() ? " true " : " false ";
            line += event.userInfo.value(VPNNotification::publicIPKey).toString().toStdString();
        } else if (event.name == NotificationName::pushPopup) {
            line += " "
                    + (event.object.isValid() ? this->popupName(event.object.value<PopupType>())
                                              : std::string("none"));
        }
        notifications.push_back(line);
    }

    // How often `line` was heard.
    int heard(const std::string& line) const
    {
        return static_cast<int>(std::count(notifications.begin(), notifications.end(), line));
    }

    // The services' IDs named by the terminated requests, in order.
    std::vector<std::string> terminated() const
    {
        std::vector<std::string> ids;
        for (const auto& request : this->sim.requests()) {
            if (request.path == "/api/v2/app/terminated")
                ids.push_back(nlohmann::json::parse(request.body.toStdString()).value("subId", ""));
        }
        return ids;
    }

    // The tunnel of `subID` up as a finished attempt leaves it (OpenVPN, or IKEv2), and the mark for a
    // dynamic-IP service.
    void tunnelUp(VPNType type, const std::string& subID, bool dynamic)
    {
        this->vpn->current = CurrentVPN{type, subID, QDateTime::currentDateTime().addSecs(-5)};
        this->vpn->vpnStatus = platform::VPNStatus::Connected;
        this->vpn->isNeedTerminated = dynamic;
    }

    // An OpenVPN tunnel of `subID` up, whose provider answers "status" with `answer`.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): moved below; the check reads the template's body
    void openVPNUp(const std::string& subID, OpenVPNMessageResponse answer)
    {
        auto backend = std::dynamic_pointer_cast<test::FakeOpenVPNBackend>(this->vpn->openVPNBackend());
        ASSERT_TRUE(backend) << "the restore at start made no OpenVPN back-end";
        backend->lastStatusAnswer = std::move(answer);
        tunnelUp(VPNType::openVPN, subID, false);
    }

    QTemporaryDir extensionDir;
    std::unique_ptr<test::FakeExtensionService> extension;
    std::unique_ptr<platform::NetdClient> netd;
    QObject recorder;
    std::vector<std::string> notifications;

private:
    std::size_t m_askedBefore = 0;
    int m_quietTurns = 0;
};

using ServiceFixture = ServiceFixtureOn<AppFixture>;

} // namespace ravix::test

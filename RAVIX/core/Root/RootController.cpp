/*
 * Turns application-wide notifications into popups, token clean-up and a watch over slow connects,
 * and gives the root screen its window sizes. Events arrive over the bus inside the poster's call,
 * and each handler checks the payload's type before it acts on AppManager, VPNManager or the
 * keychain. The VPN status kept in vpnManager links onVPNStatus(), which stores it and starts or
 * cancels the timer, with onStalledConnect(), which reads it when the timer fires. The failed and
 * cancelled connects share cleanUpTokenHandOver().
 */
#include "RAVIX/core/Root/RootController.h"

#include <QPointer>
#include <QVariant>

#include <chrono>
#include <optional>
#include <string>

#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Root/FirstFrameGate.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "Utility/NotificationNames.h"
#include "platform/events/EventBus.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/client/VPNError.h"
#include "vpn_control/ConnectVPNStatus.h"
#include "vpn_control/VPNStartFailState.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix {

namespace {

constexpr QSize kSplashSize{320, 444};
constexpr QSize kLoginSize{320, 444};
constexpr QSize kMainFrameSize{412, 384};

// The popup of an attempt that ended with `failur` (an unknown text: the failed connection).
PopupType::Kind failurePopup(std::optional<VPNStartFailState> failur)
{
    if (failur == VPNStartFailState::failProfile)
        return PopupType::Kind::refusedProfile;
    if (failur == VPNStartFailState::failBusy)
        return PopupType::Kind::vpnServerBusy;
    return PopupType::Kind::failConnect;
}

} // namespace

RootController::RootController(AppServices& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_stalledConnect(services.clock)
{
    // The gate's signal is passed on as the property's notify signal, so QML bindings read
    // afterFirstFrame again when the gate opens.
    connect(&FirstFrameGate::shared(), &FirstFrameGate::opened, this,
            &RootController::afterFirstFrameChanged);
    using Delivery = platform::EventBus::Delivery;
    platform::EventBus& bus = m_services.bus;
    // Delivered inside post(), as observers of the posting thread: a popup raised by a poster is open
    // before the poster goes on.
    bus.subscribe(
            QString::fromLatin1(NotificationName::vpnStatusDidChange), this,
            [this](const auto& event) { onVPNStatus(event.object); }, Delivery::Immediate);
    bus.subscribe(
            QString::fromLatin1(VPNNotification::connectVPNStatus), this,
            [this](const auto& event) { onConnectStatus(event.object, event.userInfo); },
            Delivery::Immediate);
    bus.subscribe(
            QString::fromLatin1(VPNNotification::connectVPNCancel), this,
            [this](const auto&) { onConnectCancel(); }, Delivery::Immediate);
    bus.subscribe(
            QString::fromLatin1(NotificationName::logout), this,
            [this](const auto&) { m_services.manager.logout(); }, Delivery::Immediate);
    bus.subscribe(
            QString::fromLatin1(NotificationName::pushPopup), this,
            [this](const auto& event) { onPushPopup(event.object); }, Delivery::Immediate);
}

void RootController::configureWindow(QWindow* window)
{
    if (!window)
        return;
    window->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
            | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes fix the window at the size it has now, so it must already
    // have its intended size when this is called.
    window->setMinimumSize(window->size());
    window->setMaximumSize(window->size());
}

bool RootController::afterFirstFrame() const
{
    return FirstFrameGate::shared().isOpen();
}

QSize RootController::windowSize(RootStatus status)
{
    switch (status) {
    case RootStatus::splash:
        return kSplashSize;
    case RootStatus::login:
        return kLoginSize;
    case RootStatus::navigation:
        return kMainFrameSize;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new root screen lacks a case.
    return kSplashSize;
}

void RootController::onVPNStatus(const QVariant& object)
{
    // value() on another type would give a converted or default status, which would then overwrite
    // the stored one and could cancel the timer.
    if (object.metaType() != QMetaType::fromType<platform::VPNStatus>())
        return;
    const platform::VPNStatus status = object.value<platform::VPNStatus>();
    // Stored before the timer is touched, because onStalledConnect() judges by this value and not
    // by the status that started the timer.
    m_services.vpnManager.vpnStatus = status;
    if (status != platform::VPNStatus::Connecting && status != platform::VPNStatus::Reasserting) {
        m_stalledConnect.cancel();
        return;
    }
    // For example, Connecting at 0 s and Reasserting at 60 s still end at 90 s, not at 150 s. Any
    // other status in between cancels the timer, and the next connecting status gets the full 90
    // s.
    if (!m_stalledConnect.isPending()) // a tunnel going between the two keeps its bound
        m_stalledConnect.start(kStalledConnectBound, [this] { onStalledConnect(); });
}

void RootController::onStalledConnect()
{
    const platform::VPNStatus status = m_services.vpnManager.vpnStatus;
    if (status != platform::VPNStatus::Connecting && status != platform::VPNStatus::Reasserting)
        return;
    AppManager& app = m_services.manager;
    // A connect of the window's own shows its popup and has bounds of its own.
    if (app.isRootPopup() && app.rootPopup() && app.rootPopup()->kind() == PopupType::Kind::connect)
        return;
    m_logger.warning("the tunnel has been connecting for %{public}s s without coming up",
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kStalledConnectBound).count()));
    // Posted even when another popup is open, so that subscribers learn of the stall in any case.
    // The popup check comes afterwards, so a popup opened during the post is not replaced.
    m_services.bus.post(QString::fromLatin1(NotificationName::vpnStatusStalled));
    if (!app.isRootPopup())
        app.showPopup(PopupType::plain(PopupType::Kind::failReconnect));
}

void RootController::onConnectStatus(const QVariant& object, const QVariantMap& userInfo)
{
    if (object.metaType() != QMetaType::fromType<ConnectVPNStatus>())
        return;
    AppManager& app = m_services.manager;
    switch (object.value<ConnectVPNStatus>()) {
    case ConnectVPNStatus::disconnecting:
        return;
    case ConnectVPNStatus::connecting:
        // The action captures the bus by reference and not this controller, so the bus must
        // outlive the popup.
        app.showPopup(PopupType::connect([&bus = m_services.bus] { postConnectVPNCancel(bus); }));
        return;
    case ConnectVPNStatus::connected:
        app.showPopup(std::nullopt);
        return;
    case ConnectVPNStatus::disconnected:
        break;
    }
    // A disconnected status has three endings. An error closes the popup without a failure popup
    // and wins when a failure text is present too; a failure text alone opens its popup; with
    // neither, the popup on screen stays as it is.
    if (userInfo.contains(QString::fromLatin1(VPNNotification::errorKey))) {
        app.showPopup(std::nullopt);
        // Not allowed to use the VPN service: the key handed over for this connect is of no use.
        const bool vpnDomain = userInfo.value(QString::fromLatin1(VPNNotification::errorDomainKey)).toString()
                == QString::fromLatin1(platform::kVPNErrorDomain);
        // The number is compared only together with the domain, since another domain may use the
        // same number for a different error.
        const int code = userInfo.value(QString::fromLatin1(VPNNotification::errorCodeKey)).toInt();
        // Either condition is enough: this particular VPN error cleans up even while a current VPN
        // is set, whereas other errors clean up only when there is none.
        if ((vpnDomain && code == static_cast<int>(platform::VPNErrorCode::ConfigurationReadWriteFailed))
                || !m_services.vpnManager.current)
            cleanUpTokenHandOver();
        return;
    }
    const QVariant failur = userInfo.value(QString::fromLatin1(VPNNotification::failurKey));
    // A missing key gives an invalid QVariant, whose type is not QString, so nothing happens then.
    if (failur.metaType() == QMetaType::fromType<QString>()) {
        app.showPopup(PopupType::plain(failurePopup(vpnStartFailState(failur.toString().toStdString()))));
        // An attempt that ended with no tunnel up leaves no sealed token behind.
        if (!m_services.vpnManager.current)
            cleanUpTokenHandOver();
    }
}

void RootController::onConnectCancel()
{
    m_services.manager.showPopup(std::nullopt);
    // Unlike the failure paths, a cancel cleans up whether or not vpnManager.current is set.
    cleanUpTokenHandOver();
}

void RootController::cleanUpTokenHandOver()
{
    KeyChainManager& keychain = m_services.keychainManager;
    keychain.getToken(); // adopts a token the provider renewed before the file goes
    keychain.deleteTokenFile();
    keychain.deleteCryptionKey(); // does nothing without a bundle identifier
}

void RootController::onPushPopup(const QVariant& object)
{
    // Any payload that is not a PopupType, an empty one included, closes the popup, so posting
    // without an object is the way to dismiss it.
    if (object.metaType() == QMetaType::fromType<PopupType>())
        m_services.manager.showPopup(object.value<PopupType>());
    else
        m_services.manager.showPopup(std::nullopt);
}

void RootController::disconnectShortcut()
{
    // A QCoro task starts running at the call, so the busy popup is requested before this method
    // returns.
    disconnectShortcutTask(); // nobody awaits it; it throws nothing
}

QCoro::Task<> RootController::disconnectShortcutTask()
{
    AppServices& services = m_services; // outlives the task
    // The disconnect takes seconds: the card says what the member waits for, not a spinner alone.
    services.manager.showPopup(PopupType::plain(PopupType::Kind::disconnect));
    // From here on the code uses the local reference instead of this, so the remaining steps do
    // not depend on the controller still existing.
    co_await services.vpnManager.disconnect();
    services.keychainManager.getToken();
    postCompleteVPN(false, QString(), services.bus);
    // Closed last, so that the card stays up through the token read and the completion notice.
    services.manager.showPopup(std::nullopt);
}

} // namespace ravix

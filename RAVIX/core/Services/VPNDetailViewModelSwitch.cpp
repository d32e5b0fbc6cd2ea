// The service detail's switch from another service's tunnel to its own, once the member has confirmed
// the duplicate-connect popup.

#include "RAVIX/core/Services/VPNDetailViewModel.h"

#include <QPointer>
#include <QVariant>

#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "RAVIX/core/Storage/TokenHandOver.h"
#include "Utility/NotificationNames.h"
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"
#include "platform/events/EventBus.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix {

namespace {

void pushPopup(platform::EventBus& bus, const std::optional<PopupType>& popup)
{
    const QString name = QString::fromLatin1(NotificationName::pushPopup);
    if (popup)
        bus.post(name, QVariant::fromValue(*popup));
    else
        bus.post(name);
}

std::optional<std::string> currentSubID(const VPNManager& vpn)
{
    return vpn.current ? vpn.current->subID : std::nullopt;
}

} // namespace

void VPNDetailViewModel::clearPublicIP()
{
    if (m_serviceData) {
        m_serviceData->publicIP = std::string();
        emit serviceDataChanged();
    }
    stopTimer();
}

QCoro::Task<> VPNDetailViewModel::switchVPN(QString subID)
{
    // The process-wide objects outlive the screen; `this` is touched only while `self` lives.
    const QPointer self(this);
    AppServices& services = this->services;
    VPNManager& vpn = vpnManager;
    AppManager& app = manager;
    platform::EventBus& bus = this->bus;
    platform::Clock& clock = this->clock;
    const platform::Logger log = logger;

    m_isPreparingConnect = true;
    bool tunnelDown = false;
    std::optional<std::string> tornDown;
    std::exception_ptr failure;
    try {
        if (m_selectVPNType == VPNType::openVPN) {
            vpn.installSystemExtension();
            auto wait = clock.sleepFor(kSwitchActivationWait);
            co_await wait;
            if (!self)
                co_return; // the screen went away before anything changed
            if (!vpn.isLaunchSysex()) {
                m_isPreparingConnect = false;
                // The cause the log names: a service that does not run, or the member's access to it.
                pushPopup(bus,
                        PopupType::plain(vpn.isServiceNotRunning() ? PopupType::Kind::serviceNotRunning
                                                                   : PopupType::Kind::launchSysex));
                co_return;
            }
        }
        pushPopup(bus, PopupType::plain(PopupType::Kind::disconnect));
        // Whose tunnel goes down is known only before it does; the terminated report names it.
        tornDown = currentSubID(vpn);
        co_await vpn.disconnect();
        // Read after a throw below, a path the analyzer does not follow.
        // NOLINTNEXTLINE(clang-analyzer-deadcode.DeadStores)
        tunnelDown = true;
        if (!self)
            throw platform::CancelledError(); // the screen went away: there is no attempt to start
        auto reconnect = reconnectVPN(subID, tornDown);
        co_await reconnect;
        if (self)
            m_isPreparingConnect = false;
        co_return;
    } catch (...) {
        failure = std::current_exception(); // co_await is not allowed inside a handler
    }
    if (self)
        m_isPreparingConnect = false;

    bool unauthorized = false;
    try {
        std::rethrow_exception(failure);
    } catch (const NetworkError& error) {
        unauthorized = error.kind() == NetworkError::Kind::unauthorized;
        log.info("[VPNDetail] switch: %{public}s", error.what());
    } catch (const std::exception& error) {
        log.info("[VPNDetail] switch: %{public}s", error.what());
    }
    if (unauthorized) {
        vpn.isNeedTerminated = false; // its tunnel is down; the member is logged out
        pushPopup(bus, std::nullopt); // the disconnect popup has no button to close it with
        app.logout();
        co_return;
    }
    auto teardown = terminateAndDisconnect(services, tunnelDown ? tornDown : currentSubID(vpn));
    co_await teardown;
    co_await failConnect(services);
}

QCoro::Task<> VPNDetailViewModel::reconnectVPN(QString subID, std::optional<std::string> tornDown)
{
    const QPointer self(this);
    AppServices& services = this->services;
    VPNManager& vpn = vpnManager;
    KeyChainManager& keychain = keychainManager;
    APIManager& api = apiManager;
    platform::Clock& clock = this->clock;

    if (!m_serviceData) {
        // Nothing to connect: the tunnel taken down is still reported, then the failure popup.
        auto teardown = terminateAndDisconnect(services, tornDown);
        co_await teardown;
        co_await failConnect(services);
        co_return;
    }
    ServiceModel service = *m_serviceData;
    const bool isOpenVPN = m_selectVPNType == VPNType::openVPN;
    if (vpn.isNeedTerminated) {
        auto wait = clock.sleepFor(kTerminatedWait);
        co_await wait;
        if (tornDown) {
            // A failure leaves the mark for terminateAndDisconnect(), which tries once more.
            auto request = api.requestTerminated(*tornDown, APIVersion::v2);
            co_await request;
        }
        vpn.isNeedTerminated = false;
    }
    removeTokenHandOver(keychain);
    std::optional<QByteArray> key;
    if (isOpenVPN)
        key = handOverToken(keychain); // throws platform::CryptoError
    if (!self)
        throw platform::CancelledError(); // the screen went away: there is no attempt to start
    m_connect.start(isOpenVPN ? VPNType::openVPN : VPNType::ikev2, subID.toStdString(), std::move(service),
            key);
}

QCoro::Task<> VPNDetailViewModel::terminateAndDisconnect(AppServices& services,
        std::optional<std::string> tornDown)
{
    VPNManager& vpn = services.vpnManager;
    APIManager& api = services.apiManager;
    if (vpn.isNeedTerminated) {
        if (tornDown) {
            try {
                auto request = api.requestTerminated(*tornDown, APIVersion::v2);
                co_await request;
            } catch (const std::exception&) {
                // reported once more at most: the mark is cleared below either way
            }
        }
        vpn.isNeedTerminated = false;
    }
    co_await vpn.disconnect();
}

QCoro::Task<> VPNDetailViewModel::failConnect(AppServices& services)
{
    platform::EventBus& bus = services.bus;
    platform::Clock& clock = services.clock;
    ravix::postCompleteVPN(false, QString(), bus);
    try {
        auto wait = clock.sleepFor(kDisconnectEndWait);
        co_await wait;
    } catch (const platform::CancelledError&) {
        // ignored
    }
    postListReset(std::nullopt, bus);
    pushPopup(bus, PopupType::plain(PopupType::Kind::failConnect));
}

} // namespace ravix

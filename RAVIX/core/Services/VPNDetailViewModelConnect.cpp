// The service detail's connect and disconnect, the handling of a finished attempt and the payment links.

#include "RAVIX/core/Services/VPNDetailViewModel.h"

#include <QPointer>
#include <QVariant>

#include "RAVIX/core/Common/AppInfo.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "RAVIX/core/Storage/TokenHandOver.h"
#include "Utility/NotificationNames.h"
#include "Utility/Utility.h"
#include "api_client/APIManager.h"
#include "api_client/NetworkError.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"
#include "platform/crypto/CryptoError.h"
#include "platform/events/EventBus.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix {

namespace {

void pushPopup(platform::EventBus& bus, std::optional<PopupType> popup)
{
    const QString name = QString::fromLatin1(NotificationName::pushPopup);
    if (popup)
        bus.post(name, QVariant::fromValue(*popup));
    else
        bus.post(name);
}

} // namespace

void VPNDetailViewModel::connectButton()
{
    connectAction(m_subID); // nobody awaits it; it throws nothing
}

void VPNDetailViewModel::connectShortcut()
{
    // Only what the Connect button would do while it is live: never for an ended service, and never
    // again while this screen's connect is being prepared, runs, or sits under a popup.
    if (m_buttonStatus != ButtonStatus::connect || m_isDisableButton || m_isPreparingConnect
            || m_connect.isRunning() || manager.isRootPopup())
        return;
    connectAction(m_subID); // nobody awaits it; it throws nothing
}

void VPNDetailViewModel::disconnectButton(bool guarded)
{
    // Judged by the tunnel that is up now, not by what the screen showed last.
    checkCurrentVPN();
    updateButtonStatus();
    if (guarded ? !ownTunnelUp() : !controls().isDisconnectEnabled)
        return;
    stopTimer();
    // Both buttons stay dead until the disconnect's outcome ("Complete_VPN") is shown: never a live
    // Disconnect for a tunnel that is going.
    setIsDisableButton(true);
    disconnectVPN(m_subID); // nobody awaits it; it throws nothing
}

void VPNDetailViewModel::applyService()
{
    const bool dynamic = m_serviceData && m_serviceData->serviceType == std::optional<std::string>("dynamic");
    Utility::openURL(dynamic ? paymentDynamicURL() : paymentStaticURL());
}

void VPNDetailViewModel::openPaymentLink()
{
    if (!m_serviceData || !m_serviceData->serviceType)
        return;
    if (const auto type = vpnServiceType(*m_serviceData->serviceType))
        openPaymentPage(type);
}

void VPNDetailViewModel::openIPChange()
{
    Utility::openURL(ipChangeURL());
}

void VPNDetailViewModel::openPaymentPage(std::optional<VPNServiceType> type)
{
    bool dynamic = false;
    if (type)
        dynamic = *type == VPNServiceType::dynamicVPN;
    else
        dynamic = m_serviceData && m_serviceData->serviceType == std::optional<std::string>("dynamic");
    Utility::openURL(dynamic ? paymentDynamicURL() : paymentStaticURL());
}

void VPNDetailViewModel::setIsDisableButton(bool value)
{
    if (m_isDisableButton == value)
        return;
    m_isDisableButton = value;
    emit isDisableButtonChanged();
}

void VPNDetailViewModel::postCompleteVPN(bool result, const QString& publicIP)
{
    ravix::postCompleteVPN(result, publicIP, bus);
}

QCoro::Task<> VPNDetailViewModel::connectAction(QString subID)
{
    if (m_isServiceDown) {
        // Nothing can connect, disconnect or switch without ravix-netd: said at once.
        pushPopup(bus, PopupType::plain(PopupType::Kind::serviceNotRunning));
        setIsDisableButton(false);
        co_return;
    }
    if (!m_isConnectedVPN) {
        startConnect(m_selectVPNType == VPNType::openVPN, subID);
        setIsDisableButton(false);
        co_return;
    }
    if (m_isCurrentVPN) {
        setIsDisableButton(false);
        co_return;
    }
    if (m_connectedSubID) {
        const QPointer self(this);
        pushPopup(bus, PopupType::duplicateConnect(*m_connectedSubID, [self, subID](bool confirmed) {
            if (self)
                self->answerDuplicateConnect(confirmed, subID);
        }));
        setIsDisableButton(false);
        co_return;
    }
    // A tunnel of an unknown service is up: it goes; the member connects once it has.
    stopTimer();
    disconnectVPN(subID); // nobody awaits it; it throws nothing
    setIsDisableButton(true);
}

void VPNDetailViewModel::answerDuplicateConnect(bool confirmed, QString subID)
{
    if (!confirmed)
        return;
    clearPublicIP();
    switchVPN(std::move(subID)); // nobody awaits it; it throws nothing
}

void VPNDetailViewModel::startConnect(bool isOpenVPN, QString subID)
{
    if (!m_serviceData)
        return;
    connectVPN(isOpenVPN, std::move(subID), *m_serviceData); // nobody awaits it; it throws nothing
}

QCoro::Task<> VPNDetailViewModel::connectVPN(bool isOpenVPN, QString subID, ServiceModel service)
{
    // The process-wide objects outlive the screen; `this` is touched only while `self` lives.
    const QPointer self(this);
    VPNManager& vpn = vpnManager;
    KeyChainManager& keychain = keychainManager;
    platform::EventBus& bus = this->bus;
    platform::Clock& clock = this->clock;
    const auto end = [self, &bus] {
        if (self)
            self->m_isPreparingConnect = false;
        ravix::postCompleteVPN(false, QString(), bus);
    };

    m_isPreparingConnect = true;
    std::optional<QByteArray> key;
    if (m_selectVPNType == VPNType::openVPN) {
        vpn.installSystemExtension();
        bool cancelled = false;
        try {
            auto wait = clock.sleepFor(kActivationWait, m_lifetime.token());
            co_await wait;
        } catch (const platform::CancelledError&) {
            cancelled = true; // the screen went away before anything started
        }
        if (cancelled || !self) {
            end();
            co_return;
        }
        if (!vpn.isLaunchSysex()) {
            // The cause the log names: a service that does not run, or the member's access to it.
            pushPopup(bus,
                    PopupType::plain(vpn.isServiceNotRunning() ? PopupType::Kind::serviceNotRunning
                                                               : PopupType::Kind::launchSysex));
            end();
            co_return;
        }
        try {
            key = handOverToken(keychain);
        } catch (const platform::CryptoError& error) {
            logger.error("[VPNDetail] token hand-over: %{public}s", error.what());
            end();
            co_return;
        }
    }
    m_connect.start(isOpenVPN ? VPNType::openVPN : VPNType::ikev2, subID.toStdString(), std::move(service),
            key);
    m_isPreparingConnect = false;
}

QCoro::Task<> VPNDetailViewModel::stopVPN(QString subID)
{
    const QPointer self(this);
    VPNManager& vpn = vpnManager;
    KeyChainManager& keychain = keychainManager;
    APIManager& api = apiManager;
    platform::Clock& clock = this->clock;
    const platform::Logger log = logger;

    pushPopup(bus, PopupType::plain(PopupType::Kind::disconnect));
    // Whose tunnel goes down is known only before it does.
    const auto tornDown = vpn.current ? vpn.current->subID : std::nullopt;
    co_await vpn.disconnect();
    keychain.getToken(); // adopts a token the provider renewed; the value is not needed
    if (!vpn.isNeedTerminated)
        co_return;
    // The mark belongs to the tunnel just taken down: it is reported once, whatever the answer, so it
    // never names that service again at a later, unrelated disconnect.
    vpn.isNeedTerminated = false;
    if (self && m_serviceData && tornDown == std::optional<std::string>(subID.toStdString())) {
        m_serviceData->publicIP = std::string();
        emit serviceDataChanged();
    }
    auto wait = clock.sleepFor(kTerminatedWait);
    co_await wait;
    if (!tornDown) {
        log.info("[VPNDetail] the service of the tunnel taken down is not known: no terminated report");
        co_return;
    }
    auto request = api.requestTerminated(*tornDown, APIVersion::v2);
    co_await request;
}

QCoro::Task<> VPNDetailViewModel::disconnectVPN(QString subID)
{
    KeyChainManager& keychain = keychainManager;
    AppManager& app = manager;
    platform::EventBus& bus = this->bus;
    platform::Clock& clock = this->clock;
    const platform::Logger log = logger;

    bool unauthorized = false;
    try {
        auto stop = stopVPN(subID);
        co_await stop;
    } catch (const NetworkError& error) {
        unauthorized = error.kind() == NetworkError::Kind::unauthorized;
        log.info("[VPNDetail] terminated: %{public}s", error.what());
    } catch (const std::exception& error) {
        log.info("[VPNDetail] disconnect: %{public}s", error.what());
    }
    // The token file and its key go also on the way to the login screen.
    removeTokenHandOver(keychain);
    if (unauthorized) {
        pushPopup(bus, std::nullopt); // the disconnect popup has no button to close it with
        app.logout();
        co_return;
    }
    ravix::postCompleteVPN(false, QString(), bus);
    try {
        auto wait = clock.sleepFor(kDisconnectEndWait);
        co_await wait;
    } catch (const platform::CancelledError&) {
        co_return; // the popup stays, as the list's reload does not come
    }
    postListReset(std::nullopt, bus);
    pushPopup(bus, std::nullopt);
}

void VPNDetailViewModel::showOutcome(bool result, const std::optional<QString>& publicIP, bool forThisService)
{
    setIsDisableButton(false);
    checkCurrentVPN();
    if (result && forThisService) {
        if (publicIP && !publicIP->isEmpty() && m_serviceData
                && m_serviceData->publicIP != std::optional<std::string>(publicIP->toStdString())) {
            m_serviceData->publicIP = publicIP->toStdString();
            m_recordShown = m_recordAsked; // newer than any reload still on its way
            emit serviceDataChanged();
        }
        setVPNConnect(platform::VPNStatus::Connected); // an attempt succeeds only on a connected tunnel
        setConnected(true);
        startTimer();
        return;
    }
    if (!result)
        setConnectionFields(false, std::nullopt, m_isCurrentVPN);
    updateButtonStatus();
    if (m_isConnectedVPN && m_isCurrentVPN) {
        setRadioDisabled(m_selectVPNType);
    } else {
        selectRadio(m_selectVPNType);
        stopTimer();
    }
}

QCoro::Task<> VPNDetailViewModel::handleCompleteVPN(bool result, std::optional<QString> publicIP,
        bool forThisService, std::uint64_t outcome)
{
    const QPointer self(this);
    // The buttons were freed when the outcome was shown (showOutcome()); freeing them again here would
    // free a Disconnect pressed meanwhile.
    try {
        auto wait = clock.sleepFor(kCompleteWait, m_lifetime.token());
        co_await wait;
    } catch (const platform::CancelledError&) {
        // ignored: the screen is gone, which the check below sees
    }
    if (!self)
        co_return;
    co_await refreshPage();
    if (!self || outcome != m_outcome)
        co_return; // a later outcome (a disconnect pressed meanwhile) has been shown and stands
    if (result) {
        // Another screen's success: the refresh above has brought the connection fields in line.
        if (!forThisService)
            co_return;
        if (publicIP && !publicIP->isEmpty() && m_serviceData) {
            m_serviceData->publicIP = publicIP->toStdString();
            emit serviceDataChanged();
            dataManager.saveService(*m_serviceData);
        }
        checkCurrentVPN();
        setConnected(true);
        if (m_vpnStatus == platform::VPNStatus::Connected)
            startTimer();
        else
            stopTimer(); // the tunnel went down meanwhile: no clock beside its status
    } else {
        checkCurrentVPN();
        setConnectionFields(false, std::nullopt, m_isCurrentVPN);
        updateButtonStatus();
        selectRadio(m_selectVPNType);
        stopTimer();
    }
}

} // namespace ravix

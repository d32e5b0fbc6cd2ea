/*
 * Gives the screen models their shared services, their observable flags and two coroutines: one
 * wraps a reload in the busy flags, the other answers a failed request. Both coroutines may
 * outlive the model, so they copy what they need into locals or check a QPointer after waiting.
 * Error causes are mapped in two parallel switches, one to a popup and one to a text key.
 */
#include "RAVIX/core/Common/ViewModel.h"

#include <QPointer>
#include <QVariant>

#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Popup/PopupType.h"
#include "Utility/NotificationNames.h"
#include "platform/async/CancelledError.h"
#include "platform/async/Clock.h"
#include "platform/events/EventBus.h"
#include "vpn_control/VPNManager.h"

namespace ravix {

ViewModel::ViewModel(QObject* parent)
    : ViewModel(AppServices::shared(), parent)
{
}

// Only references are kept, so the services must outlive the model.
ViewModel::ViewModel(AppServices& services, QObject* parent)
    : QObject(parent)
    , services(services)
    , manager(services.manager)
    , navigation(services.navigation)
    , apiManager(services.apiManager)
    , dataManager(services.dataManager)
    , vpnManager(services.vpnManager)
    , keychainManager(services.keychainManager)
    , bus(services.bus)
    , clock(services.clock)
{
}

QCoro::Task<> ViewModel::refreshWithMinimum(bool showIndicator, std::chrono::milliseconds minimum,
        std::function<QCoro::Task<>()> load, platform::CancellationToken cancel)
{
    const QPointer self(this);
    setIsRefresh(true);
    if (!showIndicator) {
        co_await load();
    } else {
        setIsShowIndicator(true);
        platform::Clock& clock = this->clock;
        // Both tasks are started before either is awaited, so their times overlap instead of
        // adding up. With a minimum of 500 ms, a load of 200 ms shows the indicator for about 500
        // ms and a load of 800 ms for about 800 ms.
        auto wait = clock.sleepFor(minimum, cancel); // runs beside the load
        auto loading = load();
        try {
            co_await wait;
        } catch (const platform::CancelledError&) {
            // only ends the wait early
        }
        co_await loading;
    }
    // The model may have been destroyed during the waits; its flags must not be touched then.
    if (!self)
        co_return;
    setIsShowIndicator(false);
    setIsRefresh(false);
}

QCoro::Task<> ViewModel::handleErrorAsync(Retry retry, std::optional<NetworkError> error)
{
    // The bus, the VPN manager and the clock outlive every screen model; `this` is not touched after a wait.
    platform::EventBus& bus = this->bus;
    VPNManager& vpn = vpnManager;
    platform::Clock& clock = this->clock;
    const QString pushPopup = QString::fromLatin1(NotificationName::pushPopup);
    std::optional<OpenVPNMessageResponse> answer;
    // Only an OpenVPN connection is asked for its status. With any other, or with none, `answer`
    // stays empty and the failure popup is shown.
    if (vpn.current && vpn.current->type == VPNType::openVPN) {
        try {
            answer = co_await vpn.sendProviderMessage(OpenVPNMessageRequest::status);
        } catch (const std::exception&) {
            answer.reset(); // a failed message counts as no answer
        }
    }
    // An empty answer is no proof that the tunnel is down, so it never causes a disconnect.
    const bool tunnelGone = answer
            && (answer->kind() == OpenVPNMessageResponse::Case::disconnected
                    || answer->kind() == OpenVPNMessageResponse::Case::stop);
    if (!tunnelGone) {
        bus.post(pushPopup, QVariant::fromValue(PopupType::plain(failurePopup(error))));
        co_return;
    }

    bus.post(pushPopup, QVariant::fromValue(PopupType::plain(PopupType::Kind::disconnect)));
    co_await vpn.disconnect();
    try {
        co_await clock.sleepFor(kDisconnectRetryPause);
    } catch (const platform::CancelledError&) {
        // a cancelled pause is ignored
    }
    // Runs after the disconnect and the pause, so the repeated request no longer starts while the
    // tunnel is being taken down.
    if (retry) {
        try {
            co_await retry();
        } catch (...) {
            // the retry's own failure raises nothing further
        }
    }
    // Posting without a value closes the popup; it comes after the retry, so the disconnect popup
    // stays up while the retry runs.
    bus.post(pushPopup);
}

PopupType::Kind ViewModel::failurePopup(const std::optional<NetworkError>& error)
{
    // A caller without an error gets the transport cause, and so the general network popup.
    switch (error ? error->cause() : NetworkError::Cause::transport) {
    case NetworkError::Cause::certificate:
        return PopupType::Kind::certificateError; // not the network: a retry meets the same certificate
    case NetworkError::Cause::answerTooLarge:
        return PopupType::Kind::answerTooLarge;
    case NetworkError::Cause::answerUnreadable:
        return PopupType::Kind::answerUnreadable;
    case NetworkError::Cause::serverDown:
        return PopupType::Kind::serverDown; // the member's network works: the backend's host said no
    case NetworkError::Cause::transport:
        break;
    }
    return PopupType::Kind::networkError;
}

QString ViewModel::failureDescriptionKey(NetworkError::Cause cause)
{
    // Keep the cases in step with failurePopup(), so that popup and form line tell the same cause.
    switch (cause) {
    case NetworkError::Cause::certificate:
        return QStringLiteral("Certificate_Error_Description");
    case NetworkError::Cause::answerTooLarge:
        return QStringLiteral("Answer_Too_Large_Description");
    case NetworkError::Cause::answerUnreadable:
        return QStringLiteral("Answer_Unreadable_Description");
    case NetworkError::Cause::serverDown:
        return QStringLiteral("Server_Down_Description");
    case NetworkError::Cause::transport:
        break;
    }
    return QStringLiteral("Network_Error_Description");
}

void ViewModel::setIsRefresh(bool value)
{
    // Setting the same value emits nothing, which spares the bindings a needless update; the
    // setters below do likewise.
    if (m_isRefresh == value)
        return;
    m_isRefresh = value;
    emit isRefreshChanged();
}

void ViewModel::setIsShowIndicator(bool value)
{
    if (m_isShowIndicator == value)
        return;
    m_isShowIndicator = value;
    emit isShowIndicatorChanged();
}

void ViewModel::setStatus(APIStatus value)
{
    if (m_status == value)
        return;
    m_status = value;
    // Also the notification of isRequesting, which is derived from the status.
    emit statusChanged();
}

} // namespace ravix

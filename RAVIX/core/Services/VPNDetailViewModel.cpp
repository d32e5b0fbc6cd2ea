#include "RAVIX/core/Services/VPNDetailViewModel.h"

#include <algorithm>

#include <QMetaObject>
#include <QPointer>
#include <QVariant>

#include "Design/tokens/ColorTokens.h"
#include "Design/formatting/DateFormatting.h"
#include "Design/tokens/FontTokens.h"
#include "Design/assets/Localization.h"
#include "RAVIX/core/State/AppManager.h"
#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Common/RAVIXAsset.h"
#include "RAVIX/core/Services/VPNDetailCard.h"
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

static_assert(static_cast<int>(VPNDetailViewModel::ButtonStatus::onlyDisconnect)
                == static_cast<int>(ConnectControls::ButtonStatus::onlyDisconnect),
        "the two button status enumerations list the same cases in the same order");

constexpr qreal kRadioImageSize = 16;
constexpr qreal kRadioSpacing = 4;

ImageLabelData radioLabel(VPNType type, const QColor& color, const RAVIXImages& image)
{
    return ImageLabelData(
            QString::fromLatin1(rawValue(type).data(), static_cast<qsizetype>(rawValue(type).size())), color,
            FontTokens::medium12(), image.assetName(), IconLabelAlignment::left, kRadioImageSize,
            kRadioSpacing);
}

} // namespace

VPNDetailViewModel::VPNDetailViewModel(QObject* parent)
    : VPNDetailViewModel(AppServices::shared(), QString(), {}, parent)
{
}

VPNDetailViewModel::VPNDetailViewModel(AppServices& services, QString subID,
        ConnectVPN::DeviceIdentifierSource deviceIdentifier, QObject* parent)
    : ViewModel(services, parent)
    , m_subID(std::move(subID))
    , m_dataRaioOpenVPN(radioSelected(VPNType::openVPN))
    , m_dataRadioIKEv2(radioEnabled(VPNType::ikev2))
    , m_connect(services.vpnManager, services.apiManager, std::move(deviceIdentifier), &services.bus)
    , m_vpnConnect(Localization::localized(QString::fromLatin1(statusKey(platform::VPNStatus::Disconnected))))
    , m_isServiceDown(!services.vpnManager.isServiceReachable())
    , m_wallClock([] { return DateFormatting::current(); })
{
    connect(&vpnManager, &VPNManager::serviceReachabilityChanged, this,
            &VPNDetailViewModel::onServiceReachability);
    // Read at the post, while the tunnel that a success names is still the current one; handled on a
    // later turn of the main loop.
    bus.subscribe(
            QString::fromLatin1(VPNNotification::completeVPN), this,
            [this](const platform::EventBus::Event& event) {
                const bool result =
                        event.object.metaType() == QMetaType::fromType<bool>() && event.object.toBool();
                const QVariant address =
                        event.userInfo.value(QString::fromLatin1(VPNNotification::publicIPKey));
                std::optional<QString> publicIP;
                if (address.metaType() == QMetaType::fromType<QString>())
                    publicIP = address.toString();
                const auto current = vpnManager.current ? vpnManager.current->subID : std::nullopt;
                const bool forThisService = current && QString::fromStdString(*current) == m_subID;
                const std::uint64_t outcome = ++m_outcome;
                showOutcome(result, publicIP, forThisService);
                QMetaObject::invokeMethod(
                        this,
                        [this, result, publicIP, forThisService, outcome] {
                            // nobody awaits it; it throws nothing
                            handleCompleteVPN(result, publicIP, forThisService, outcome);
                        },
                        Qt::QueuedConnection);
            },
            platform::EventBus::Delivery::Immediate);
    // Applied at once, in the order the changes arrive.
    bus.subscribe(QString::fromLatin1(NotificationName::vpnStatusDidChange), this,
            [this](const platform::EventBus::Event& event) {
                if (event.object.metaType() == QMetaType::fromType<platform::VPNStatus>())
                    updateVPNStatus(event.object.value<platform::VPNStatus>());
            });
    bus.subscribe(
            QString::fromLatin1(NotificationName::vpnStatusStalled), this,
            [this](const platform::EventBus::Event&) {
                m_isStalled = true;
                setVPNConnect(m_vpnStatus);
            },
            platform::EventBus::Delivery::Immediate); // with the popup that says it

    for (const auto changed :
            {&VPNDetailViewModel::serviceDataChanged, &VPNDetailViewModel::connectionChanged,
                    &VPNDetailViewModel::vpnConnectChanged, &VPNDetailViewModel::connectDateChanged}) {
        connect(this, changed, this, &VPNDetailViewModel::cardChanged);
    }
    for (const auto changed :
            {&VPNDetailViewModel::serviceDataChanged, &VPNDetailViewModel::connectionChanged,
                    &VPNDetailViewModel::buttonStatusChanged, &VPNDetailViewModel::isDisableButtonChanged}) {
        connect(this, changed, this, &VPNDetailViewModel::controlsChanged);
    }
}

VPNDetailViewModel::~VPNDetailViewModel()
{
    m_lifetime.cancel();
    m_timerCancel.cancel();
}

void VPNDetailViewModel::setSubID(const QString& subID)
{
    if (!m_subID.isEmpty() || subID.isEmpty())
        return;
    m_subID = subID;
    emit subIDChanged();
    emit cardChanged();
}

// ---- What the screen does -------------------------------------------------------------------------

void VPNDetailViewModel::appear()
{
    syncVPNStatusTask(); // nobody awaits it; it throws nothing
}

void VPNDetailViewModel::refresh()
{
    refreshPageTask(); // nobody awaits it; it throws nothing
}

QCoro::Task<> VPNDetailViewModel::syncVPNStatusTask()
{
    co_await syncVPNStatus();
}

QCoro::Task<> VPNDetailViewModel::refreshPageTask()
{
    co_await refreshPage();
}

void VPNDetailViewModel::disappear()
{
    // The clock stops ticking; its text and its running state stay until stopTimer().
    ++m_timerGeneration;
    m_timerCancel.cancel();
}

QVariantList VPNDetailViewModel::cardRows() const
{
    QVariantList rows;
    for (const auto& row :
            VPNDetailCard{m_serviceData, m_subID, m_isCurrentVPN, m_vpnConnect, m_connectDate}.rows()) {
        const char* link = row.link == VPNDetailCardRow::Link::ipChange ? "ipChange"
                : row.link == VPNDetailCardRow::Link::payment           ? "payment"
                                                                        : "";
        rows.push_back(QVariantMap{{QStringLiteral("key"), row.key}, {QStringLiteral("label"), row.label},
                {QStringLiteral("value"), row.value}, {QStringLiteral("link"), QString::fromLatin1(link)}});
    }
    return rows;
}

ConnectControls VPNDetailViewModel::controls() const
{
    return ConnectControls::make({.buttonStatus = static_cast<ConnectControls::ButtonStatus>(m_buttonStatus),
            .hasService = m_serviceData.has_value(),
            .serviceEndedYn = m_serviceData ? m_serviceData->serviceEndedYn : std::nullopt,
            .isConnectedVPN = m_isConnectedVPN && !m_isServiceDown,
            .isCurrentVPN = m_isCurrentVPN,
            .isDisableButton = m_isDisableButton});
}

// ---- Display ----------------------------------------------------------------------------------------

const char* VPNDetailViewModel::statusKey(platform::VPNStatus status)
{
    switch (status) {
    case platform::VPNStatus::Invalid:
    case platform::VPNStatus::Disconnected:
        return "VPN_Disconnect";
    case platform::VPNStatus::Connected:
        return "VPN_Connected";
    default:
        return "VPN_Connecting";
    }
}

ImageLabelData VPNDetailViewModel::radioSelected(VPNType type)
{
    return radioLabel(type, Color::Brand::primaryDark(), RAVIXAsset::radioSelected);
}

ImageLabelData VPNDetailViewModel::radioEnabled(VPNType type)
{
    return radioLabel(type, Color::Gray::gray40(), RAVIXAsset::radioEnable);
}

ImageLabelData VPNDetailViewModel::radioDisabled(VPNType type)
{
    return radioLabel(type, Color::Gray::gray50(), RAVIXAsset::radioDisable);
}

void VPNDetailViewModel::setRadios(ImageLabelData openVPN, ImageLabelData ikev2)
{
    m_dataRaioOpenVPN = std::move(openVPN);
    m_dataRadioIKEv2 = std::move(ikev2);
    emit radioChanged();
}

void VPNDetailViewModel::selectRadio(VPNType type)
{
    const VPNType other = type == VPNType::openVPN ? VPNType::ikev2 : VPNType::openVPN;
    m_selectVPNType = type;
    if (type == VPNType::openVPN)
        setRadios(radioSelected(type), radioEnabled(other));
    else
        setRadios(radioEnabled(other), radioSelected(type));
}

void VPNDetailViewModel::setRadioDisabled(VPNType type)
{
    const VPNType other = type == VPNType::openVPN ? VPNType::ikev2 : VPNType::openVPN;
    if (type == VPNType::openVPN)
        setRadios(radioSelected(type), radioDisabled(other));
    else
        setRadios(radioDisabled(other), radioSelected(type));
}

void VPNDetailViewModel::setConnectionFields(bool isConnected, std::optional<QString> connectedSubID,
        bool isCurrent)
{
    if (m_isConnectedVPN == isConnected && m_connectedSubID == connectedSubID && m_isCurrentVPN == isCurrent)
        return;
    m_isConnectedVPN = isConnected;
    m_connectedSubID = std::move(connectedSubID);
    m_isCurrentVPN = isCurrent;
    emit connectionChanged();
    setVPNConnect(m_vpnStatus); // whether a block holds follows the record
}

void VPNDetailViewModel::checkCurrentVPN()
{
    const auto& current = vpnManager.current;
    std::optional<QString> connected;
    if (current && current->subID)
        connected = QString::fromStdString(*current->subID);
    setConnectionFields(current.has_value(), connected, connected && *connected == m_subID);
}

void VPNDetailViewModel::setConnected(bool connected)
{
    if (connected) {
        std::optional<QString> subID;
        if (m_serviceData && m_serviceData->subID)
            subID = QString::fromStdString(*m_serviceData->subID);
        setConnectionFields(true, subID, m_isCurrentVPN);
        updateButtonStatus();
        setRadioDisabled(m_selectVPNType);
    } else {
        setConnectionFields(false, std::nullopt, m_isCurrentVPN);
        updateButtonStatus();
        selectRadio(m_selectVPNType);
    }
}

void VPNDetailViewModel::updateButtonStatus()
{
    ButtonStatus status = ButtonStatus::onlyDisconnect;
    const bool up = ownTunnelUp();
    if (m_serviceData) {
        if (m_serviceData->serviceEndedYn == std::optional<std::string>("N"))
            status = up ? ButtonStatus::disconnect : ButtonStatus::connect;
        else
            status = up ? ButtonStatus::onlyDisconnect : ButtonStatus::serviceApply;
    }
    if (m_buttonStatus == status)
        return;
    m_buttonStatus = status;
    emit buttonStatusChanged();
}

bool VPNDetailViewModel::blockHolds() const
{
    return m_isConnectedVPN && vpnManager.current && vpnManager.current->type == VPNType::openVPN;
}

const char* VPNDetailViewModel::titleKey() const
{
    if (m_isServiceDown || m_isStalled)
        return blockHolds() ? "VPN_Blocked" : "VPN_Disconnect";
    // Between an on-demand tunnel's end and its restart netd holds the block (not while the member
    // disconnects it).
    const bool down =
            m_vpnStatus == platform::VPNStatus::Disconnected || m_vpnStatus == platform::VPNStatus::Invalid;
    if (down && m_isCurrentVPN && blockHolds() && !vpnManager.isDisconnecting && !m_connect.isRunning())
        return "VPN_Blocked";
    return statusKey(m_vpnStatus);
}

void VPNDetailViewModel::setVPNConnect(platform::VPNStatus status)
{
    m_vpnStatus = status;
    const QString text = Localization::localized(QString::fromLatin1(titleKey()));
    if (m_vpnConnect == text)
        return;
    m_vpnConnect = text;
    emit vpnConnectChanged();
}

void VPNDetailViewModel::updateVPNStatus(platform::VPNStatus status)
{
    m_isStalled = false;
    if (m_isIKEv2Lost && status != platform::VPNStatus::Disconnected
            && status != platform::VPNStatus::Invalid) {
        m_isIKEv2Lost = false; // netd reports the tunnel again
        updateButtonStatus();
        emit controlsChanged();
    }
    setVPNConnect(status);
    vpnManager.vpnStatus = status;
    // The clock counts this service's tunnel only: a tunnel that came up for another service, or one not
    // yet recorded as this service's, leaves it standing beside the status it would contradict.
    if (status == platform::VPNStatus::Connected && ownTunnelUp())
        startTimer();
    else
        stopTimer();
}

void VPNDetailViewModel::onServiceReachability()
{
    const bool down = !vpnManager.isServiceReachable();
    if (m_isServiceDown == down)
        return;
    m_isServiceDown = down;
    if (down) {
        // Nothing is known of the tunnel without netd: the title says what holds (the block, or nothing).
        setVPNConnect(platform::VPNStatus::Disconnected);
        stopTimer();
    } else {
        // Back: an IKEv2 tunnel that netd's stop took down is not up, whatever the record says, until
        // netd reports it again; an OpenVPN one comes back on demand, its block held meanwhile.
        m_isIKEv2Lost = vpnManager.current && vpnManager.current->type == VPNType::ikev2
                && vpnManager.getStatus(VPNType::ikev2) != platform::VPNStatus::Connected;
    }
    // Back: the record of the tunnel decides again; its status follows as netd reports it.
    checkCurrentVPN();
    setVPNConnect(m_vpnStatus);
    updateButtonStatus();
    if (ownTunnelUp())
        setRadioDisabled(m_selectVPNType);
    else
        selectRadio(m_selectVPNType);
    emit controlsChanged();
    emit serviceNoticeChanged();
}

QString VPNDetailViewModel::serviceNotice() const
{
    if (!m_isServiceDown)
        return {};
    // An OpenVPN tunnel is on demand over all networks: netd keeps its block while it is stopped and
    // brings the tunnel back when it runs again.
    return Localization::localized(
            QString::fromLatin1(blockHolds() ? "VPN_Service_Stopped_Blocked" : "VPN_Service_Stopped"));
}

QCoro::Task<> VPNDetailViewModel::syncVPNStatus()
{
    setVPNConnect(vpnManager.vpnStatus);
    co_await refreshPage();
}

void VPNDetailViewModel::setServiceData(std::optional<ServiceModel> service)
{
    m_serviceData = std::move(service);
    emit serviceDataChanged();
}

QCoro::Task<> VPNDetailViewModel::requestDetail()
{
    const QPointer self(this);
    APIManager& api = apiManager;
    const std::uint64_t asked = ++m_recordAsked;
    auto request = api.requestVPNDetail(m_subID.toStdString());
    auto service = co_await request;
    // Answers can arrive out of order: one asked before the record last shown is stale, and would undo
    // what a later reload or an attempt's outcome has put there.
    if (!self || !service || asked <= m_recordShown)
        co_return;
    m_recordShown = asked;
    setServiceData(std::move(service));
}

QCoro::Task<> VPNDetailViewModel::refreshPage()
{
    const QPointer self(this);
    AppManager& app = manager;
    std::optional<NetworkError> networkError;
    bool failed = false;
    try {
        co_await requestDetail();
    } catch (const NetworkError& error) {
        networkError = error; // co_await is not allowed inside a handler
        failed = true;
    } catch (const std::exception& error) {
        logger.debug(std::string("[VPNDetail] ") + error.what());
        failed = true;
    }
    if (!self)
        co_return;

    if (!failed) {
        checkCurrentVPN();
        if (m_isCurrentVPN && vpnManager.current && vpnManager.current->type) {
            m_selectVPNType = *vpnManager.current->type;
            if (ownTunnelUp())
                setRadioDisabled(m_selectVPNType);
            else
                selectRadio(m_selectVPNType); // netd is gone: nothing is locked
        }
        updateButtonStatus();
        if (ownTunnelUp() && vpnManager.vpnStatus == platform::VPNStatus::Connected)
            startTimer();
        co_return;
    }

    if (networkError && networkError->kind() == NetworkError::Kind::unauthorized) {
        app.logout();
        co_return;
    }
    if (networkError) {
        // Built apart from the co_await: GCC 12 destroys temporaries inside a co_await expression twice.
        Retry retry = [self]() -> QCoro::Task<> {
            if (self)
                co_await self->requestDetail();
        };
        auto handled = handleErrorAsync(std::move(retry), networkError);
        co_await handled;
        if (!self)
            co_return;
    }
    // The connection fields follow the VPN manager's record, not the failed request: a tunnel that is
    // still up keeps showing as up.
    checkCurrentVPN();
    updateButtonStatus();
    if (ownTunnelUp())
        setRadioDisabled(m_selectVPNType);
    else
        selectRadio(m_selectVPNType);
    setStatus(APIStatus::idle);
}

// ---- Connected-time clock ---------------------------------------------------------------------------

void VPNDetailViewModel::setConnectDate(const QString& text)
{
    if (m_connectDate == text)
        return;
    m_connectDate = text;
    emit connectDateChanged();
}

void VPNDetailViewModel::startTimer()
{
    m_timerCancel.cancel();
    m_timerCancel = platform::CancellationSource();
    m_timerRunning = true;
    runTimer(++m_timerGeneration); // nobody awaits it; it throws nothing
}

void VPNDetailViewModel::stopTimer()
{
    if (!m_timerRunning)
        return;
    m_timerRunning = false;
    ++m_timerGeneration;
    m_timerCancel.cancel();
    setConnectDate(QString());
}

QCoro::Task<> VPNDetailViewModel::runTimer(std::uint64_t generation)
{
    const QPointer self(this);
    const auto date = vpnManager.connectedDate();
    if (!date)
        co_return; // nothing is up: the text stays as it is
    platform::Clock& clock = this->clock;
    const platform::CancellationToken cancel = m_timerCancel.token();
    while (self && generation == m_timerGeneration) {
        // A connected date ahead of this machine's clock counts from zero, never below it.
        const QDateTime now = std::max(m_wallClock(), *date);
        setConnectDate(DateFormatting::convertTime(*date, /*padded*/ true, now));
        try {
            auto tick = clock.sleepFor(kTick, cancel);
            co_await tick;
        } catch (const platform::CancelledError&) {
            co_return;
        }
    }
}

} // namespace ravix

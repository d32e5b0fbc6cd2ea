#pragma once

#include <QDateTime>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Design/labels/LabelData.h"
#include "RAVIX/core/Services/ConnectControls.h"
#include "RAVIX/core/Common/ViewModel.h"
#include "api_client/ServiceModel.h"
#include "platform/async/CancellationToken.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "vpn_control/ConnectVPN.h"
#include "vpn_control/VPNServiceType.h"
#include "vpn_control/VPNType.h"

namespace ravix {

// Screen model of the service detail of one service (`subID`): its record from the backend, the protocol
// radio buttons, the button status of the connect controls, the status title and the connected-time
// clock; connect and disconnect for both tunnel kinds, the switch from another service's tunnel, and the
// payment links. Everything runs on the main thread; operations that wait keep going when the screen
// goes away and then touch only the process-wide objects.
class VPNDetailViewModel : public ravix::ViewModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString subID READ subID WRITE setSubID NOTIFY subIDChanged REQUIRED FINAL)
    Q_PROPERTY(ravix::ImageLabelData dataRaioOpenVPN READ dataRaioOpenVPN NOTIFY radioChanged FINAL)
    Q_PROPERTY(ravix::ImageLabelData dataRadioIKEv2 READ dataRadioIKEv2 NOTIFY radioChanged FINAL)
    Q_PROPERTY(bool isOpenVPNSelected READ isOpenVPNSelected NOTIFY radioChanged FINAL)
    Q_PROPERTY(QString connectedSubID READ connectedSubIDText NOTIFY connectionChanged FINAL) // "" for none
    Q_PROPERTY(bool isConnectedVPN READ isConnectedVPN NOTIFY connectionChanged FINAL)
    Q_PROPERTY(bool isCurrentVPN READ isCurrentVPN NOTIFY connectionChanged FINAL)
    Q_PROPERTY(bool isDisableButton READ isDisableButton NOTIFY isDisableButtonChanged FINAL)
    Q_PROPERTY(QString connectDate READ connectDate NOTIFY connectDateChanged FINAL)
    Q_PROPERTY(bool hasServiceData READ hasServiceData NOTIFY serviceDataChanged FINAL)
    Q_PROPERTY(QString vpnConnect READ vpnConnect NOTIFY vpnConnectChanged FINAL)
    Q_PROPERTY(ravix::VPNDetailViewModel::ButtonStatus buttonStatus READ buttonStatus NOTIFY
                    buttonStatusChanged FINAL)
    // What the card and the controls draw, made from the fields above. A card row: {key, label, value,
    // link: "" | "ipChange" | "payment"}.
    Q_PROPERTY(QVariantList cardRows READ cardRows NOTIFY cardChanged FINAL)
    Q_PROPERTY(bool isRadioRowVisible READ isRadioRowVisible NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool isRadioEnabled READ isRadioEnabled NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool isConnectEnabled READ isConnectEnabled NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool isDisconnectEnabled READ isDisconnectEnabled NOTIFY controlsChanged FINAL)
    // While ravix-netd is gone: what that means for the member and what to do; "" otherwise.
    Q_PROPERTY(QString serviceNotice READ serviceNotice NOTIFY serviceNoticeChanged FINAL)

public:
    enum class ButtonStatus { serviceApply, connect, disconnect, onlyDisconnect };
    Q_ENUM(ButtonStatus)

    using Clock = std::function<QDateTime()>;

    static constexpr std::chrono::milliseconds kActivationWait{500}; // after the activation request
    static constexpr std::chrono::milliseconds kSwitchActivationWait{1000};
    static constexpr std::chrono::milliseconds kCompleteWait{500};      // before a finished attempt's refresh
    static constexpr std::chrono::milliseconds kTerminatedWait{2000};   // before the terminated request
    static constexpr std::chrono::milliseconds kDisconnectEndWait{200}; // before the list reloads
    static constexpr std::chrono::milliseconds kTick{1000};             // of the connected-time clock

    explicit VPNDetailViewModel(QObject* parent = nullptr);
    // `deviceIdentifier`: what the connection attempts send as this device (default: the primary
    // Ethernet address).
    VPNDetailViewModel(AppServices& services, QString subID,
            ConnectVPN::DeviceIdentifierSource deviceIdentifier = {}, QObject* parent = nullptr);
    ~VPNDetailViewModel() override;

    // What the screen does.
    Q_INVOKABLE void appear();    // syncVPNStatus()
    Q_INVOKABLE void refresh();   // refreshPage()
    Q_INVOKABLE void disappear(); // the clock stops ticking; its text stays
    Q_INVOKABLE void selectOpenVPN() { selectRadio(VPNType::openVPN); }
    Q_INVOKABLE void selectIKEv2() { selectRadio(VPNType::ikev2); }
    Q_INVOKABLE void connectButton(); // connectAction() with this screen's service
    // Alt with the stored connect key: the same as the button, but only while the button is live and no
    // connect of this screen is under way or covered by a popup.
    Q_INVOKABLE void connectShortcut();
    // `guarded`: only while this service's tunnel is up. Unguarded: unless another service's tunnel is up.
    Q_INVOKABLE void disconnectButton(bool guarded);
    Q_INVOKABLE void applyService();    // the payment page of the service's type
    Q_INVOKABLE void openPaymentLink(); // the card's link: only for a record of a known type
    Q_INVOKABLE void openIPChange();

    // State and display.
    QCoro::Task<> refreshPage();   // never throws
    QCoro::Task<> syncVPNStatus(); // never throws
    QCoro::Task<> requestDetail(); // throws NetworkError
    void selectRadio(VPNType type);
    void setRadioDisabled(VPNType type);
    void checkCurrentVPN();
    void setConnected(bool connected);
    void updateButtonStatus();
    void updateVPNStatus(platform::VPNStatus status);
    void startTimer();
    void stopTimer();

    // Connect and disconnect.
    QCoro::Task<> connectAction(QString subID);
    QCoro::Task<> disconnectVPN(QString subID); // never throws
    void openPaymentPage(std::optional<VPNServiceType> type);
    // Switching from another service's tunnel, after the member confirmed.
    void clearPublicIP();
    QCoro::Task<> switchVPN(QString subID); // never throws

    // Where the clock reads the time (tests pin it).
    void setWallClock(Clock clock) { m_wallClock = std::move(clock); }

    QString subID() const { return m_subID; }
    void setSubID(const QString& subID); // once: the screen's service never changes
    VPNType selectVPNType() const { return m_selectVPNType; }
    ImageLabelData dataRaioOpenVPN() const { return m_dataRaioOpenVPN; }
    ImageLabelData dataRadioIKEv2() const { return m_dataRadioIKEv2; }
    bool isOpenVPNSelected() const { return m_selectVPNType == VPNType::openVPN; }
    const std::optional<QString>& connectedSubID() const { return m_connectedSubID; }
    QString connectedSubIDText() const { return m_connectedSubID.value_or(QString()); }
    bool isConnectedVPN() const { return m_isConnectedVPN; }
    bool isCurrentVPN() const { return m_isCurrentVPN; }
    bool isDisableButton() const { return m_isDisableButton; }
    QString connectDate() const { return m_connectDate; }
    bool isTimerRunning() const { return m_timerRunning; }
    const std::optional<ServiceModel>& serviceData() const { return m_serviceData; }
    bool hasServiceData() const { return m_serviceData.has_value(); }
    platform::VPNStatus vpnStatus() const { return m_vpnStatus; }
    QString vpnConnect() const { return m_vpnConnect; }
    ButtonStatus buttonStatus() const { return m_buttonStatus; }
    QVariantList cardRows() const;
    ConnectControls controls() const;
    bool isRadioRowVisible() const { return controls().isRadioRowVisible; }
    bool isRadioEnabled() const { return controls().isRadioEnabled; }
    bool isConnectEnabled() const { return controls().isConnectEnabled; }
    bool isDisconnectEnabled() const { return controls().isDisconnectEnabled; }
    ConnectVPN& connection() { return m_connect; }
    bool isServiceDown() const { return m_isServiceDown; }
    QString serviceNotice() const;

    // The status title's localisation key for a tunnel status.
    static const char* statusKey(platform::VPNStatus status);
    // The radio looks.
    static ImageLabelData radioSelected(VPNType type);
    static ImageLabelData radioEnabled(VPNType type);
    static ImageLabelData radioDisabled(VPNType type);

signals:
    void subIDChanged();
    void radioChanged();
    void connectionChanged();
    void isDisableButtonChanged();
    void connectDateChanged();
    void serviceDataChanged();
    void vpnConnectChanged();
    void buttonStatusChanged();
    void cardChanged();
    void controlsChanged();
    void serviceNoticeChanged();

private:
    // Connect and disconnect (VPNDetailViewModelConnect.cpp).
    // What a finished attempt or disconnect ("Complete_VPN") means for this screen, shown at the post,
    // before the popup that covered it closes: the status, the clock and the buttons change in one turn.
    // handleCompleteVPN() confirms it after its pause and the record's reload.
    void showOutcome(bool result, const std::optional<QString>& publicIP, bool forThisService);
    QCoro::Task<> handleCompleteVPN(bool result, std::optional<QString> publicIP, bool forThisService,
            std::uint64_t outcome);
    void startConnect(bool isOpenVPN, QString subID);
    QCoro::Task<> connectVPN(bool isOpenVPN, QString subID, ServiceModel service);
    QCoro::Task<> stopVPN(QString subID);
    void postCompleteVPN(bool result, const QString& publicIP);
    void answerDuplicateConnect(bool confirmed, QString subID);
    // Switching (VPNDetailViewModelSwitch.cpp).
    QCoro::Task<> reconnectVPN(QString subID, std::optional<std::string> tornDown);
    // These two touch only the process-wide objects: they run also after the screen went away.
    static QCoro::Task<> terminateAndDisconnect(AppServices& services, std::optional<std::string> tornDown);
    static QCoro::Task<> failConnect(AppServices& services);

    QCoro::Task<> runTimer(std::uint64_t generation);
    QCoro::Task<> refreshPageTask();
    QCoro::Task<> syncVPNStatusTask();
    void setIsDisableButton(bool value);
    void setConnectDate(const QString& text);
    void setConnectionFields(bool isConnected, std::optional<QString> connectedSubID, bool isCurrent);
    void setServiceData(std::optional<ServiceModel> service);
    void setVPNConnect(platform::VPNStatus status);
    void setRadios(ImageLabelData openVPN, ImageLabelData ikev2);
    // ravix-netd went away or came back: without it no tunnel of this screen counts as up, so the
    // buttons offer what can be done (Connect, which says the service is not running), never a
    // Disconnect that cannot reach it.
    void onServiceReachability();
    bool ownTunnelUp() const
    {
        return m_isConnectedVPN && m_isCurrentVPN && !m_isServiceDown && !m_isIKEv2Lost;
    }
    // An OpenVPN tunnel is recorded: it is on demand over all networks, so netd blocks the member's
    // traffic while it is not up, also while netd itself is stopped.
    bool blockHolds() const;
    // The status title's key: the tunnel's status, or what the window can say when it cannot vouch for
    // it (netd gone, a connect that stalled): blocked, or disconnected.
    const char* titleKey() const;

    QString m_subID;
    VPNType m_selectVPNType = VPNType::openVPN;
    ImageLabelData m_dataRaioOpenVPN;
    ImageLabelData m_dataRadioIKEv2;
    std::optional<QString> m_connectedSubID;
    bool m_isConnectedVPN = false;
    bool m_isCurrentVPN = false;
    bool m_isDisableButton = false;
    ConnectVPN m_connect;
    QString m_connectDate;
    std::optional<ServiceModel> m_serviceData;
    platform::VPNStatus m_vpnStatus = platform::VPNStatus::Disconnected;
    QString m_vpnConnect;
    ButtonStatus m_buttonStatus = ButtonStatus::disconnect;
    bool m_isServiceDown = false;
    bool m_isStalled = false;   // "VPN_Status_Stalled" came, and no status since
    bool m_isIKEv2Lost = false; // netd's stop took the recorded IKEv2 tunnel down; until its next status

    // The clock: each start takes a new generation, and a tick writes only while its generation is the
    // current one, so no tick of a stopped clock ever writes.
    bool m_timerRunning = false;
    std::uint64_t m_timerGeneration = 0;
    platform::CancellationSource m_timerCancel;
    Clock m_wallClock;

    std::uint64_t m_outcome = 0;             // counts the "Complete_VPN" shown; the latest one stands
    std::uint64_t m_recordAsked = 0;         // counts the record's reloads asked for
    std::uint64_t m_recordShown = 0;         // the latest of them whose answer (or anything newer) shows
    bool m_isPreparingConnect = false;       // between a connect command and the attempt's start
    platform::CancellationSource m_lifetime; // cancelled when the screen model goes away
};

} // namespace ravix

#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/API.h"
#include "api_client/ConnectModel.h"
#include "api_client/ServiceModel.h"
#include "platform/async/CancellationToken.h"
#include "platform/log/Log.h"
#include "tunnel_provider/OpenVPNMessageResponse.h"
#include "vpn_control/ConnectVPN.h"
#include "vpn_control/ConnectVPNErrorHandling.h"
#include "vpn_control/ConnectVPNStatus.h"
#include "vpn_control/VPNStartStep.h"
#include "vpn_control/VPNType.h"

namespace ravix {

// What the OpenVPN poll does with one answer of the provider to "status".
enum class ConnectVPNPollVerdict {
    fail,           // the connect step gives up: false
    refused,        // the provider refused the profile: the attempt fails after this pass's reset
    engineFailed,   // the engine ended for good, after its own tries: the same, as after the last reset
    serverBusy,     // the VPN server stayed busy through its pauses: the same, with the member told so
    checkConnected, // the provider's loop is done: connected when the profile says so, else poll on
    keepPolling,
};

// Judges one poll answer (nothing: the provider gave none).
ConnectVPNPollVerdict judgePollAnswer(const std::optional<OpenVPNMessageResponse>& answer);

// Tells attempts waiting for an earlier one that an attempt has ended.
class ConnectVPNSignals : public QObject
{
    Q_OBJECT

signals:
    void attemptEnded(quint64 id);
};

// The values of one attempt; the loop, its steps and the report tasks share them.
struct ConnectVPNAttempt
{
    std::uint64_t id = 0;
    VPNType type = VPNType::openVPN;
    std::string subID;
    ServiceModel service; // the attempt's own copy; the info step overwrites its publicIP
    std::optional<ConnectModel> connectInfo;
    std::optional<QByteArray> cryptionKey; // a secret
    platform::CancellationSource cancellation;
    int running = 0; // the loop and report tasks of this attempt that have not ended

    platform::CancellationToken token() const { return cancellation.token(); }
    bool isCancelled() const { return cancellation.isCancelled(); }
};

// The working part of ConnectVPN. Every coroutine holds a shared reference to it, so an attempt
// outlives the ConnectVPN that started it. Runs on the main thread only.
class ConnectVPNCore : public std::enable_shared_from_this<ConnectVPNCore>
{
public:
    using Milliseconds = std::chrono::milliseconds;
    using Attempt = std::shared_ptr<ConnectVPNAttempt>;

    static constexpr Milliseconds kPollInterval{1000};
    static constexpr int kMaxPolls = 30;
    static constexpr Milliseconds kPermissionPause{200};
    static constexpr std::int64_t kMaxConnectingCount = 4; // a provider loop reset this often has failed
    static constexpr std::int64_t kMaxReassartingCount = 3;

    ConnectVPNCore(VPNManager& vpnManager, APIManager& apiManager,
            ConnectVPN::DeviceIdentifierSource macAddress, platform::EventBus& bus, ConnectVPN& owner);

    void start(VPNType type, std::string subID, ServiceModel serviceData,
            std::optional<QByteArray> cryptionKey);
    void cancelTask();
    void detach() { m_owner = nullptr; }

    void postStatus(ConnectVPNStatus status, const QVariantMap& userInfo = {});
    void postStatusFailed(VPNStartFailState failur);
    void postStatusError(const std::exception_ptr& error);
    void postComplete(bool success, const QString& publicIP);
    void postListReset();
    void log(std::string_view text);

    const VPNStartStep& step() const { return m_step; }
    bool isRunning() const { return m_latest && m_latest->running > 0; }

private:
    QCoro::Task<> runAttempt(Attempt attempt, Attempt previous);
    QCoro::Task<> runSteps(Attempt attempt);
    QCoro::Task<bool> handleError(Attempt attempt, std::exception_ptr error); // true: the loop ends
    void errorDefer(const Attempt& attempt, std::exception_ptr error,
            std::optional<API::ErrorReportType> kind, std::optional<std::string> message);
    QCoro::Task<> reportError(Attempt attempt, std::optional<API::ErrorReportType> kind,
            std::optional<std::string> message, ServiceModel service, std::exception_ptr error);
    QCoro::Task<> errorDeferPermissionDenied(Attempt attempt, std::exception_ptr error);
    QCoro::Task<> cleanUpAfterCancel(Attempt attempt);
    void began(const Attempt& attempt);
    void ended(const Attempt& attempt);

    // The steps, one per state.
    QCoro::Task<> stepStart(Attempt attempt);
    QCoro::Task<> stepTerminate(Attempt attempt, std::string deviceID);
    QCoro::Task<> stepInfo(Attempt attempt);
    QCoro::Task<bool> stepLoad(Attempt attempt); // false: cancelled after the load, the loop ends
    QCoro::Task<> stepConnect(Attempt attempt);
    QCoro::Task<> pollOpenVPN(Attempt attempt);
    QCoro::Task<> connected(Attempt attempt);
    QCoro::Task<> stepReset(Attempt attempt);
    QCoro::Task<> stepFail(Attempt attempt);

    VPNManager& m_vpnManager;
    APIManager& m_apiManager;
    ConnectVPN::DeviceIdentifierSource m_macAddress;
    platform::EventBus& m_bus;
    ConnectVPN* m_owner; // emits attemptEnded(); null once the owner is gone
    platform::Logger m_logger{"VPNModule", "OpenVPN"};
    VPNStartStep m_step;
    Attempt m_latest;
    std::uint64_t m_nextId = 1;
    bool m_hasStarted = false;
    std::unique_ptr<ConnectVPNSignals> m_signals = std::make_unique<ConnectVPNSignals>();
};

} // namespace ravix

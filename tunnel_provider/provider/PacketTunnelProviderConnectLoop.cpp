#include "tunnel_provider/provider/PacketTunnelProvider.h"

#include <QHostAddress>
#include <QPointer>
#include <QUrl>

#include <exception>
#include <string>
#include <utility>

#include "api_client/NetworkError.h"
#include "openvpn_adapter/OpenVPNAdapterError.h"
#include "platform/log/StepTimes.h"
#include "platform/netext/wire/NetextLog.h"
#include "tunnel_provider/OpenVPNConnectError.h"
#include "tunnel_provider/OpenVPNConnectState.h"
#include "tunnel_provider/OpenVPNConnectStatus.h"

// The provider's connect loop (credentials and profile from the backend, one state at a time) and its
// bridge to the engine adapter (one connect attempt). The lifecycle is in PacketTunnelProvider.cpp.

namespace ravix {
namespace {

constexpr char kDynamicServiceType[] = "dynamic";
constexpr char kServiceInUse[] = "N";
constexpr char kVpnName[] = "ovpn";
constexpr char kProviderErrorDomain[] = "OpenVPNAdapterErrorDomain";

} // namespace

// ---- Connect loop -----------------------------------------------------------------------------

void PacketTunnelProvider::configureAPIManager()
{
    const std::string baseURL = m_config ? m_config->baseURL : std::string();
    const OSPlatform os = m_config ? m_config->os : OSPlatform::iOS;
    const bool debug = m_config ? m_config->isDebugMode : false;
    // The token stays where it is: the client reads it from the store it is given. Handing it over as
    // well would seal it back into the file unchanged, over a token the application may have written
    // since it was read.
    m_apiManager.configure(baseURL, std::nullopt, std::nullopt, m_backendAccess, os, debug, m_keychain);
}

QCoro::Task<> PacketTunnelProvider::pinBackendName(std::string baseURL)
{
    const QString host = QUrl(QString::fromStdString(baseURL)).host();
    if (host.isEmpty() || !QHostAddress(host).isNull()
            || host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        m_backendAccess->unpin();
        co_return;
    }
    // Any other resolver is asked by the system's lookup from this process, which the block lets out.
    // While the tunnel's own servers stand in resolv.conf (a reconnect), an address found before stays.
    std::vector<QHostAddress> servers = stubUpstreamServers(m_environment.resolverFiles);
    if (servers.empty())
        co_return;
    const QPointer self(this);
    const auto address = co_await lookUpAt(host, std::move(servers));
    if (!self)
        co_return;
    if (address) {
        m_backendAccess->pin(host, *address);
        debugLog("backend " + host.toStdString() + " at " + address->toString().toStdString()
                + " (the local resolver's upstream)");
    } else {
        debugLog("backend " + host.toStdString() + " unknown to the local resolver's upstream");
    }
}

void PacketTunnelProvider::cancelConnectTask()
{
    debugLog("🛑 Cancel Task");
    if (m_task)
        m_task->cancel();
    m_task.reset();
}

void PacketTunnelProvider::fullStop()
{
    debugLog("🛑 완전 중지, 재시작 X 🛑");
    setStatus(OpenVPNMessageResponse::Stop{});
    m_keychain->setStatus(rawValue(OpenVPNConnectStatus::stop));
    m_platform.cancelTunnelWithError(std::nullopt);
}

std::optional<std::string> PacketTunnelProvider::takeDeviceID(
        std::optional<std::optional<std::string>>& early)
{
    if (early)
        return *std::exchange(early, std::nullopt);
    return m_environment.deviceIdentifier();
}

QCoro::Task<> PacketTunnelProvider::startConnectLoop()
{
    if (m_task || m_ended)
        co_return; // one loop at a time; a finished loop stays until cancelConnectTask
    auto config = m_config ? m_config : setProviderConfig(m_platform.protocolConfiguration());
    if (!config) {
        fullStop();
        endProcess();
        co_return;
    }
    // Stored before the loop runs: the loop starts at once and may clear it before its first wait.
    auto task = std::make_shared<platform::CancellationSource>();
    m_task = task;
    try {
        co_await runConnectLoop(std::move(*config), std::move(task));
    } catch (const std::exception&) {
        // The loop handles its own errors; anything else ends it like any other error.
    }
}

void PacketTunnelProvider::setStatus(std::optional<OpenVPNMessageResponse> status)
{
    m_status = std::move(status);
    emit statusChanged();
}

void PacketTunnelProvider::setConnectingStatus()
{
    setStatus(OpenVPNMessageResponse::Connecting{m_step.getCurrent(), m_step.countReset()});
}

struct PacketTunnelProvider::LoopError
{
    std::string description;
    bool unauthorized = false;
};

QCoro::Task<> PacketTunnelProvider::runConnectLoop(ProviderConfig config,
        std::shared_ptr<platform::CancellationSource> task)
{
    const QPointer self(this);
    const platform::CancellationToken token = task->token();
    task.reset(); // the provider's field owns the source; the loop only watches it
    std::optional<ServiceModel> service;
    m_step.resetForLoop();
    m_terminateDeviceID.reset();
    platform::StepTimes steps;

    while (true) {
        if (m_step.getCurrent() == OpenVPNConnectState::done) {
            setConnectingStatus();
            co_return;
        }
        if (token.isCancelled()) {
            cancelConnectTask();
            endProcess();
            co_return;
        }
        setConnectingStatus();

        std::optional<LoopError> failure;
        bool goOn = true;
        bool refused = false;
        try {
            const OpenVPNConnectState state = m_step.getCurrent();
            steps.restart();
            goOn = co_await runState(config, service, token);
            steps.mark("loop: " + std::string(rawValue(state)));
        } catch (const OpenVPNConnectError& error) {
            if (error.kind() == OpenVPNConnectError::Case::evaluationFailed)
                refused = true;
            else
                failure = LoopError{error.what(), false};
        } catch (const NetworkError& error) {
            failure = LoopError{error.what(), error.kind() == NetworkError::Kind::unauthorized};
        } catch (const std::exception& error) {
            failure = LoopError{error.what(), false};
        }
        if (!self || m_ended)
            co_return;
        if (refused) {
            co_await stopRefused(config.subID);
            co_return;
        }
        if (failure) {
            co_await handleLoopError(service, failure->description, failure->unauthorized);
            co_return;
        }
        if (!goOn)
            co_return;
    }
}

QCoro::Task<bool> PacketTunnelProvider::runState(const ProviderConfig& config,
        std::optional<ServiceModel>& service, platform::CancellationToken token)
{
    const QPointer self(this);
    const std::string subID = config.subID;
    switch (m_step.getCurrent()) {
    case OpenVPNConnectState::restart: {
        debugLog("🟣 restart");
        const auto deviceID = takeDeviceID(m_waitDeviceID); // read during the start wait
        if (!deviceID) {
            m_step.nextStep(false);
            co_return true;
        }
        auto request = m_apiManager.requestRestart(subID, *deviceID);
        const bool ok = co_await std::move(request);
        if (self)
            m_step.nextStep(ok);
        co_return true;
    }
    case OpenVPNConnectState::service: {
        debugLog("🟣 service");
        auto request = m_apiManager.requestVPNDetail(subID);
        // Read now, while the request is on its way, rather than after its answer.
        m_terminateDeviceID = m_environment.deviceIdentifier();
        auto detail = co_await std::move(request);
        if (!self)
            co_return false;
        if (!detail) {
            m_step.nextStep(false);
            co_return true;
        }
        service = detail;
        debugLog("🟣 public IP: " + detail->publicIP.value_or(""));
        m_isNeedTerminated = detail->serviceType == std::optional<std::string>(kDynamicServiceType);
        m_step.nextStep(detail->serviceEndedYn == std::optional<std::string>(kServiceInUse));
        co_return true;
    }
    case OpenVPNConnectState::terminate: {
        // After a reset no service request came before: the identifier is read here.
        const auto deviceID = takeDeviceID(m_terminateDeviceID);
        if (!deviceID) {
            m_step.nextStep(false);
            co_return true;
        }
        debugLog("🟣 terminate " + std::to_string(m_step.countReset()));
        debugLog("🟣 deviceID: " + *deviceID);
        auto request = m_apiManager.requestTerminateRequest(subID, *deviceID, APIVersion::v2);
        const auto body = co_await std::move(request);
        if (!self)
            co_return false;
        if (!body)
            throw OpenVPNConnectError(OpenVPNConnectError::Case::responseData);
        if (!body->status) {
            const auto code = body->data ? body->data->code.value_or("") : std::string();
            const auto message = body->data ? body->data->message.value_or("") : std::string();
            m_step.errorMessage(code + message);
        }
        m_step.nextStep(body->status);
        co_return true;
    }
    case OpenVPNConnectState::info: {
        debugLog("🟣 info");
        auto request = m_apiManager.requestConnectInfo(kVpnName, subID, std::nullopt, APIVersion::v2);
        const auto body = co_await std::move(request);
        if (!self)
            co_return false;
        if (!body)
            throw OpenVPNConnectError(OpenVPNConnectError::Case::responseData);
        if (!body->data)
            throw OpenVPNConnectError(OpenVPNConnectError::Case::notFoundConnectInfo);
        // The password is a secret: the log shows only whether there is one.
        debugLog("🟣 info: accessID " + body->data->accessID.value_or("") + " | accessPW "
                + platform::redacted(body->data->accessPassword.value_or("")));
        m_connectInfo = body->data;
        m_step.nextStep(body->status);
        co_return true;
    }
    case OpenVPNConnectState::reset: {
        debugLog("🟣 reset");
        if (m_isNeedTerminated) {
            auto request = m_apiManager.requestTerminated(subID, APIVersion::v2);
            co_await std::move(request);
            if (!self)
                co_return false;
            m_isNeedTerminated = false;
        }
        co_await m_clock.sleepFor(kResetPause, token); // a cancelled pause throws: the error handler ends it
        if (!self)
            co_return false;
        m_step.nextStep(true);
        co_return true;
    }
    case OpenVPNConnectState::connect: {
        debugLog("🟣 connect");
        if (!m_connectInfo)
            throw OpenVPNConnectError(OpenVPNConnectError::Case::notFoundConnectInfo);
        const ConnectModel info = *m_connectInfo;
        connectAdapter(info);
        co_return true;
    }
    case OpenVPNConnectState::fail: {
        debugLog("🟣 fail");
        qCWarning(platform::lcNetext)
                << "ravix-tunnel: the connection attempt failed after" << m_step.countConnect() << "tries and"
                << m_step.countReset() << "resets:" << QString::fromStdString(m_step.failurMessage());
        if (m_isNeedTerminated) {
            try {
                auto request = m_apiManager.requestTerminated(subID, APIVersion::v2);
                co_await std::move(request);
            } catch (const std::exception&) {
                // The backend learns of the end another time; the provider stops either way.
            }
            if (!self)
                co_return false;
            m_isNeedTerminated = false;
        }
        fullStop();
        cancelConnectTask();
        co_return false;
    }
    case OpenVPNConnectState::done:
        co_return true;
    }
    co_return true;
}

QCoro::Task<> PacketTunnelProvider::stopRefused(std::string subID)
{
    const QPointer self(this);
    debugLog("🛑 profile refused: 완전 중지, 재시작 X 🛑");
    if (m_isNeedTerminated) {
        try {
            auto request = m_apiManager.requestTerminated(subID, APIVersion::v2);
            co_await std::move(request);
        } catch (const std::exception&) {
            // The backend learns of the end another time; the provider stops either way.
        }
        if (!self || m_ended)
            co_return;
        m_isNeedTerminated = false;
    }
    // The backend hands out the same profile again: a start before the application has seen why would
    // only be refused once more.
    m_keychain->setStatus(rawValue(OpenVPNConnectStatus::stop));
    const OpenVPNConnectError error(OpenVPNConnectError::Case::evaluationFailed);
    setStatus(OpenVPNMessageResponse::Error{error});
    cancelConnectTask();
    cancelAfterStatus(platform::ProviderError{kProviderErrorDomain,
            static_cast<int>(OpenVPNAdapterError::Code::ProfileRefused),
            m_refusal.empty() ? std::string(error.what()) : m_refusal});
}

void PacketTunnelProvider::cancelAfterStatus(platform::ProviderError error)
{
    // The status is the application's only way to learn why: the tunnel goes once it was asked for,
    // or after a bound when nobody asks (a start on demand).
    m_endError = std::move(error);
    m_pendingEnd = std::make_unique<platform::DelayedCall>(m_clock);
    m_pendingEnd->start(kRefusedStatusWait, [this] { cancelPendingEnd(); });
}

void PacketTunnelProvider::cancelPendingEnd()
{
    if (!m_endError || m_ended)
        return;
    m_pendingEnd->cancel();
    m_platform.cancelTunnelWithError(std::exchange(m_endError, std::nullopt));
}

QCoro::Task<> PacketTunnelProvider::handleLoopError(std::optional<ServiceModel> service,
        std::string description, bool unauthorized)
{
    const QPointer self(this);
    // What the member sees is only a failed attempt: its reason goes to the log outside debug mode too.
    qCWarning(platform::lcNetext)
            << "ravix-tunnel: the connection attempt ended:" << QString::fromStdString(description)
            << (unauthorized ? "(the backend refused the member's token: is the token file in the member's "
                               "folder written?)"
                             : "");
    if (unauthorized) {
        fullStop();
        cancelConnectTask();
        co_return;
    }
    debugLog("🟣" + description + "🟣");
    if (service && service->subID && m_isNeedTerminated) {
        try {
            auto request = m_apiManager.requestTerminated(*service->subID, APIVersion::v2);
            co_await std::move(request);
        } catch (const std::exception&) {
            // Best effort: the provider ends either way.
        }
        if (!self || m_ended)
            co_return;
        m_isNeedTerminated = false;
    }
    m_step.stop();
    endProcess();
}

// ---- Adapter bridge ---------------------------------------------------------------------------

void PacketTunnelProvider::configureAdapter(const ConnectModel& connectInfo)
{
    if (!connectInfo.cert)
        throw OpenVPNConnectError(OpenVPNConnectError::Case::notFoundConnectInfo);
    if (!m_config)
        return;

    OpenVPNConfiguration configuration;
    configuration.fileContent = QByteArray::fromStdString(*connectInfo.cert);
    configuration.privateKeyPassword = QString::fromStdString(connectInfo.accessPassword.value_or(""));
    configuration.settings = {};
    configuration.connectionTimeout = static_cast<int>(m_config->secAutoConnect);
    configuration.autologinSessions = false;
    configuration.retryOnAuthFailed = false;
    configuration.disableClientCert = false;

    OpenVPNConfigurationEvaluation evaluation;
    try {
        evaluation = adapter().applyConfiguration(configuration);
    } catch (const std::exception& error) {
        debugLog("!!!!PacketTunnelProvider - startTunnel - evaluation is error");
        debugLog(error.what());
        throw;
    }
    debugLog("!!!!PacketTunnelProvider - startTunnel - evaluation is success");
    if (evaluation.autologin)
        return;

    OpenVPNCredentials credentials;
    credentials.username = QString::fromStdString(connectInfo.accessID.value_or(""));
    credentials.password = QString::fromStdString(connectInfo.accessPassword.value_or(""));
    credentials.cachePassword = false;
    credentials.replacePasswordWithSessionID = false;
    try {
        adapter().provideCredentials(credentials);
    } catch (const std::exception&) {
        debugLog("!!!!PacketTunnelProvider - startTunnel - provide error");
        throw;
    }
    debugLog("!!!!PacketTunnelProvider - startTunnel - provide try");
}

void PacketTunnelProvider::connectAdapter(const ConnectModel& connectInfo)
{
    debugLog("🔄 연결 시도");
    try {
        configureAdapter(connectInfo);
    } catch (const OpenVPNAdapterError& error) {
        // Outside debug mode too: otherwise the tunnel only stays "connecting" while this repeats.
        qCWarning(platform::lcNetext).noquote()
                << "ravix-tunnel: the engine cannot be configured:" << error.what();
        adapter().disconnect();
        if (error.code() == OpenVPNAdapterError::Code::ProfileRefused) {
            m_refusal = error.message().toStdString(); // what the tunnel's end says to ravix-netd
            throw OpenVPNConnectError(OpenVPNConnectError::Case::evaluationFailed);
        }
        m_step.nextStep(false);
        return;
    } catch (const std::exception& error) {
        qCWarning(platform::lcNetext).noquote()
                << "ravix-tunnel: the engine cannot be configured:" << error.what();
        adapter().disconnect();
        m_step.nextStep(false);
        return;
    }
    const QPointer self(this);
    m_reachabilityCallback = [self](int status) {
        if (self)
            self->reconnectAfterReachabilityChange(status);
    };
    trackReachability();
    adapter().connect(this);
    debugLog("🔄 연결 완료");
    m_step.nextStep(true);
}

void PacketTunnelProvider::trackReachability()
{
    try {
        m_vpnReachability->startTracking(m_reachabilityCallback);
    } catch (const std::exception& error) {
        // Without a tracker the tunnel still runs; it only misses the reconnect after network changes.
        debugLog(error.what());
    }
}

void PacketTunnelProvider::reconnectAfterReachabilityChange(int status)
{
    if (m_ended)
        return;
    adapter().reconnect(kReachabilityReconnectSeconds);
    debugLog("🔄 재연결 - " + std::to_string(status));
}

} // namespace ravix

#include "tunnel_provider/provider/PacketTunnelProvider.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSslCertificate>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "api_client/NetworkError.h"
#include "openvpn_adapter/OpenVPNAdapterError.h"
#include "platform/async/CancelledError.h"
#include "platform/log/StepTimes.h"
#include "platform/netext/wire/NetextLog.h"
#include "shared/BundleIdentifier.h"
#include "shared/DeviceIdentifier.h"
#include "tunnel_provider/provider/EngineTunnelAdapter.h"
#include "tunnel_provider/OpenVPNConnectError.h"
#include "tunnel_provider/OpenVPNConnectState.h"
#include "tunnel_provider/OpenVPNConnectStatus.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/provider/ProviderNetworkSettings.h"

namespace ravix {
namespace {

constexpr char kGroupPrefix[] = "group.";
constexpr char kAuthFailedLine[] = "AUTH_FAILED";
constexpr char kProviderErrorDomain[] = "OpenVPNAdapterErrorDomain";

std::string text(const QString& value)
{
    return value.toStdString();
}

// The provider's group: "group." and the bundle identifier without its last component.
std::string appGroupIdentifier(const std::string& bundleIdentifier)
{
    const auto dot = bundleIdentifier.rfind('.');
    return kGroupPrefix + (dot == std::string::npos ? std::string() : bundleIdentifier.substr(0, dot));
}

// The status answer of a fatal adapter error: the application shows the refused-profile popup for
// evaluationFailed, the busy-server one for serverBusy and the failed connection for moduleError.
OpenVPNConnectError answerFor(OpenVPNAdapterError::Code code, std::string message)
{
    switch (code) {
    case OpenVPNAdapterError::Code::ProfileRefused:
        return OpenVPNConnectError(OpenVPNConnectError::Case::evaluationFailed);
    case OpenVPNAdapterError::Code::ServerBusy:
        return OpenVPNConnectError(OpenVPNConnectError::Case::serverBusy);
    default:
        return OpenVPNConnectError::moduleError(std::move(message));
    }
}

std::string describe(const QVariantMap& info)
{
    std::string result = "{";
    for (auto it = info.begin(); it != info.end(); ++it) {
        if (it != info.begin())
            result += ", ";
        result += text(it.key()) + " = " + text(it.value().toString());
    }
    return result + "}";
}

// Awaits the start wait; a cancelled wait ends at once, without an error.
QCoro::Task<> endOfWait(QCoro::Task<>& wait)
{
    try {
        co_await wait;
    } catch (const platform::CancelledError&) {
    }
}

} // namespace

// The platform calls of a provider that ravix-netd runs: the protected calls of the host base.
class PacketTunnelProvider::HostPlatform final : public TunnelPlatform
{
public:
    explicit HostPlatform(PacketTunnelProvider& provider)
        : m_provider(provider)
    {
    }

    std::optional<platform::TunnelProviderProtocol> protocolConfiguration() const override
    {
        return m_provider.platform::PacketTunnelProvider::protocolConfiguration();
    }
    std::optional<std::chrono::steady_clock::time_point> startAskedAt() const override
    {
        return m_provider.platform::PacketTunnelProvider::startAskedAt();
    }
    void setTunnelNetworkSettings(std::optional<platform::TunnelNetworkSettings> settings,
            SettingsCompletion completion) override
    {
        m_provider.platform::PacketTunnelProvider::setTunnelNetworkSettings(std::move(settings),
                std::move(completion));
    }
    void cancelTunnelWithError(std::optional<platform::ProviderError> error) override
    {
        m_provider.platform::PacketTunnelProvider::cancelTunnelWithError(std::move(error));
    }
    void setReasserting(bool reasserting) override
    {
        m_provider.platform::PacketTunnelProvider::setReasserting(reasserting);
    }
    bool reasserting() const override { return m_provider.platform::PacketTunnelProvider::reasserting(); }
    void exitProcess(int status) override
    {
        // The event loop ends at once; main() then tears the engine down (its openvpn with it).
        QCoreApplication::exit(status);
    }

private:
    PacketTunnelProvider& m_provider;
};

PacketTunnelProvider::PacketTunnelProvider(PacketTunnelProviderEnvironment environment, QObject* parent)
    : platform::PacketTunnelProvider(parent)
    , m_environment(std::move(environment))
    , m_hostPlatform(m_environment.platform ? nullptr : std::make_unique<HostPlatform>(*this))
    , m_platform(m_environment.platform ? *m_environment.platform : *m_hostPlatform)
    , m_apiManager(m_environment.apiManager ? *m_environment.apiManager : APIManager::shared())
    , m_backendAccess(PinnedNameNetworkAccess::shared())
    , m_clock(m_environment.clock ? *m_environment.clock : platform::Clock::system())
    , m_vpnReachability(std::move(m_environment.reachability))
    , m_keychain(std::make_shared<KeychainStorage>(m_environment.storeLocation))
{
    if (!m_environment.makeAdapter)
        m_environment.makeAdapter = [] { return std::make_unique<EngineTunnelAdapter>(); };
    if (!m_vpnReachability)
        m_vpnReachability = std::make_unique<EngineTunnelReachability>(OpenVPNAdapterOptions{}.tunnelDevice);
    if (!m_environment.deviceIdentifier)
        m_environment.deviceIdentifier = [] { return macAddress(); };
}

PacketTunnelProvider::~PacketTunnelProvider()
{
    // Released: the stop of the platform's app-update reason, without ending the process from a
    // destructor; the owner of the process ends it.
    m_ended = true;
    if (m_vpnReachability && m_vpnReachability->isTracking())
        m_vpnReachability->stopTracking();
    if (m_vpnAdapter) {
        m_vpnAdapter->setDelegate(nullptr);
        m_vpnAdapter->disconnect();
    }
}

void PacketTunnelProvider::debugLog(std::string_view text) const
{
    if (m_config && m_config->isDebugMode)
        m_logger.error("[Log] %{public}s", text);
}

void PacketTunnelProvider::endProcess()
{
    if (std::exchange(m_ended, true))
        return;
    m_platform.exitProcess(0);
}

TunnelAdapter& PacketTunnelProvider::adapter()
{
    if (!m_vpnAdapter) {
        m_vpnAdapter = m_environment.makeAdapter();
        m_vpnAdapter->setDelegate(this);
    }
    return *m_vpnAdapter;
}

std::optional<ProviderConfig> PacketTunnelProvider::setProviderConfig(
        const std::optional<platform::TunnelProviderProtocol>& protocol) const
{
    if (!protocol)
        return std::nullopt;
    const json::Json* dictionary =
            protocol->providerConfiguration.is_null() ? nullptr : &protocol->providerConfiguration;
    std::optional<std::string> serverAddress;
    if (!protocol->serverAddress.empty())
        serverAddress = protocol->serverAddress;
    return readProviderConfig(dictionary, serverAddress, [this](std::string_view line) { debugLog(line); });
}

void PacketTunnelProvider::trustCertificates()
{
    if (m_environment.trustedCertificates.isEmpty())
        return;
    const auto certificates =
            QSslCertificate::fromData(std::exchange(m_environment.trustedCertificates, {}), QSsl::Pem);
    if (!certificates.isEmpty())
        m_apiManager.setTrustedCertificates(certificates);
}

void PacketTunnelProvider::setupKeychain(const ProviderConfig& config)
{
    const std::string bundle = m_environment.bundleIdentifier.value_or(mainBundleIdentifier());
    m_keychain->initialize(config.appName, appGroupIdentifier(bundle), config.cryptionKey,
            config.isDebugMode);
}

// ---- Lifecycle --------------------------------------------------------------------------------

void PacketTunnelProvider::startTunnel(const platform::Json&, StartCompletion completion)
{
    runStart(std::move(completion)); // catches everything itself; nobody awaits it
}

QCoro::Task<> PacketTunnelProvider::runStart(StartCompletion completion)
{
    const QPointer self(this);
    platform::StepTimes steps;
    setStatus(std::nullopt);
    auto config = setProviderConfig(m_platform.protocolConfiguration());
    if (!config) {
        // The member sees only that the attempt failed: the reason goes to the log outside debug mode too.
        qCWarning(platform::lcNetext)
                << "ravix-tunnel: start refused: the profile has no provider configuration";
        m_platform.cancelTunnelWithError(std::nullopt);
        completion(std::nullopt);
        co_return;
    }
    m_config = config;
    steps.mark("provider: configuration read");
    setupKeychain(*config);
    configureAPIManager();
    steps.mark("provider: keychain and API set up");

    const auto previous = m_keychain->getStatus();
    debugLog("OpenVPN Prev Connect Loop Status: " + previous.value_or(""));
    if (previous && openVPNConnectStatus(*previous) == OpenVPNConnectStatus::stop) {
        qCWarning(platform::lcNetext)
                << "ravix-tunnel: start refused: the status file says \"stop\" (the last attempt stopped for "
                   "good and the application has not cleared it)";
        m_platform.cancelTunnelWithError(std::nullopt);
        completion(std::nullopt);
        co_return;
    }
    m_keychain->setStatus(rawValue(OpenVPNConnectStatus::idle));
    m_platform.setReasserting(true);
    setStatus(OpenVPNMessageResponse::Idle{});
    steps.mark("provider: status read and written");

    // The fixed wait counts from when the platform began the start (this process's launch is part of
    // it) and runs on from here: the backend's name lookup and the version request (its TLS set-up and
    // handshake included) go on during it, and the loop starts once both are over.
    platform::CancellationSource waitCancel;
    const auto waitDeadline = startWaitDeadline();
    QCoro::Task<> wait = m_clock.sleepUntil(waitDeadline, waitCancel.token());
    trustCertificates();
    // The engine adapter's own set-up (its engine's system-call filter) is done meanwhile too, and the
    // engine is started: it waits for its profile, which the loop's info request brings.
    adapter().prestartEngine();
    std::optional<platform::ProviderError> versionError;
    co_await pinBackendName(config->baseURL);
    if (self && !m_ended) {
        try {
            auto request = m_apiManager.requestAppVersion();
            co_await std::move(request);
        } catch (const NetworkError& error) {
            versionError =
                    platform::ProviderError{"NetworkError", static_cast<int>(error.kind()), error.what()};
        } catch (const std::exception& error) {
            versionError = platform::ProviderError{"NetworkError", -1, error.what()};
        }
    }
    const bool goOn = self && !m_ended && !versionError;
    if (goOn)
        m_waitDeviceID = m_environment.deviceIdentifier(); // spares the loop's first request the read
    if (self && !m_ended && versionError) {
        qCWarning(platform::lcNetext) << "ravix-tunnel: the backend's version request failed:"
                                      << QString::fromStdString(versionError->message);
        completion(versionError);
    }
    if (!goOn)
        waitCancel.cancel(); // nothing waits for it any more
    co_await endOfWait(wait);
    if (!goOn || !self || m_ended)
        co_return;
    platform::StepTimes::note("provider: start wait's end after its deadline", m_clock.now() - waitDeadline);
    steps.mark("provider: start wait over");

    co_await startConnectLoop();
    if (!self || m_ended)
        co_return;
    m_waitDeviceID.reset(); // a loop that did not start has not used it; a later one reads its own
    // The loop ends once the engine was told to connect, before the tunnel carries anything. The start
    // completes with the engine's first CONNECTED: until then the platform shows the tunnel connecting,
    // as it is, and not reasserting, which would say that a tunnel that was up is being reconnected. A
    // tunnel that ends with an error before that (a refused profile) has never come up at all.
    if (!m_engineConnected && (m_step.getCurrent() == OpenVPNConnectState::done || m_endError)) {
        m_startHandler = std::move(completion);
        co_return;
    }
    if (m_engineConnected)
        m_platform.setReasserting(false);
    completion(std::nullopt);
}

platform::Clock::TimePoint PacketTunnelProvider::startWaitDeadline() const
{
    const auto now = m_clock.now();
    const auto askedAt = m_platform.startAskedAt();
    if (!askedAt)
        return now + kStartWait;
    // A time ahead of now counts as now: the wait is never longer than its whole.
    return std::clamp(*askedAt + kStartWait, now, now + kStartWait);
}

void PacketTunnelProvider::stopTunnel(int reason, StopCompletion completion)
{
    if (m_ended)
        return;
    debugLog("🛑 stopTunnel = " + std::to_string(reason));
    setStatus(OpenVPNMessageResponse::Disconnected{});
    m_stopHandler = std::move(completion);
    if (m_vpnReachability->isTracking())
        m_vpnReachability->stopTracking();
    adapter().disconnect();
    m_platform.setTunnelNetworkSettings(std::nullopt, {});
    endProcess(); // the completion is never called: the process end completes the stop
}

void PacketTunnelProvider::sleep(StopCompletion completion)
{
    debugLog("sleep");
    if (completion)
        completion();
}

void PacketTunnelProvider::wake()
{
    if (m_ended)
        return;
    debugLog("wake");
    const auto status = m_keychain->getStatus();
    debugLog("OpenVPN Connect Loop Status: " + status.value_or(""));
    if (status && openVPNConnectStatus(*status) == OpenVPNConnectStatus::stop)
        m_platform.cancelTunnelWithError(std::nullopt);
}

void PacketTunnelProvider::handleAppMessage(const QByteArray& message,
        platform::AppMessageCompletion completion)
{
    if (m_ended)
        return;
    OpenVPNMessageRequest request;
    try {
        request = decodeOpenVPNMessageRequest(message);
    } catch (const std::exception&) {
        debugLog("handleAppMessage parsing error");
        return; // no answer
    }
    debugLog("handleAppMessage: " + std::string(rawValue(request)));

    std::optional<OpenVPNMessageResponse> answer;
    switch (request) {
    case OpenVPNMessageRequest::status:
        answer = m_status;
        break;
    case OpenVPNMessageRequest::resume:
        adapter().resume();
        break;
    case OpenVPNMessageRequest::pause:
        adapter().pause(QString::fromLatin1(kPauseReason));
        break;
    case OpenVPNMessageRequest::connectInfo:
        if (m_connectInfo)
            answer = OpenVPNMessageResponse(OpenVPNMessageResponse::ConnectInfo{*m_connectInfo});
        break;
    case OpenVPNMessageRequest::kill:
        adapter().disconnect();
        endProcess();
        return;
    }
    if (!answer)
        return;
    try {
        completion(answer->encode());
    } catch (const std::exception&) {
        debugLog("handleAppMessage parsing error");
    }
    if (request == OpenVPNMessageRequest::status)
        cancelPendingEnd(); // the application knows why now, where the tunnel waited to say it
}

// ---- Adapter delegate -------------------------------------------------------------------------

void PacketTunnelProvider::configureTunnel(std::optional<OpenVPNNetworkSettings> settings,
        OpenVPNAdapterDelegate::SettingsCompletion completion)
{
    if (m_ended)
        return;
    debugLog("!!!!Set - " + (settings ? settings->description() : std::string("(null)")));
    std::optional<platform::TunnelNetworkSettings> tunnelSettings;
    if (settings) {
        try {
            tunnelSettings = toTunnelNetworkSettings(*settings);
        } catch (const std::exception& error) {
            if (completion)
                completion(QString::fromStdString(error.what()));
            return;
        }
        routeAllThroughTunnel(*tunnelSettings);
    }
    // Putting the settings in place changes routes outside the tunnel too (the way to the server):
    // that is no network change to reconnect for, so the tracker looks away until they are in place.
    const bool tracking = m_vpnReachability->isTracking();
    if (tracking)
        m_vpnReachability->stopTracking();
    const QPointer self(this);
    m_platform.setTunnelNetworkSettings(std::move(tunnelSettings),
            [self, tracking, completion](std::optional<platform::ProviderError> error) {
                // The engine waits for the answer; the tracker's new socket and dump can come after it.
                if (completion)
                    completion(error ? std::optional(QString::fromStdString(error->message)) : std::nullopt);
                if (self && tracking && !self->m_ended && !self->m_vpnReachability->isTracking())
                    self->trackReachability();
            });
}

void PacketTunnelProvider::handleEvent(OpenVPNAdapterEvent event, const QString& message)
{
    if (m_ended)
        return;
    const int number = static_cast<int>(event);
    m_event = number;
    debugLog("---------------------- handleEvent: " + text(message) + " ---------------------- ");
    switch (event) {
    case OpenVPNAdapterEvent::Disconnected:
        m_engineConnected = false;
        m_reconnectCount = 0;
        if (m_stopHandler) {
            if (m_vpnReachability->isTracking())
                m_vpnReachability->stopTracking();
            auto handler = std::exchange(m_stopHandler, {});
            handler();
            debugLog("---------------------- disconnected---------------------- ");
        }
        break;
    case OpenVPNAdapterEvent::Connected:
        m_engineConnected = true;
        m_everConnected = true;
        m_reconnectCount = 0;
        m_serverPause = false;
        if (m_platform.reasserting())
            m_platform.setReasserting(false);
        // The tunnel is up again: a reconnect count the application reads would give a working tunnel up.
        if (m_status && m_status->kind() == OpenVPNMessageResponse::Case::reassarting)
            setStatus(OpenVPNMessageResponse::Connecting{OpenVPNConnectState::done, m_step.countReset()});
        cancelConnectTask();
        if (auto start = std::exchange(m_startHandler, {}))
            start(std::nullopt);
        break;
    case OpenVPNAdapterEvent::Reconnecting:
        debugLog("---------------------- reconnecting " + std::to_string(m_reconnectCount)
                + " ---------------------- ");
        m_engineConnected = false;
        if (m_status && m_status->kind() == OpenVPNMessageResponse::Case::error)
            break; // the engine's restart after its fatal error: the error is what the application must read
        if (std::exchange(m_serverPause, false)) {
            // The server asked to be asked again after its pause: that is no failed try of the tunnel.
            m_platform.setReasserting(true);
            break;
        }
        m_platform.setReasserting(true);
        ++m_reconnectCount;
        setStatus(OpenVPNMessageResponse::Reassarting{m_reconnectCount});
        break;
    default:
        debugLog(
                "---------------------- HandleEvent: " + std::to_string(number) + " ---------------------- ");
        break;
    }
}

void PacketTunnelProvider::handleError(const OpenVPNAdapterError& error)
{
    if (m_ended)
        return;
    debugLog("🛑" + std::string(error.what()));
    const QVariantMap info = error.userInfo();
    const QVariant fatal = info.value(QString::fromLatin1(OpenVPNAdapterError::fatalKey));
    if (!fatal.isValid() || fatal.typeId() != QMetaType::Bool || !fatal.toBool()) {
        if (error.code() == OpenVPNAdapterError::Code::ServerBusy)
            m_serverPause = true; // the engine's restart that follows waits for the server's pause
        return;
    }
    const QVariant entry = info.value(QString::fromLatin1(OpenVPNAdapterError::messageKey));
    const std::string message = entry.typeId() == QMetaType::QString ? text(entry.toString()) : std::string();
    setStatus(OpenVPNMessageResponse::Error{answerFor(error.code(), message)});
    // The backend hands out the same profile again: a start on demand would only be refused once more.
    if (error.code() == OpenVPNAdapterError::Code::ProfileRefused && m_keychain)
        m_keychain->setStatus(rawValue(OpenVPNConnectStatus::stop));
    debugLog("!!!!🛑" + describe(info));
    platform::ProviderError providerError{kProviderErrorDomain, static_cast<int>(error.code()), message};
    // Before the tunnel was ever up the application is polling for its status: it must read the error
    // there, or it would take the tunnel's end for a failed pass and repeat it.
    if (m_everConnected || m_pendingEnd)
        m_platform.cancelTunnelWithError(std::move(providerError));
    else
        cancelAfterStatus(std::move(providerError));
}

void PacketTunnelProvider::handleLogMessage(const QString& line)
{
    if (m_ended)
        return;
    const std::string value = text(line);
    debugLog(value);
    if (value == kAuthFailedLine)
        debugLog("🛑 계정정보 불일치");
}

// ---- Packet flow ------------------------------------------------------------------------------

void PacketTunnelProvider::readPackets(ReadCompletion completion)
{
    // openvpn reads the tunnel device itself; there is nothing to hand over.
    if (completion)
        completion({}, {});
}

bool PacketTunnelProvider::writePackets(const std::vector<QByteArray>&, const std::vector<int>&)
{
    // openvpn writes the tunnel device itself; the call is accepted and its packets are not ours.
    return true;
}

} // namespace ravix

/*
 * Takes a tunnel through its life: setup() looks for one that is still up, loadVPN() puts a new
 * back-end in its field and saves the profile, startVPN() runs the back-end found there, and
 * stopKind() takes it down and empties the field. disconnect() goes through stopKind() for each
 * kind, while resetAll() works on the back-ends itself. Reports from watched clients set
 * m_connectedReported, which cuts the waits in waitUnlessConnected() short. Operations that touch
 * the manager after a wait mostly hold a QPointer to it, since it can be destroyed meanwhile.
 */
#include "vpn_control/VPNManager.h"

#include <QMetaObject>
#include <QPointer>

#include <QCoro/QCoroSignal>

#include <exception>
#include <utility>

#include "platform/async/CancelledError.h"
#include "platform/netext/client/NetdClient.h"
#include "shared/BundleIdentifier.h"
#include "vpn_control/ConnectVPNErrorHandling.h"
#include "vpn_control/IKEv2Config.h"
#include "vpn_control/SystemExtension.h"
#include "vpn_control/VPNConnectError.h"

namespace ravix {

namespace {

constexpr char kAppGroupPrefix[] = "group.";

// Everything but Invalid and Disconnected counts, not just Connected, so restore() also records a
// tunnel that is not fully up yet.
bool isUp(platform::VPNStatus status)
{
    return status != platform::VPNStatus::Invalid && status != platform::VPNStatus::Disconnected;
}

} // namespace

VPNManager::VPNManager(Options options, QObject* parent)
    : QObject(parent)
    , m_factory(options.factory ? std::move(options.factory) : makeSystemVPNBackendFactory())
    , m_clock(options.clock ? *options.clock : platform::Clock::system())
    , m_bundleIdentifier(std::move(options.bundleIdentifier))
    , m_extensionClient(options.extensionClient)
    , m_keychain(std::move(options.keychainLocation))
{
    if (m_extensionClient)
        watchService(*m_extensionClient);
}

VPNManager::VPNManager(QObject* parent)
    : VPNManager(Options{}, parent)
{
}

// Defined here, where SystemExtension is complete: the header only declares it, and destroying the
// unique_ptr needs the full type.
VPNManager::~VPNManager() = default;

VPNManager& VPNManager::shared()
{
    static VPNManager* instance = new VPNManager(); // kept for the life of the process
    return *instance;
}

std::optional<std::string> VPNManager::bundleIdentifier() const
{
    if (m_bundleIdentifier)
        return m_bundleIdentifier();
    std::string identifier = mainBundleIdentifier();
    if (identifier.empty())
        return std::nullopt;
    return identifier;
}

void VPNManager::setup(bool autoConnect, OpenVPNConfig config, bool debugMode)
{
    // Stored first because restore() runs at once up to its first wait and builds its back-ends
    // from these fields.
    ikev2AutoConnect = autoConnect;
    openVPNCofig = std::move(config);
    isDebugMode = debugMode;
    restore(); // nobody awaits it; it catches everything itself
}

// Looks at OpenVPN first, then IKEv2, and only at a kind without a back-end, so one already loaded
// is left alone. A tunnel found up fills vpnStatus and current; if both kinds are up, the IKEv2
// one is written last and stays. The back-ends made here are kept even when nothing is up or the
// load failed.
QCoro::Task<> VPNManager::restore()
{
    const QPointer self(this);
    m_isRestoring = true;
    bool lookAtIKEv2 = true;

    if (!m_openVPN) {
        auto backend = m_factory->makeOpenVPN(openVPNCofig);
        m_openVPN = backend;
        bool loaded = true;
        try {
            co_await backend->initilize(std::nullopt, {});
        } catch (const std::exception& error) {
            loaded = false;
            m_logger.debug("[VPNModule] restore: " + std::string(error.what()));
        }
        if (!self)
            co_return;
        // A disconnect or reset may have released the back-end meanwhile: then there is nothing to look at.
        if (loaded && m_openVPN == backend) {
            const auto profiles = backend->managers();
            // No list at all ends the search without a look at IKEv2; an empty list, or a load
            // that failed above, still goes on to IKEv2.
            if (!profiles) {
                lookAtIKEv2 = false;
            } else {
                for (const auto& profile : *profiles) {
                    if (isUp(profile.status)) {
                        vpnStatus = profile.status;
                        current = CurrentVPN{VPNType::openVPN, profile.name, profile.connectedDate};
                        break;
                    }
                }
            }
        }
    }

    if (lookAtIKEv2 && !m_ikev2VPN) {
        auto backend = m_factory->makeIKEv2(std::nullopt, std::nullopt, ikev2AutoConnect, isDebugMode);
        m_ikev2VPN = backend;
        std::optional<platform::VPNStatus> status;
        try {
            status = co_await backend->getStatus(kPreferencesTimeout, {});
        } catch (const std::exception& error) {
            m_logger.debug("[VPNModule] restore: " + std::string(error.what()));
        }
        if (!self)
            co_return;
        if (status && isUp(*status) && m_ikev2VPN == backend) {
            vpnStatus = *status;
            current = CurrentVPN{VPNType::ikev2, backend->getProfileName(), backend->getConnectionTime()};
        }
    }

    m_isRestoring = false;
    emit restored();
}

QCoro::Task<> VPNManager::loadVPN(VPNType type, ConnectModel connectInfo, std::string subID,
        std::optional<QByteArray> cryptionKeyData, Token token)
{
    if (type == VPNType::ikev2)
        co_await loadIKEv2(std::move(connectInfo), std::move(subID), std::move(token));
    else
        co_await loadOpenVPN(std::move(connectInfo), std::move(subID), std::move(cryptionKeyData),
                std::move(token));
}

QCoro::Task<> VPNManager::loadIKEv2(ConnectModel connectInfo, std::string subID, Token token)
{
    // The parsed config serves only as a completeness test. An incomplete info still replaces the
    // back-end, with one made without profile data, before the throw. The factory gets copies
    // because saveProfile() needs connectInfo and subID afterwards.
    const bool complete = IKEv2Config::fromConnectInfo(connectInfo, subID).has_value();
    auto backend = m_factory->makeIKEv2(complete ? std::optional(connectInfo) : std::nullopt,
            complete ? std::optional(subID) : std::nullopt, ikev2AutoConnect, isDebugMode);
    m_ikev2VPN = backend;
    if (!complete)
        throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
    co_await backend->saveProfile(std::move(connectInfo), std::move(subID), std::move(token));
}

QCoro::Task<> VPNManager::loadOpenVPN(ConnectModel connectInfo, std::string subID,
        std::optional<QByteArray> key, Token token)
{
    if (!openVPNCofig)
        throw VPNConnectError(VPNConnectError::Case::notFoundConnectInfo);
    // A copy, so the connect info, key and name of this load do not end up in the stored settings,
    // from which later loads start again.
    OpenVPNConfig config = *openVPNCofig;
    config.connectInfo = std::move(connectInfo);
    if (key)
        config.cryptionKey = *key;
    // For org.example.app the group is group.org.example.app. Without an identifier the keychain
    // is not initialized here and the load goes on.
    if (const auto identifier = bundleIdentifier())
        m_keychain.initialize(config.appName, kAppGroupPrefix + *identifier, key, config.isDebugMode());
    config.vpnName = subID;

    auto backend = m_factory->makeOpenVPN(config);
    // Stored before the first wait so that a disconnect or reset during the load finds this
    // back-end and can take it down.
    m_openVPN = backend;
    co_await backend->initilize(subID, token);
    if (m_openVPN != backend) // released by a disconnect or reset while the profiles loaded
        throw VPNConnectError::notFoundService(VPNType::openVPN);
    co_await backend->configureProfile(std::move(config), std::move(token));
}

QCoro::Task<> VPNManager::startVPN(VPNType type, Token token)
{
    const QPointer self(this);
    // A record with the kind alone marks a start in progress: isConnectedVPN() is already true,
    // while name and date follow after the settle wait.
    current = CurrentVPN{type, std::nullopt, std::nullopt};
    m_connectedReported = false; // reports from before are of another tunnel
    // Removes the record only while it is still as bare as the one written above. If it has gained
    // a name or date meanwhile, or is of the other kind, it is not this start's to clear.
    const auto clearKindOnlyRecord = [this, type] {
        if (current && current->type == type && !current->subID && !current->startDate)
            current.reset();
    };

    try {
        if (type == VPNType::ikev2) {
            auto backend = m_ikev2VPN;
            if (!backend)
                throw VPNConnectError::notFoundService(type);
            co_await backend->start(token);
        } else {
            auto backend = m_openVPN;
            if (!backend)
                throw VPNConnectError::notFoundService(type);
            co_await backend->start(token);
        }
    } catch (...) {
        // Nothing came up: leave no record that claims a tunnel.
        if (self)
            clearKindOnlyRecord();
        throw;
    }
    if (!self)
        co_return;

    // Lasts 3000 ms at most, and does not sleep if the connected report came during start().
    // consume is false, so the report stays set and can cut the next wait short too.
    co_await waitUnlessConnected(kStartSettleWait, false, token);
    if (!self || !current)
        co_return; // removed meanwhile: record nothing more

    if (type == VPNType::ikev2) {
        const auto backend = m_ikev2VPN;
        current->subID = backend ? backend->getProfileName() : std::nullopt;
        if (current)
            current->startDate = backend ? backend->getConnectionTime() : std::nullopt;
    } else {
        const auto profile = m_openVPN ? m_openVPN->providerManager() : std::nullopt;
        current->subID = profile ? profile->name : std::nullopt;
        current->startDate = profile ? profile->connectedDate : std::nullopt;
    }
}

QCoro::Task<std::optional<OpenVPNMessageResponse>> VPNManager::sendProviderMessage(
        OpenVPNMessageRequest request)
{
    auto backend = m_openVPN;
    if (!current || current->type != VPNType::openVPN || !backend)
        co_return std::nullopt;
    co_return co_await backend->openVPNMessage(request);
}

std::optional<platform::VPNStatus> VPNManager::getStatus(VPNType type)
{
    if (type == VPNType::ikev2)
        return m_factory->ikev2Status();
    if (!m_openVPN)
        return std::nullopt;
    const auto profile = m_openVPN->providerManager();
    if (!profile)
        return std::nullopt;
    return profile->status;
}

// Each call also writes the fresh date into the record, so a kind whose back-end is gone loses its
// stored date. A record without a kind has no back-end to ask and returns the date it holds.
std::optional<QDateTime> VPNManager::connectedDate()
{
    if (!current)
        return std::nullopt;
    if (!current->type)
        return current->startDate;
    if (*current->type == VPNType::ikev2) {
        current->startDate = m_ikev2VPN ? m_ikev2VPN->getConnectionTime() : std::nullopt;
    } else {
        try {
            current->startDate = m_openVPN ? m_openVPN->getConncetionTime() : std::nullopt;
        } catch (const std::exception&) {
            current->startDate.reset(); // an unreadable date counts as none
        }
    }
    return current->startDate;
}

QCoro::Task<> VPNManager::disableConfigure(VPNType type, Token token)
{
    if (type == VPNType::ikev2) {
        if (auto backend = m_ikev2VPN)
            co_await backend->disableProfile(kPreferencesTimeout, false, std::move(token));
    } else {
        if (auto backend = m_openVPN)
            co_await backend->disableProfile(kPreferencesTimeout, false, std::move(token));
    }
}

QCoro::Task<> VPNManager::stopAndRemoveVPN(VPNType type, Token token)
{
    co_await stopKind(type, true, std::move(token));
}

QCoro::Task<> VPNManager::stopVPN(VPNType type, Token token)
{
    co_await stopKind(type, false, std::move(token));
}

// The record is cleared before anything else, so it is gone even if there is no back-end or the
// stop throws. An exception also skips the release at the end: the back-end stays in its field and
// the stop can be tried again.
QCoro::Task<> VPNManager::stopKind(VPNType type, bool remove, Token token)
{
    const QPointer self(this);
    current.reset();

    if (type == VPNType::ikev2) {
        auto backend = m_ikev2VPN;
        if (!backend)
            co_return;
        // On demand has to be off before the stop, or the system could bring the tunnel straight
        // up again. The pause is 200 ms with or without removal.
        if (ikev2AutoConnect) {
            co_await backend->disableProfile(kPreferencesTimeout, false, token);
            co_await m_clock.sleepFor(remove ? kIKEv2OnDemandOffWait : kStopOnDemandOffWait, token);
        }
        if (remove)
            co_await backend->stopAndRemove(token);
        else
            co_await backend->stop(token);
        if (self && m_ikev2VPN == backend)
            m_ikev2VPN.reset();
        co_return;
    }

    auto backend = m_openVPN;
    if (!backend)
        co_return;
    // Missing settings count as auto-connect. Here the pause is 1000 ms for a removal and 200 ms
    // for a plain stop.
    if (!openVPNCofig || openVPNCofig->isAutoConnect) {
        co_await backend->disableProfile(kPreferencesTimeout, false, token);
        co_await m_clock.sleepFor(remove ? kOpenVPNOnDemandOffWait : kStopOnDemandOffWait, token);
    }
    if (remove)
        co_await backend->stopAndRemove(token);
    else
        co_await backend->stop(token);
    if (!self)
        co_return;
    if (m_openVPN == backend) // a load may have made a newer back-end meanwhile
        m_openVPN.reset();
    m_keychain.deleteOpenVPNStatus();
}

QCoro::Task<> VPNManager::removeVPN(VPNType type, Token token)
{
    if (type == VPNType::ikev2) {
        if (auto backend = m_ikev2VPN)
            co_await backend->remove(kPreferencesTimeout, std::move(token));
    } else {
        if (auto backend = m_openVPN)
            co_await backend->remove(std::move(token));
    }
}

QCoro::Task<> VPNManager::waitDisconnected(VPNType type, Token token)
{
    if (type == VPNType::ikev2) {
        if (auto backend = m_ikev2VPN)
            co_await backend->waitDisconnected(std::move(token));
    } else {
        if (auto backend = m_openVPN)
            co_await backend->waitDisconnected(std::move(token));
    }
}

QCoro::Task<> VPNManager::disconnect()
{
    const QPointer self(this);
    if (isDisconnecting) {
        // Returning before the tunnels are down would let a new profile be saved while the running
        // disconnect still removes profiles: wait for it instead of starting a second one.
        co_await qCoro(this, &VPNManager::disconnected);
        co_return;
    }
    // Set before the first wait, so a second call arriving meanwhile takes the branch above.
    // runDisconnect() catches what stopping a kind throws, so control comes back here, and the
    // flag is already clear when the signal wakes the waiting callers.
    isDisconnecting = true;
    co_await runDisconnect();
    if (!self)
        co_return;
    isDisconnecting = false;
    emit disconnected();
}

// The empty token keeps a caller's cancellation out. A kind without a back-end still takes its
// pause, so with nothing loaded this lasts about 2 × 200 = 400 ms; a kind whose stop fails goes on
// without the pause.
QCoro::Task<> VPNManager::runDisconnect()
{
    const QPointer self(this);
    for (const VPNType type : allVPNTypes) {
        std::exception_ptr failure;
        try {
            co_await stopAndRemoveVPN(type, {});
            co_await m_clock.sleepFor(kDisconnectPause);
        } catch (...) {
            failure = std::current_exception(); // co_await is not allowed inside a handler
        }
        if (!self)
            co_return;
        if (failure) {
            const std::string text = describe(failure);
            platform::Log::print(text);
            m_logger.error("[VPNModule] disconnect " + std::string(rawValue(type)) + ": " + text);
            continue; // the failed kind keeps its back-end
        }
        if (type == VPNType::ikev2)
            m_ikev2VPN.reset();
        else
            m_openVPN.reset();
    }
}

// Unlike disconnect(), it makes a back-end where the field is empty, since profiles can exist that
// no back-end here stands for. If IKEv2 fails, OpenVPN is not touched. The record is cleared only
// after both removals. With auto-connect on for both kinds the waits add 200 + 200 = 400 ms.
QCoro::Task<> VPNManager::resetAll()
{
    const QPointer self(this);
    std::exception_ptr failure;
    try {
        if (!m_ikev2VPN)
            m_ikev2VPN = m_factory->makeIKEv2(std::nullopt, std::nullopt, ikev2AutoConnect, isDebugMode);
        auto ikev2 = m_ikev2VPN;
        if (ikev2AutoConnect) {
            co_await ikev2->disableProfile(kPreferencesTimeout, false, {});
            co_await m_clock.sleepFor(kResetOnDemandOffWait);
        }
        co_await ikev2->stopAndRemove({});
        if (!self)
            co_return;
        if (m_ikev2VPN == ikev2)
            m_ikev2VPN.reset();

        if (!m_openVPN)
            m_openVPN = m_factory->makeOpenVPN(openVPNCofig);
        // The reset keeps its own reference: a disconnect that releases the field meanwhile does not
        // leave it without a back-end.
        auto openVPN = m_openVPN;
        co_await openVPN->initilize(std::nullopt, {});
        if (!self)
            co_return;
        if (!openVPNCofig || openVPNCofig->isAutoConnect) {
            co_await openVPN->disableProfile(kPreferencesTimeout, false, {});
            co_await m_clock.sleepFor(kResetOnDemandOffWait);
        }
        co_await openVPN->stopAndRemove({});
        if (!self)
            co_return;
        m_keychain.deleteOpenVPNStatus();
        m_openVPN.reset();
        current.reset();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            m_logger.error("[VPNModule] reset: " + describe(failure));
        std::rethrow_exception(failure);
    }
}

// Made on first use, so the approval signal is connected exactly once. isLaunchSysex() and
// isServiceNotRunning() do not create it and answer false until an install or uninstall has.
SystemExtension& VPNManager::systemExtension()
{
    if (!m_systemExtension) {
        platform::NetdClient& client =
                m_extensionClient ? *m_extensionClient : platform::NetdClient::shared();
        m_systemExtension = std::make_unique<SystemExtension>(client, m_bundleIdentifier);
        connect(m_systemExtension.get(), &SystemExtension::approvalSettingsRequested, this,
                &VPNManager::approvalSettingsRequested);
    }
    return *m_systemExtension;
}

void VPNManager::installSystemExtension()
{
    systemExtension().installSystemExtension();
}

void VPNManager::uninstallSystemExtension()
{
    systemExtension().uninstallSystemExtension();
}

bool VPNManager::isLaunchSysex() const
{
    return m_systemExtension && m_systemExtension->isLaunchSysex();
}

bool VPNManager::isServiceNotRunning() const
{
    return m_systemExtension && m_systemExtension->isServiceNotRunning();
}

void VPNManager::watchService(platform::NetdClient& client)
{
    const auto set = [this](bool reachable) {
        if (std::exchange(m_isServiceReachable, reachable) != reachable)
            emit serviceReachabilityChanged();
    };
    connect(&client, &platform::NetdClient::connectionLost, this, [set] { set(false); });
    connect(&client, &platform::NetdClient::connectionRestored, this, [set] { set(true); });
    connect(&client, &platform::NetdClient::statusEvent, this,
            [this](const QString&, platform::VPNStatus status, const std::optional<QDateTime>&) {
                if (status != platform::VPNStatus::Connected)
                    return;
                // Set right away, while the signal waits a turn: a wait that begins in between
                // sees the flag and does not sleep.
                m_connectedReported = true;
                // On the next turn: the tunnel's own objects take the same report (its date) first.
                QMetaObject::invokeMethod(this, &VPNManager::tunnelConnected, Qt::QueuedConnection);
            });
}

// Sleeps on its own source, which either the caller's token or tunnelConnected can cancel. Both
// end the sleep with the same CancelledError, so it is swallowed and throwIfCancelled() then tells
// them apart. A report already present skips the sleep, but a cancelled token still throws.
// Without consume the flag stays set until startVPN() clears it or a consuming wait takes it.
QCoro::Task<> VPNManager::waitUnlessConnected(Milliseconds duration, bool consume, Token token)
{
    const QPointer self(this);
    if (!m_connectedReported) {
        platform::CancellationSource wake;
        const platform::CancellationRegistration forward =
                token.onCancel([wake]() mutable { wake.cancel(); });
        const QMetaObject::Connection woken =
                connect(this, &VPNManager::tunnelConnected, this, [wake]() mutable { wake.cancel(); });
        try {
            co_await m_clock.sleepFor(duration, wake.token());
        } catch (const platform::CancelledError&) {
            // woken by the report, or cancelled by the caller (thrown below)
        }
        // The connection's context is the manager, not this coroutine, so without this it would
        // outlive the wait and one more would pile up with each sleep.
        if (self)
            QObject::disconnect(woken);
    }
    token.throwIfCancelled();
    if (self && consume)
        m_connectedReported = false;
}

} // namespace ravix

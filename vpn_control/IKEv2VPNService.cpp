/*
 * Drives one IKEv2 profile held by a shared manager, with its password and certificate items kept
 * in a keychain. Saving installs the keychain items, obtains a password reference, loads the
 * stored profile, then writes the new settings over it and saves. Most other operations also begin
 * with waitForPreferences, which starts a detached load and polls a completion counter once per
 * step. Since operations can interleave at every co_await, the coroutines watch the service
 * through a QPointer where they go on to use its members after a wait.
 */
#include "vpn_control/IKEv2VPNService.h"

#include <utility>

#include <QPointer>

#include "platform/async/CancelledError.h"
#include "platform/log/Log.h"
#include "vpn_control/IKEv2Error.h"

namespace ravix {

using platform::CancellationToken;
using platform::VPNStatus;

namespace {

bool isDown(VPNStatus status)
{
    // Every other status, Connected included, counts as still up, so waitDisconnected keeps
    // polling through it.
    return status == VPNStatus::Invalid || status == VPNStatus::Disconnected;
}

platform::IKEv2Protocol makeProtocol(const IKEv2Config& config, QByteArray passwordReference)
{
    platform::IKEv2Protocol protocol;
    protocol.serverAddress = config.serverIP;
    protocol.remoteIdentifier = config.serverIP;
    protocol.disconnectOnSleep = false;
    protocol.deadPeerDetectionRate = platform::IKEv2DeadPeerDetectionRate::High;
    protocol.authenticationMethod = platform::IKEv2AuthenticationMethod::None;
    protocol.useExtendedAuthentication = true;
    protocol.username = config.accessID;
    // The protocol carries a keychain reference, not the password; the resolver set in the
    // constructor turns it into the password.
    protocol.passwordReference = std::move(passwordReference);
    // The certificate the server must present: the connection is pinned to what the backend sent.
    protocol.serverCertificate = config.derData().value_or(QByteArray());
    return protocol;
}

} // namespace

IKEv2VPNService::IKEv2VPNService(std::optional<IKEv2Config> config, bool isAutoConnect, bool isDebugMode,
        platform::Keychain& keychain, platform::IKEv2Manager& manager, platform::Clock& clock,
        QObject* parent)
    : QObject(parent)
    , m_keychain(keychain)
    , m_manager(manager)
    , m_clock(clock)
    , m_certManager(keychain, isDebugMode)
    , m_config(std::move(config))
    , m_isAutoConnect(isAutoConnect)
    , m_isDebugMode(isDebugMode)
{
    // The manager sends the password itself with each save and start; it reads it from this keychain.
    platform::Keychain* items = &keychain;
    // The lambda captures the keychain's address and not the service, so it stays usable after the
    // service is destroyed, provided the keychain lives on.
    m_manager.setPasswordResolver([items](QByteArray reference) {
        return Certificate::resolveReference(*items, std::move(reference));
    });
    // The task is not awaited: QCoro starts it at once, and it continues in the background after
    // the constructor returns. It takes the record by value, so it works on its own copy.
    if (m_config)
        installIgnoringErrors(*m_config);
}

IKEv2VPNService::~IKEv2VPNService() = default;

QCoro::Task<> IKEv2VPNService::installIgnoringErrors(IKEv2Config config)
{
    try {
        co_await m_certManager.install(std::move(config));
    } catch (const std::exception&) {
        // Only the profile save reports keychain failures.
    }
}

QCoro::Task<std::optional<QByteArray>> IKEv2VPNService::getPassword(IKEv2Config config)
{
    const QString service = QString::fromStdString(config.bundleID);
    const QString account = QString::fromStdString(config.subID);
    auto reference = co_await m_certManager.passwordReference(service, account);
    // Only an empty result leads to writing the password again; an exception from the lookup goes
    // straight to the caller.
    if (reference)
        co_return reference;
    co_return co_await m_certManager.setPassword(service, account, QString::fromStdString(config.accessPW));
}

// Runs detached from the wait that started it, and reports success only by raising
// m_completedLoads. The cancellation source is shared, so it stays valid whichever of the two
// coroutines ends first.
QCoro::Task<> IKEv2VPNService::loadPreferences(std::shared_ptr<platform::CancellationSource> cancel)
{
    const QPointer self(this);
    platform::IKEv2Manager* manager = &m_manager;
    try {
        co_await manager->loadFromPreferences();
    } catch (const std::exception&) {
        co_return; // nobody reads it: the waits run out
    }
    // A load that ends after its wait gave up must not be counted, or a later wait would take it
    // for its own.
    if (!self || cancel->isCancelled())
        co_return;
    m_isLoading = false;
    ++m_completedLoads;
}

// Starts a load and looks for its completion before each sleep. With 5 steps the counter is read
// at 0, 1, 2, 3 and 4 seconds, and the time-out is thrown at 5. With zero steps the load is
// started and the wait fails at once.
QCoro::Task<> IKEv2VPNService::waitForPreferences(int steps, CancellationToken token)
{
    const QPointer self(this);
    // Taken before the load starts, because a load that finishes without suspending raises the
    // counter inside the call below. Comparing with a starting value also lets overlapping waits
    // share one counter: each needs a completion later than its own start, whichever load supplies
    // it.
    const std::uint64_t before = m_completedLoads;
    m_isLoading = true;
    auto cancelLoad = std::make_shared<platform::CancellationSource>();
    loadPreferences(cancelLoad);
    for (int step = 0; step < steps; ++step) {
        if (m_completedLoads > before)
            co_return;
        co_await m_clock.sleepFor(kStep, token);
        // The service may have been destroyed during the sleep, and both the next counter check
        // and the time-out path touch its members.
        if (!self)
            throw platform::CancelledError();
    }
    m_isLoading = false;
    cancelLoad->cancel();
    throw IKEv2Error::timeout();
}

// Returns at once, without a stop request, when the tunnel is already down.
QCoro::Task<> IKEv2VPNService::waitDisconnected(CancellationToken token)
{
    const QPointer self(this);
    if (isDown(m_manager.status()))
        co_return;
    m_manager.stopVPNTunnel();
    int reads = 0;
    for (;;) {
        co_await m_clock.sleepFor(kStep, token);
        if (!self)
            throw platform::CancelledError();
        if (isDown(m_manager.status()))
            co_return;
        // The status is checked before the count, so the fifteenth read can still succeed;
        // otherwise the time-out comes about 15 seconds after the stop request.
        if (++reads == kStopWaitReads)
            throw IKEv2Error::timeout();
    }
}

// The timeout is a number of kStep sleeps, which makes it seconds.
QCoro::Task<> IKEv2VPNService::loadProfile(int timeout, CancellationToken token)
{
    co_await waitForPreferences(timeout, token);
}

QCoro::Task<> IKEv2VPNService::saveProfile(IKEv2Config config, CancellationToken token)
{
    const QPointer self(this);
    // Unlike the installation begun by the constructor, this one is awaited and its errors reach
    // the caller.
    co_await m_certManager.install(config);
    const QString service = QString::fromStdString(config.bundleID);
    const QString account = QString::fromStdString(config.subID);
    auto reference = co_await m_certManager.passwordReference(service, account);
    if (!reference) {
        // Writing the password is the fallback when the lookup yields no reference. If that yields
        // none either, no protocol can be built, and the save stops before the manager is touched.
        reference =
                co_await m_certManager.setPassword(service, account, QString::fromStdString(config.accessPW));
        if (!reference)
            throw IKEv2Error::constraints(IKEv2Step::load, kPasswordEmpty);
    }
    if (!self)
        throw platform::CancelledError();
    co_await buildProfile(std::move(config), *reference, token);
}

QCoro::Task<> IKEv2VPNService::buildProfile(IKEv2Config config, QByteArray passwordReference,
        CancellationToken token)
{
    const QPointer self(this);
    // The stored profile is loaded first, so the settings below are applied on top of it rather
    // than before a load.
    co_await waitForPreferences(kDefaultLoadSteps, token);
    platform::IKEv2Protocol protocol = makeProtocol(config, std::move(passwordReference));
    // On demand is only ever switched on here; disableProfile is the place that switches it off.
    if (m_isAutoConnect) {
        m_manager.setOnDemandRules({platform::OnDemandRule{0}});
        m_manager.setOnDemandEnabled(true);
    }
    m_manager.setEnabled(true);
    m_manager.setProtocolConfiguration(std::move(protocol));
    m_manager.setLocalizedDescription(config.vpnName);
    bool failed = false;
    try {
        co_await m_clock.sleepFor(kStep, token);
        if (!self)
            throw platform::CancelledError();
        co_await m_manager.saveToPreferences();
    } catch (const std::exception&) {
        // The caught error's own text is dropped: the caller sees failSaveProfile with the fixed
        // kFailedSave description.
        failed = true;
    }
    if (failed)
        throw IKEv2Error::failSaveProfile(kFailedSave);
}

// The order matters: load the stored profile, bring the tunnel down, then remove. A time-out in
// either wait throws before the removal, so the profile stays in place.
QCoro::Task<> IKEv2VPNService::removeAfterWaits(int steps, CancellationToken token)
{
    co_await waitForPreferences(steps, token);
    co_await waitDisconnected(token);
    co_await m_manager.removeFromPreferences();
}

QCoro::Task<> IKEv2VPNService::remove(int timeout, CancellationToken token)
{
    // Without a protocol configuration there is nothing to remove, so the call succeeds without
    // loading or waiting.
    if (!m_manager.protocolConfiguration())
        co_return;
    co_await removeAfterWaits(timeout, token);
}

QCoro::Task<> IKEv2VPNService::start(CancellationToken token)
{
    co_await waitForPreferences(kDefaultLoadSteps, token);
    // Only Connected skips the request; in any other status a start is requested.
    if (m_manager.status() == VPNStatus::Connected)
        co_return;
    co_await m_manager.startVPNTunnel();
}

void IKEv2VPNService::stop()
{
    m_manager.stopVPNTunnel();
}

QCoro::Task<> IKEv2VPNService::stopAndRemove(CancellationToken token)
{
    const QPointer self(this);
    // The stop is sent before the configuration check, so it goes out even when there is no
    // profile to remove. After the pause, removeAfterWaits reads the status again and repeats the
    // stop if the tunnel is still up.
    m_manager.stopVPNTunnel();
    co_await m_clock.sleepFor(kStep, token);
    if (!self)
        throw platform::CancelledError();
    if (!m_manager.protocolConfiguration())
        co_return;
    co_await removeAfterWaits(kDefaultLoadSteps, token);
}

QCoro::Task<> IKEv2VPNService::disableProfile(int timeout, bool isWaitDisconnect, CancellationToken token)
{
    if (!m_manager.protocolConfiguration())
        co_return;
    // Without the wait the load is skipped too, and the change is saved from the state the manager
    // already holds. The profile itself stays installed in both cases.
    if (isWaitDisconnect) {
        co_await waitForPreferences(timeout, token);
        co_await waitDisconnected(token);
    }
    m_manager.setOnDemandEnabled(false);
    co_await m_manager.saveToPreferences();
}

std::optional<QDateTime> IKEv2VPNService::getConnectionTime() const
{
    return m_manager.connectedDate();
}

QCoro::Task<std::optional<VPNStatus>> IKEv2VPNService::getStatus(int timeout, CancellationToken token)
{
    co_await waitForPreferences(timeout, token);
    // The result always holds a value; a load that does not complete in time throws instead of
    // giving an empty optional.
    co_return m_manager.status();
}

std::optional<std::string> IKEv2VPNService::getProfileName() const
{
    if (!m_manager.protocolConfiguration())
        return std::nullopt;
    return m_manager.localizedDescription();
}

std::unique_ptr<IKEv2VPNService> getIKEv2Service(const std::optional<ConnectModel>& connectInfo,
        const std::optional<std::string>& subID, bool isAutoConnect, bool isDebugMode,
        platform::Keychain& keychain, platform::IKEv2Manager& manager, platform::Clock& clock)
{
    // The record stays empty unless both inputs are present and fromConnectInfo yields one; the
    // service then skips the keychain installation. The service keeps references to the keychain,
    // manager and clock, so all three must outlive it.
    std::optional<IKEv2Config> config;
    if (connectInfo && subID)
        config = IKEv2Config::fromConnectInfo(*connectInfo, *subID);
    return std::make_unique<IKEv2VPNService>(std::move(config), isAutoConnect, isDebugMode, keychain, manager,
            clock);
}

} // namespace ravix

/*
 * Manages a set of packet-tunnel profiles through ravix-netd. loadAllProfile fills managers, and
 * initilize or configureProfile then picks providerManager, which saving, starting and messaging
 * work on; stopping, removing and disabling walk the whole list instead. Loads run as detached
 * coroutines while the caller polls for their result on a one-second watchdog, so a failed load
 * and a slow one both end as a time-out. Callers of stop, remove and disableProfile must have
 * completed a list load first, or they get notFoundManager.
 */
#include "vpn_control/OpenVPNService.h"

#include "platform/log/Log.h"
#include "tunnel_provider/ProviderConfig.h"

namespace ravix {

namespace {

using namespace std::chrono_literals;
using platform::VPNStatus;

// Load time-outs count these ticks, so a timeout of 5 means five seconds only while the tick is
// one second.
constexpr auto kWatchdogInterval = 1s;
constexpr auto kStopPollInterval = 500ms;
// With the 500 ms interval, 15 polls give a tunnel 7.5 seconds to go down.
constexpr int kStopPolls = 15;
constexpr auto kPauseAfterStop = 1s;
constexpr auto kPauseBeforeRemove = 1500ms;
constexpr auto kPauseAfterDisable = 1s;
constexpr const char* kSystemExtensionSuffix = ".systemextension";
constexpr const char* kAppExtensionSuffix = ".PacketTunnel";

bool isDown(VPNStatus status)
{
    return status == VPNStatus::Invalid || status == VPNStatus::Disconnected;
}

// Built outside the coroutines: GCC 12 miscompiles some braced initialisers inside them.
platform::TunnelProviderProtocol protocolFor(const OpenVPNConfig& config)
{
    platform::TunnelProviderProtocol protocol;
    // The user name is filled in only in debug mode and when the connect info has an access ID;
    // otherwise it keeps its default.
    if (config.isDebugMode() && config.connectInfo && config.connectInfo->accessID)
        protocol.username = *config.connectInfo->accessID;
    protocol.serverAddress = providerServerAddress(config);
    // The suffix selects which provider runs the tunnel: for the bundle ID "app.id" the result is
    // "app.id.systemextension" with the system extension and "app.id.PacketTunnel" without it.
    protocol.providerBundleIdentifier =
            config.bundleID + (config.isSystemextension ? kSystemExtensionSuffix : kAppExtensionSuffix);
    protocol.providerConfiguration = providerConfiguration(config);
    protocol.disconnectOnSleep = false;
    protocol.includeAllNetworks = true;
    protocol.excludeLocalNetworks = config.isSystemextension; // not set (off) otherwise
    return protocol;
}

} // namespace

OpenVPNError::OpenVPNError(Kind kind, std::optional<OpenVPNStep> step, std::string description)
    : m_kind(kind)
    , m_step(step)
    , m_description(std::move(description))
{
}

OpenVPNError OpenVPNError::notFoundManager(OpenVPNStep step, std::string description)
{
    return {Kind::notFoundManager, step, std::move(description)};
}

OpenVPNError OpenVPNError::notFoundCert(OpenVPNStep step, std::string description)
{
    return {Kind::notFoundCert, step, std::move(description)};
}

OpenVPNError OpenVPNError::constraints(OpenVPNStep step, std::string description)
{
    return {Kind::constraints, step, std::move(description)};
}

OpenVPNError OpenVPNError::failSaveProfile(std::string description)
{
    // Kinds that belong to no particular operation leave the step empty, and operator== tells that
    // apart from any real step.
    return {Kind::failSaveProfile, std::nullopt, std::move(description)};
}

OpenVPNError OpenVPNError::failRemoveProfile(std::string description)
{
    return {Kind::failRemoveProfile, std::nullopt, std::move(description)};
}

OpenVPNError OpenVPNError::failMessaging(std::string description)
{
    return {Kind::failMessaging, std::nullopt, std::move(description)};
}

OpenVPNError OpenVPNError::timeout()
{
    return {Kind::timeout, std::nullopt, {}};
}

const char* OpenVPNError::what() const noexcept
{
    // A time-out has an empty description, so it gets a fixed text. For the other kinds the
    // pointer refers to this object's own string and is valid only as long as the error lives.
    return m_kind == Kind::timeout ? "timeout" : m_description.c_str();
}

// Shared between loadAllProfile and the detached runListLoad, so the flag outlives whichever of
// them ends first.
struct OpenVPNService::ListLoad
{
    bool cancelled = false; // the watchdog gave up: a late list is dropped
};

// No load starts here. Until loadAllProfile has succeeded, managers is absent and getStatus and
// getProfileName return nothing.
OpenVPNService::OpenVPNService(std::optional<OpenVPNConfig> config, platform::NetdClient& client,
        platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , config(std::move(config))
    , m_client(client)
    , m_clock(clock)
{
}

bool OpenVPNService::isDebugMode() const
{
    return config && config->isDebugMode();
}

// Loads the list and selects the profile whose name equals subID, the first one if several match.
// Only such a match also updates vpnName in the config; the fallback to the first profile leaves
// it alone, and an empty list leaves no profile selected.
QCoro::Task<> OpenVPNService::initilize(std::optional<std::string> subID, Token token)
{
    const QPointer self(this);
    const auto list = co_await loadAllProfile(kLoadTimeoutSeconds, token);
    if (!self)
        co_return;
    if (subID) {
        for (const auto& manager : list) {
            if (manager->localizedDescription() == *subID) {
                providerManager = manager;
                if (config)
                    config->vpnName = *subID;
                co_return;
            }
        }
    }
    // No name, or no profile of that name: the first profile, whatever its name.
    providerManager = list.empty() ? nullptr : list.front();
}

// Static, with a guarded pointer, because it may still be running when the service is gone. The
// service must be alive at the call, as the client reference is read from it before the first
// wait.
QCoro::Task<> OpenVPNService::runListLoad(QPointer<OpenVPNService> self, std::shared_ptr<ListLoad> load)
{
    platform::NetdClient& client = self->m_client;
    std::vector<Manager> list;
    try {
        list = co_await platform::TunnelProviderManager::loadAllFromPreferences(client);
    } catch (const std::exception&) {
        co_return; // a failed load surfaces only as the watchdog's time-out
    }
    // A list that arrives after the time-out must not be stored: a newer loadAllProfile may be
    // polling managers and would take it for its own result.
    if (load->cancelled || !self)
        co_return;
    if (self->isDebugMode())
        platform::Log::print("[OpenVPN] Successs Load All Profile");
    // Storing the list is also the completion signal that loadAllProfile polls for.
    self->managers = std::move(list);
}

QCoro::Task<std::vector<OpenVPNService::Manager>> OpenVPNService::loadAllProfile(int timeout, Token token)
{
    const QPointer self(this);
    // Must come before the load starts: a list left from an earlier load would look like the new
    // result. The load may finish without suspending, in which case the loop returns with no
    // sleep.
    managers.reset();
    auto load = std::make_shared<ListLoad>();
    runListLoad(self, load);
    if (timeout <= 0) {
        load->cancelled = true;
        throw OpenVPNError::timeout();
    }
    for (int count = 0;;) {
        // The list went with the service, so there is nothing left to return and the call ends as
        // a time-out.
        if (!self)
            throw OpenVPNError::timeout();
        if (managers) {
            std::vector<Manager> list = *managers; // a copy: the field keeps its list
            co_return list;
        }
        co_await m_clock.sleepFor(kWatchdogInterval, token);
        // With a timeout of 5, managers is checked at 0, 1, 2, 3 and 4 seconds; the fifth tick
        // throws without another look.
        if (++count >= timeout) {
            load->cancelled = true;
            throw OpenVPNError::timeout();
        }
    }
}

// Holds the manager by value, so the profile outlives any change to the list during the load. The
// done flag is set before the service is checked, so a waiting loadProfile is released even if the
// service has gone.
QCoro::Task<> OpenVPNService::runProfileLoad(QPointer<OpenVPNService> self, Manager manager,
        std::shared_ptr<bool> done)
{
    try {
        co_await manager->loadFromPreferences();
    } catch (const std::exception&) {
        co_return; // isLoading stays set; the watchdog gives up
    }
    *done = true;
    if (!self)
        co_return;
    if (self->isDebugMode())
        platform::Log::print("[OpenVPN] Successs Load Profile");
    self->isLoading = false;
}

// Waits for one profile's load with the same tick count as loadAllProfile. A failed load never
// sets the flag, so it costs the full timeout before the caller hears of it.
QCoro::Task<> OpenVPNService::loadProfile(Manager manager, int timeout, Token token)
{
    const QPointer self(this);
    platform::Clock& clock = m_clock; // the service may be gone when a watchdog second ends
    isLoading = true;
    // Each load watches its own completion: another profile's load finishing first must not end
    // this watchdog with a profile that has not loaded.
    auto done = std::make_shared<bool>(false);
    runProfileLoad(self, manager, done);
    if (timeout <= 0) {
        isLoading = false;
        throw OpenVPNError::timeout();
    }
    for (int count = 0;;) {
        if (*done)
            co_return;
        co_await clock.sleepFor(kWatchdogInterval, token);
        if (++count >= timeout) {
            if (self)
                self->isLoading = false;
            throw OpenVPNError::timeout();
        }
    }
}

QCoro::Task<> OpenVPNService::configureProfile(OpenVPNConfig wanted, Token token)
{
    // Cleared first, so that a profile selected earlier under another name is not overwritten with
    // these settings.
    providerManager = nullptr;
    for (const auto& manager : managers.value_or(std::vector<Manager>{})) {
        if (manager->localizedDescription() == wanted.vpnName) {
            providerManager = manager;
            break;
        }
    }
    // Reached when no name matches or no list was loaded. The new manager is not added to
    // managers, so the operations that walk the list see it only after another loadAllProfile.
    if (!providerManager)
        providerManager = std::make_shared<platform::TunnelProviderManager>(m_client);
    co_await saveProfile(std::move(wanted), token);
}

QCoro::Task<> OpenVPNService::saveProfile(OpenVPNConfig wanted, Token token)
{
    if (!providerManager)
        throw OpenVPNError::notFoundManager(OpenVPNStep::config, "[OpenVPN] NETunnelProviderManager is nil");
    // A local copy, because another operation may select a different profile while this one waits;
    // all the settings must go to the profile that was loaded.
    const Manager manager = providerManager;
    // Loading comes before the setters, so the new settings are applied to the profile's loaded
    // state. A time-out here leaves the stored profile unchanged.
    co_await loadProfile(manager, kLoadTimeoutSeconds, token);
    manager->setProtocolConfiguration(protocolFor(wanted));
    manager->setLocalizedDescription(wanted.vpnName);
    manager->setEnabled(true);
    // Without auto-connect the on-demand settings are left as loaded, not switched off.
    if (wanted.isAutoConnect) {
        manager->setOnDemandRules({platform::OnDemandRule{}});
        manager->setOnDemandEnabled(true);
    }
    co_await manager->saveToPreferences();
}

QCoro::Task<> OpenVPNService::start(Token token)
{
    if (!providerManager)
        throw OpenVPNError::notFoundManager(OpenVPNStep::start, "Not Found Manager");
    const Manager manager = providerManager;
    // The profile is loaded again before the start, so a load time-out means that no start is
    // requested.
    co_await loadProfile(manager, kLoadTimeoutSeconds, token);
    co_await manager->connection().startVPNTunnel();
}

// Sends one request to the selected profile's provider. An empty result means there was no answer
// or one that does not decode; a missing profile, a time-out and other connection errors are
// thrown.
QCoro::Task<std::optional<OpenVPNMessageResponse>> OpenVPNService::openVPNMessage(
        OpenVPNMessageRequest request)
{
    if (!providerManager)
        throw OpenVPNError::failMessaging("Not Found Manager for Messaging");
    const Manager manager = providerManager;
    const QByteArray bytes = encode(request);
    std::optional<QByteArray> answer;
    try {
        answer = co_await manager->connection().sendProviderMessage(bytes);
    } catch (const platform::VPNError& error) {
        // ravix-netd answers every message, "none" included; only a service that stopped answering
        // gets here, and it must not hang the caller.
        if (error.timedOut())
            throw OpenVPNError::timeout();
        throw;
    }
    if (!answer)
        co_return std::nullopt;
    try {
        co_return OpenVPNMessageResponse::decode(*answer);
    } catch (const std::exception&) {
        co_return std::nullopt; // an answer that does not decode counts as none
    }
}

QCoro::Task<> OpenVPNService::stop(Token token)
{
    if (!managers)
        throw OpenVPNError::notFoundManager(OpenVPNStep::stop, "Not Found Managers");
    // Iterates over a copy, because loadAllProfile may reset managers while this loop is
    // suspended. The shared pointers keep the profiles alive.
    const auto list = *managers;
    for (const auto& manager : list) {
        co_await loadProfile(manager, kLoadTimeoutSeconds, token);
        co_await m_clock.sleepFor(kPauseAfterStop, token);
        // Only Disconnected skips the stop, so an Invalid tunnel is also sent one, unlike in
        // waitDisconnected. Nothing checks that the tunnel went down: each profile takes at least
        // one second, two if stopped, and a load time-out leaves the rest of the list untouched.
        if (manager->connection().status() != VPNStatus::Disconnected) {
            manager->connection().stopVPNTunnel();
            co_await m_clock.sleepFor(kPauseAfterStop, token);
        }
    }
}

QCoro::Task<> OpenVPNService::waitDisconnected(OpenVPNStep step, Manager given, Token token)
{
    // Without a given profile the selected one is used. The step only labels the error thrown when
    // there is neither.
    const Manager manager = given ? given : providerManager;
    if (!manager)
        throw OpenVPNError::notFoundManager(step, "Not Found Managers");
    // A tunnel that is already down returns here, before the profile is disabled and saved below;
    // only a tunnel stopped by this call gets that treatment.
    if (isDown(manager->connection().status()))
        co_return;
    manager->connection().stopVPNTunnel();
    for (int count = 0;;) {
        co_await m_clock.sleepFor(kStopPollInterval, token);
        if (isDown(manager->connection().status()))
            break;
        if (++count >= kStopPolls)
            throw OpenVPNError::timeout();
    }
    // On demand could bring the tunnel up again, so it is switched off along with the profile once
    // the tunnel is down. A time-out above skips this step.
    manager->setOnDemandEnabled(false);
    manager->setEnabled(false);
    co_await manager->saveToPreferences();
}

QCoro::Task<> OpenVPNService::remove(Token token)
{
    if (!managers)
        throw OpenVPNError::notFoundManager(OpenVPNStep::stop, "Not Found Managers");
    const auto list = *managers;
    for (const auto& manager : list) {
        // An entry without a protocol configuration is skipped, so it costs no load or wait.
        if (!manager->protocolConfiguration())
            continue;
        co_await loadProfile(manager, kLoadTimeoutSeconds, token);
        co_await waitDisconnected(OpenVPNStep::stop, manager, token);
        // Removal comes only after the tunnel is down. The list itself is not changed, so managers
        // still holds the removed profiles until the next list load.
        co_await manager->removeFromPreferences();
    }
}

QCoro::Task<> OpenVPNService::stopAndRemove(Token token)
{
    // Fetches a fresh list, so unlike remove this needs no earlier load.
    const auto list = co_await loadAllProfile(kLoadTimeoutSeconds, token);
    for (const auto& manager : list) {
        if (!manager->protocolConfiguration())
            continue;
        if (manager->connection().status() != VPNStatus::Disconnected)
            manager->connection().stopVPNTunnel();
        // A fixed pause takes the place of polling, and it applies to tunnels that were already
        // down too. The profile is then removed whatever its status.
        co_await m_clock.sleepFor(kPauseBeforeRemove, token);
        co_await manager->removeFromPreferences();
    }
}

QCoro::Task<> OpenVPNService::disableProfile(int timeout, bool isWaitDisconnect, Token token)
{
    if (!managers)
        throw OpenVPNError::notFoundManager(OpenVPNStep::stop, "Not Found Managers");
    const auto list = *managers;
    for (const auto& manager : list) {
        if (!manager->protocolConfiguration())
            continue;
        if (isWaitDisconnect) {
            // The timeout limits only this load; waitDisconnected has its own limit of 15 polls.
            co_await loadProfile(manager, timeout, token);
            co_await waitDisconnected(OpenVPNStep::stop, manager, token);
        }
        // Still needed after waitDisconnected, which leaves on demand untouched when the tunnel
        // was already down.
        manager->setOnDemandEnabled(false);
        co_await manager->saveToPreferences();
        co_await m_clock.sleepFor(kPauseAfterDisable, token);
    }
}

std::optional<QDateTime> OpenVPNService::getConncetionTime() const
{
    // The selected profile takes precedence even when it has no connected date; the first of the
    // list is asked only when none is selected.
    if (providerManager)
        return providerManager->connection().connectedDate();
    if (managers && !managers->empty())
        return managers->front()->connection().connectedDate();
    return std::nullopt;
}

// The caller must have checked that managers is present and not empty, since both the loop and
// front() rely on it. For the statuses Disconnected, Connected, Connected it returns the second
// profile; if all are down, the first.
OpenVPNService::Manager OpenVPNService::firstActiveOrFirst() const
{
    for (const auto& manager : *managers) {
        if (!isDown(manager->connection().status()))
            return manager;
    }
    return managers->front();
}

QCoro::Task<std::optional<VPNStatus>> OpenVPNService::getStatus(Token token)
{
    if (!managers || managers->empty())
        co_return std::nullopt;
    // The choice uses the statuses known before the load, while the status returned is read after
    // it. The local pointer keeps that choice fixed during the wait.
    const Manager manager = firstActiveOrFirst();
    co_await loadProfile(manager, kLoadTimeoutSeconds, token);
    co_return manager->connection().status();
}

QCoro::Task<std::optional<std::string>> OpenVPNService::getProfileName(Token token)
{
    if (!managers || managers->empty())
        co_return std::nullopt;
    const Manager manager = firstActiveOrFirst();
    // Checked before the load, so a profile without a configuration gives an empty result at once
    // instead of waiting for a load.
    if (!manager->protocolConfiguration())
        co_return std::nullopt;
    co_await loadProfile(manager, kLoadTimeoutSeconds, token);
    co_return manager->localizedDescription();
}

} // namespace ravix

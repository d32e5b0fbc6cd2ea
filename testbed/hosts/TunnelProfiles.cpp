/*
 * Prepares what a tunnel needs before it starts: a refresh token in a member's store and a VPN
 * profile saved through netd. Both carry the same secret: handOverToken() seals the token under
 * tokenKey and saveTunnelProfile() puts that key into the provider's configuration, so a test has
 * to give both the same one. Calls to netd are waited for here, so callers need no event handling
 * of their own.
 */
#include "testbed/hosts/TunnelProfiles.h"

#include <QFile>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "shared/DeviceIdentifier.h"
#include "shared/KeychainStorage.h"
#include "testbed/netd/NetdProcess.h"
#include "tunnel_provider/OpenVPNConfig.h"
#include "vpn_control/OpenVPNService.h"
#include "tunnel_provider/ProviderConfig.h"

namespace ravix::test {

std::optional<std::string> tunnelTestObstacle()
{
    if (geteuid() != 0)
        return "needs root: creates network namespaces and runs ravix-netd";
    // ravix-netd runs in the client namespace but keeps the host's sysfs, where the device
    // identifier's physical interface lives.
    if (!macAddress())
        return "no physical Ethernet interface: the provider has no device identifier";
    return std::nullopt;
}

ProviderStore::ProviderStore()
    : m_dir(NetdProcess::storeBaseTemplate())
{
}

// Only names the place; no folder is made here.
KeychainStorage::Location ProviderStore::location(uid_t member) const
{
    KeychainStorage::Location location;
    location.baseFolder = QFile::encodeName(base()).toStdString();
    location.memberUid = member;
    return location;
}

void handOverToken(const ProviderStore& store, const std::string& refreshToken, const QByteArray& tokenKey,
        uid_t member)
{
    KeychainStorage storage = store.storage(member);
    // Gives the storage its key, so it has to come before saveToken().
    storage.initialize(kTestAppName, std::string("group.") + kTestBundleIdentifier, tokenKey, false);
    storage.saveToken(refreshToken);
}

std::shared_ptr<platform::TunnelProviderManager> saveTunnelProfile(platform::NetdClient& client,
        const std::string& subID, const std::string& baseUrl, const QByteArray& tokenKey,
        TunnelProfileOptions options)
{
    OpenVPNConfig config(subID, std::nullopt, kTestAppName, kTestBundleIdentifier, baseUrl, tokenKey,
            OSPlatform::macOS, true, options.onDemand, 0, options.isDebugMode);
    platform::TunnelProviderProtocol protocol;
    protocol.serverAddress = "10.99.0.1";
    protocol.providerBundleIdentifier = std::string(kTestBundleIdentifier) + ".systemextension";
    protocol.providerConfiguration = providerConfiguration(config);
    protocol.includeAllNetworks = true;
    protocol.excludeLocalNetworks = options.excludeLocalNetworks;
    auto manager = std::make_shared<platform::TunnelProviderManager>(client);
    // The service's ID doubles as the profile's name, which tunnelProfileNames() gives back.
    manager->setLocalizedDescription(subID);
    manager->setEnabled(true);
    // Has to be set before the save, because saving is what sets an on-demand tunnel going.
    if (options.onDemand) {
        manager->setOnDemandRules({platform::OnDemandRule{}});
        manager->setOnDemandEnabled(true);
    }
    manager->setProtocolConfiguration(protocol);
    // Blocks until the save has ended; settings made on the manager after this line would not be
    // part of it.
    platform::blockingWait(manager->saveToPreferences());
    return manager;
}

std::vector<std::string> tunnelProfileNames(platform::NetdClient& client)
{
    OpenVPNService service(std::nullopt, client);
    platform::blockingWait(service.initilize(std::nullopt));
    std::vector<std::string> names;
    // A service without a manager list gives an empty result, not an error.
    for (const auto& manager : service.managers.value_or(std::vector<OpenVPNService::Manager>{}))
        names.push_back(manager->localizedDescription().value_or("<none>"));
    return names;
}

} // namespace ravix::test

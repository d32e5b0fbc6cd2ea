#include "RAVIX/core/StartUp/StartUp.h"

#include <QCoro/QCoroSignal>

#include "RAVIX/core/Common/AppServices.h"
#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Storage/KeyChainManager.h"
#include "vpn_control/VPNManager.h"

namespace ravix {

OpenVPNConfig startUpOpenVPNConfig(KeyChainManager& keychain, const BundleInfo& bundle,
        const std::string& baseURL)
{
    const std::string bundleID = bundle.identifier.value_or(std::string());
    std::optional<QByteArray> key;
    if (!bundleID.empty())
        key = keychain.keychainGet(keychain.cryptionItemName());
    return OpenVPNConfig(std::string(), std::nullopt, bundleDisplayName(bundle), bundleID, baseURL,
            key.value_or(QByteArray()), OSPlatform::macOS, /*isSystemextension*/ true, /*isAutoConnect*/ true,
            /*secAutoConnect*/ 0, /*isDebugMode*/ false);
}

QCoro::Task<> setupVPN(AppServices& services, BundleInfo bundle, std::string baseURL)
{
    VPNManager& vpn = services.vpnManager;
    CoreDataManager& data = services.dataManager;
    // The token key comes from the keyring, which may answer long after the window showed.
    while (!services.keychainManager.isLoaded())
        co_await qCoro(&services.keychainManager, &KeyChainManager::loadStateChanged);
    OpenVPNConfig config = startUpOpenVPNConfig(services.keychainManager, bundle, baseURL);
    vpn.setup(/*ikev2AutoConnect*/ false, std::move(config), /*isDebugMode*/ false);
    // Read the current VPN only once the restore has found the tunnel that is still up: before it,
    // the manager knows none, and a dynamic-IP service's end would never be reported.
    if (vpn.isRestoring())
        co_await qCoro(&vpn, &VPNManager::restored);

    const auto current = vpn.current;
    if (!current || !current->subID)
        co_return;
    const auto stored = data.fetchService();
    if (!stored || !stored->subID || *stored->subID != *current->subID)
        co_return;
    if (stored->serviceType == std::optional<std::string>("dynamic"))
        vpn.isNeedTerminated = true;
}

} // namespace ravix

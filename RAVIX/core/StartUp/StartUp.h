#pragma once

#include <QCoro/QCoroTask>

#include <string>

#include "RAVIX/core/Common/AppInfo.h"
#include "tunnel_provider/OpenVPNConfig.h"

namespace ravix {

struct AppServices;
class KeyChainManager;

// The application's OpenVPN settings at start: no service yet, the token key from the keychain (empty
// without one), the system extension and auto-connect on, no time-out, debug off.
OpenVPNConfig startUpOpenVPNConfig(KeyChainManager& keychain, const BundleInfo& bundle,
        const std::string& baseURL);

// The start task, run once when the window is first shown: hands the OpenVPN settings to the VPN
// manager, waits for its restore of a tunnel that is still up, and marks that tunnel's service for the
// backend's "terminated" report when it is the stored dynamic-IP service. Never throws.
QCoro::Task<> setupVPN(AppServices& services, BundleInfo bundle, std::string baseURL);

} // namespace ravix

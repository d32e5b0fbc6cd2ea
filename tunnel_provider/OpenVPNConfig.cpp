/*
 * Builds the settings record by moving each argument into its field.
 */
#include "tunnel_provider/OpenVPNConfig.h"

namespace ravix {

// A missing cryptionKey is stored as an empty array, so afterwards "no key" and "an empty key"
// look the same. Inside the initializers the names mean the parameters, not the fields.
OpenVPNConfig::OpenVPNConfig(std::string vpnName, std::optional<ConnectModel> connectInfo,
        std::string appName, std::string bundleID, std::string baseURL, std::optional<QByteArray> cryptionKey,
        OSPlatform os, bool isSystemextension, bool isAutoConnect, std::int64_t secAutoConnect,
        bool isDebugMode)
    : vpnName(std::move(vpnName))
    , connectInfo(std::move(connectInfo))
    , appName(std::move(appName))
    , bundleID(std::move(bundleID))
    , baseURL(std::move(baseURL))
    , cryptionKey(std::move(cryptionKey).value_or(QByteArray()))
    , os(os)
    , isSystemextension(isSystemextension)
    , isAutoConnect(isAutoConnect)
    , secAutoConnect(secAutoConnect)
    , m_isDebugMode(isDebugMode)
{
}

} // namespace ravix

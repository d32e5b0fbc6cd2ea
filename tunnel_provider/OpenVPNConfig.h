#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>

#include "api_client/APIVocabulary.h"
#include "api_client/ConnectModel.h"

namespace ravix {

// The application-side settings of the packet-tunnel profile. The start-up record has an empty
// vpnName and no connectInfo; each connection uses a copy with the service's ID, its connect info
// and, when a new token key is handed over, that key.
class OpenVPNConfig
{
public:
    OpenVPNConfig(std::string vpnName, std::optional<ConnectModel> connectInfo, std::string appName,
            std::string bundleID, std::string baseURL, std::optional<QByteArray> cryptionKey, OSPlatform os,
            bool isSystemextension, bool isAutoConnect, std::int64_t secAutoConnect, bool isDebugMode);

    std::string vpnName;                     // profile name and service ID; "subID" in the dictionary
    std::optional<ConnectModel> connectInfo; // its serverIP becomes the protocol's server address
    std::string appName;
    std::string bundleID;
    std::string baseURL;
    QByteArray cryptionKey; // the 32 raw bytes of the token key, or empty: a secret, never logged
    OSPlatform os;
    bool isSystemextension;
    bool isAutoConnect;
    std::int64_t secAutoConnect; // engine connection time-out in seconds

    bool isDebugMode() const { return m_isDebugMode; } // fixed at construction

private:
    bool m_isDebugMode;
};

} // namespace ravix

#pragma once

#include <optional>
#include <string>

#include <QByteArray>

#include "api_client/ConnectModel.h"

namespace ravix {

// What one IKEv2 connection needs: the keychain names, the profile's name and the backend's credentials.
struct IKEv2Config
{
    std::string bundleID; // service of the password item
    std::string vpnName;  // the profile's display name; always the service ID
    std::string subID;    // label of the certificate item, account of the password item
    std::string publicIP; // carried only
    std::string serverIP; // server address and remote identifier
    std::string accessID; // user name
    std::string accessPW; // value of the password item; never logged
    std::string cert;     // the server certificate as PEM text

    // From the connect info: absent when serverIP, publicIP, accessID, accessPassword or cert is
    // absent (an empty text counts as present) or when no bundle identifier is known.
    static std::optional<IKEv2Config> fromConnectInfo(const ConnectModel& connectInfo,
            const std::string& subID);

    // The DER bytes of `cert`, or absent when it does not decode (pemToDer).
    std::optional<QByteArray> derData() const;

    bool operator==(const IKEv2Config&) const = default;
};

// PEM text to DER bytes: every BEGIN marker, then every END marker, then every line feed is removed,
// and what is left must be plain Base64; any other stray character (a carriage return, a space)
// makes it absent.
std::optional<QByteArray> pemToDer(const std::string& pem);

} // namespace ravix

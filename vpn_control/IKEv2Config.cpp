/*
 * Builds the IKEv2 settings from the backend's connect info and converts their PEM certificate to
 * DER. The certificate text is not checked when the settings are built; derData decodes it anew on
 * each call.
 */
#include "vpn_control/IKEv2Config.h"

#include "shared/BundleIdentifier.h"

namespace ravix {

namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndMarker = "-----END CERTIFICATE-----";

void removeAll(std::string& text, std::string_view what)
{
    // The search resumes at the erased spot because the next match may have moved there: in two
    // line feeds in a row, both are found at the same index. An empty search text would loop
    // forever.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

} // namespace

std::optional<IKEv2Config> IKEv2Config::fromConnectInfo(const ConnectModel& connectInfo,
        const std::string& subID)
{
    // These tests make the dereferences below valid.
    if (!connectInfo.serverIP || !connectInfo.publicIP || !connectInfo.accessID || !connectInfo.accessPassword
            || !connectInfo.cert)
        return std::nullopt;
    const std::string bundleID = mainBundleIdentifier();
    if (bundleID.empty())
        return std::nullopt;
    IKEv2Config config;
    config.bundleID = bundleID;
    config.vpnName = subID;
    config.subID = subID;
    config.publicIP = *connectInfo.publicIP;
    config.serverIP = *connectInfo.serverIP;
    config.accessID = *connectInfo.accessID;
    config.accessPW = *connectInfo.accessPassword;
    config.cert = *connectInfo.cert;
    return config;
}

std::optional<QByteArray> IKEv2Config::derData() const
{
    return pemToDer(cert);
}

std::optional<QByteArray> pemToDer(const std::string& pem)
{
    std::string text = pem;
    removeAll(text, kBeginMarker);
    removeAll(text, kEndMarker);
    removeAll(text, "\n");
    // Without the abort option Qt skips invalid characters and returns damaged bytes. Empty text
    // decodes to an empty array, not to an absent result.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace ravix

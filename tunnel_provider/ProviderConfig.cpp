/*
 * Writes the application's settings into the provider's JSON dictionary and reads them back at the
 * other end. Both directions go through one private record whose field table names the keys, so a
 * key is changed in one place. Reading has two stages: each entry is first decoded on its own,
 * then the required ones are checked together, and the result is either a complete record or
 * nothing plus a log line.
 */
#include "tunnel_provider/ProviderConfig.h"

#include <tuple>

#include "platform/json/JsonRecord.h"

namespace ravix {

namespace {

using json::Json;

constexpr auto kConfigNeed = "!!!!PacketTunnelProvider - startTunnel - config Need";
constexpr auto kNeedSetting = "!!!!PacketTunnelProvider - startTunnel - Need Setting";
constexpr auto kAutoConnectSeconds = "!!!! IS AUTO CONNECT Seconde: ";

// A byte string: an object whose one member "base64" holds standard Base64.
struct ByteString
{
    static QByteArray decode(const Json& value)
    {
        // The size test refuses an object with extra members, and the object test refuses a bare
        // string: {"base64":"AQI="} gives the two bytes 1 and 2, while "AQI=" alone is an error.
        if (!value.is_object() || value.size() != 1 || !value.contains(providerkey::bytesBase64))
            throw json::DecodeError(json::DecodeError::Kind::wrongType, "expected a byte string");
        return json::Codec<QByteArray>::decode(value.at(providerkey::bytesBase64));
    }
    static Json encode(const QByteArray& bytes)
    {
        return Json{{providerkey::bytesBase64, json::Codec<QByteArray>::encode(bytes)}};
    }
    static std::string describe(const QByteArray& bytes) { return json::Codec<QByteArray>::describe(bytes); }
};

// The dictionary's entries in writing order. Every entry is optional here so that each one reads on its own:
// a mistyped entry reads as absent.
struct ProviderDictionary
{
    // The order of these members matters: providerConfiguration fills the record by position, and
    // neighbours of the same type could be swapped without a compile error.
    std::optional<std::string> subID;
    std::optional<std::int64_t> secAutoConnect;
    std::optional<bool> isDebugMode;
    std::optional<bool> isSystemextension;
    std::optional<std::string> baseURL;
    std::optional<QByteArray> cryptionKey;
    std::optional<std::string> appName;
    std::optional<OSPlatform> os;

    static constexpr std::string_view recordName = "ProviderDictionary";
    static constexpr auto fields()
    {
        using R = ProviderDictionary;
        namespace key = providerkey;
        return std::tuple{
                json::field("subID", key::subID, &R::subID),
                json::field("secAutoConnect", key::secAutoConnect, &R::secAutoConnect),
                json::field("isDebugMode", key::isDebugMode, &R::isDebugMode),
                json::field("isSystemextension", key::isSystemextension, &R::isSystemextension),
                json::field("baseURL", key::baseURL, &R::baseURL),
                json::field("cryptionKey", key::cryptionKey, &R::cryptionKey).codedBy<ByteString>().secret(),
                json::field("appName", key::appName, &R::appName),
                json::field("os", key::os, &R::os),
        };
    }
};

} // namespace

Json providerConfiguration(const OpenVPNConfig& config)
{
    // The values follow the member order of ProviderDictionary; vpnName is what travels under the
    // subID key.
    return json::encodeFields(ProviderDictionary{config.vpnName, config.secAutoConnect, config.isDebugMode(),
            config.isSystemextension, config.baseURL, config.cryptionKey, config.appName, config.os});
}

std::string providerServerAddress(const OpenVPNConfig& config)
{
    if (config.connectInfo && config.connectInfo->serverIP)
        return *config.connectInfo->serverIP;
    // An empty text still counts as an address in readProviderConfig, which only tests whether one
    // is present.
    return {};
}

std::optional<ProviderConfig> readProviderConfig(const Json* providerConfiguration,
        const std::optional<std::string>& serverAddress,
        const std::function<void(std::string_view)>& debugLog)
{
    const auto log = [&debugLog](std::string_view line) {
        // The default debugLog is an empty std::function, and calling that would throw
        // std::bad_function_call.
        if (debugLog)
            debugLog(line);
    };
    if (!providerConfiguration || !providerConfiguration->is_object()) {
        log(kConfigNeed);
        return std::nullopt;
    }
    const auto dictionary = json::decodeAvailableFields<ProviderDictionary>(*providerConfiguration);

    ProviderConfig config;
    config.isDebugMode = dictionary.isDebugMode.value_or(false);
    config.isSystemextension = dictionary.isSystemextension.value_or(false);
    // An absent entry leaves the default 0 and logs nothing. This runs before the required entries
    // are checked, so the seconds are logged even when the read then fails.
    if (dictionary.secAutoConnect) {
        config.secAutoConnect = *dictionary.secAutoConnect;
        log(kAutoConnectSeconds + std::to_string(*dictionary.secAutoConnect));
    }
    config.cryptionKey = dictionary.cryptionKey;
    // Only absence is tested, so an empty text passes. The cryptionKey is not among the
    // conditions: a configuration without it is still returned.
    if (!serverAddress || !dictionary.subID || !dictionary.appName || !dictionary.baseURL || !dictionary.os) {
        log(kNeedSetting);
        return std::nullopt;
    }
    config.serverAddress = *serverAddress;
    config.subID = *dictionary.subID;
    config.appName = *dictionary.appName;
    config.baseURL = *dictionary.baseURL;
    config.os = *dictionary.os;
    return config;
}

} // namespace ravix

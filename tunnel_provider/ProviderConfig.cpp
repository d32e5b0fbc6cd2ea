#include "tunnel_provider/ProviderConfig.h"

namespace ravix {

namespace {

using Json = nlohmann::ordered_json;

constexpr auto kConfigNeed = "!!!!PacketTunnelProvider - startTunnel - config Need";
constexpr auto kNeedSetting = "!!!!PacketTunnelProvider - startTunnel - Need Setting";
constexpr auto kAutoConnectSeconds = "!!!! IS AUTO CONNECT Seconde: ";

Json bytesValue(const QByteArray& bytes)
{
    return Json{{providerkey::bytesBase64, bytes.toBase64().toStdString()}};
}

std::optional<QByteArray> bytesFrom(const Json& value)
{
    if (!value.is_object() || value.size() != 1 || !value.contains(providerkey::bytesBase64))
        return std::nullopt;
    const Json& text = value.at(providerkey::bytesBase64);
    if (!text.is_string())
        return std::nullopt;
    const auto& encoded = text.get_ref<const std::string&>();
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(encoded), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<std::string> textFrom(const Json& dictionary, const char* key)
{
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

bool booleanFrom(const Json& dictionary, const char* key)
{
    const auto it = dictionary.find(key);
    return it != dictionary.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::int64_t> integerFrom(const Json& dictionary, const char* key)
{
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_number_integer())
        return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return it->get<std::int64_t>();
}

} // namespace

Json providerConfiguration(const OpenVPNConfig& config)
{
    Json dictionary = Json::object();
    dictionary[providerkey::subID] = config.vpnName;
    dictionary[providerkey::secAutoConnect] = config.secAutoConnect;
    dictionary[providerkey::isDebugMode] = config.isDebugMode();
    dictionary[providerkey::isSystemextension] = config.isSystemextension;
    dictionary[providerkey::baseURL] = config.baseURL;
    dictionary[providerkey::cryptionKey] = bytesValue(config.cryptionKey);
    dictionary[providerkey::appName] = config.appName;
    dictionary[providerkey::os] = std::string(rawValue(config.os));
    return dictionary;
}

std::string providerServerAddress(const OpenVPNConfig& config)
{
    if (config.connectInfo && config.connectInfo->serverIP)
        return *config.connectInfo->serverIP;
    return {};
}

std::optional<ProviderConfig> readProviderConfig(const Json* providerConfiguration,
        const std::optional<std::string>& serverAddress, const std::function<void(std::string_view)>& debugLog)
{
    const auto log = [&debugLog](std::string_view line) {
        if (debugLog)
            debugLog(line);
    };
    if (!providerConfiguration || !providerConfiguration->is_object()) {
        log(kConfigNeed);
        return std::nullopt;
    }
    const Json& dictionary = *providerConfiguration;

    ProviderConfig config;
    config.isDebugMode = booleanFrom(dictionary, providerkey::isDebugMode);
    config.isSystemextension = booleanFrom(dictionary, providerkey::isSystemextension);
    if (const auto seconds = integerFrom(dictionary, providerkey::secAutoConnect)) {
        config.secAutoConnect = *seconds;
        log(kAutoConnectSeconds + std::to_string(*seconds));
    }
    if (const auto key = dictionary.find(providerkey::cryptionKey); key != dictionary.end())
        config.cryptionKey = bytesFrom(*key);

    const auto subID = textFrom(dictionary, providerkey::subID);
    const auto appName = textFrom(dictionary, providerkey::appName);
    const auto baseURL = textFrom(dictionary, providerkey::baseURL);
    const auto osText = textFrom(dictionary, providerkey::os);
    const auto os = osText ? fromRawValue<OSPlatform>(*osText) : std::nullopt;
    if (!serverAddress || !subID || !appName || !baseURL || !os) {
        log(kNeedSetting);
        return std::nullopt;
    }
    config.serverAddress = *serverAddress;
    config.subID = *subID;
    config.appName = *appName;
    config.baseURL = *baseURL;
    config.os = *os;
    return config;
}

} // namespace ravix

#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "api_client/APIVocabulary.h"
#include "platform/json/Json.h"
#include "tunnel_provider/OpenVPNConfig.h"

namespace ravix {

// The provider configuration: the typed dictionary the application saves in the packet-tunnel
// profile and the provider reads at start, plus the protocol's server address.
//
// The dictionary is a JSON object with exactly eight keys. Texts are JSON strings, integers JSON
// integers, Booleans JSON true/false, and the one byte string ("cryptionKey") an object
// {"base64": "<standard Base64>"}, so that a text or a number never passes for bytes.
namespace providerkey {
inline constexpr auto subID = "subID";                         // text
inline constexpr auto secAutoConnect = "secAutoConnect";       // integer
inline constexpr auto isDebugMode = "isDebugMode";             // Boolean
inline constexpr auto isSystemextension = "isSystemextension"; // Boolean
inline constexpr auto baseURL = "baseURL";                     // text
inline constexpr auto cryptionKey = "cryptionKey";             // byte string, written even when empty
inline constexpr auto appName = "appName";                     // text
inline constexpr auto os = "os";                               // text, "mac" or "ios"
inline constexpr auto bytesBase64 = "base64";                  // inside a byte string's object
} // namespace providerkey

// The provider-side record read back from the saved profile.
struct ProviderConfig
{
    std::string appName;
    std::string baseURL;
    std::optional<QByteArray> cryptionKey; // absent when the key is missing or no byte string
    std::string subID;
    std::int64_t secAutoConnect = 0;
    std::string serverAddress; // required; nothing uses the value
    OSPlatform os = OSPlatform::macOS;
    bool isDebugMode = false;
    bool isSystemextension = false;

    bool operator==(const ProviderConfig&) const = default;
};

// The eight entries written from `config`, every time.
json::Json providerConfiguration(const OpenVPNConfig& config);
// connectInfo's serverIP, or the empty text when there is none.
std::string providerServerAddress(const OpenVPNConfig& config);

// Reads the record from a profile's protocol. `providerConfiguration` is null when the profile has
// no packet-tunnel protocol or no dictionary; `serverAddress` is absent when the protocol has none.
// The four optional keys fall back to false, false, 0 and absent; a missing or mistyped "subID",
// "appName", "baseURL" or "os" (or an "os" other than "mac" and "ios") gives nothing. `debugLog`
// receives the lines the provider's debug log writes.
std::optional<ProviderConfig> readProviderConfig(const json::Json* providerConfiguration,
        const std::optional<std::string>& serverAddress,
        const std::function<void(std::string_view)>& debugLog = {});

} // namespace ravix

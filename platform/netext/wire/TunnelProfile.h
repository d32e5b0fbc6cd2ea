#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/WireProtocol.h"

namespace ravix::platform {

// A connect-on-demand rule. Only "connect on any interface" exists (interfaceTypeMatch 0).
struct OnDemandRule
{
    int interfaceTypeMatch = 0;

    Json toJson() const;
    static OnDemandRule fromJson(const Json& json); // WireError(BadRequest) on anything else

    bool operator==(const OnDemandRule&) const = default;
};

// What a tunnel profile tells its provider. providerConfiguration is opaque to ravix-netd: a JSON
// object that only the owning member's processes and the provider read.
struct TunnelProviderProtocol
{
    std::string serverAddress;
    std::optional<std::string> username;
    std::string providerBundleIdentifier;
    Json providerConfiguration = Json::object();
    bool disconnectOnSleep = false;
    bool includeAllNetworks = false;
    bool excludeLocalNetworks = false;

    static constexpr std::string_view recordName = "TunnelProviderProtocol";
    static constexpr auto fields()
    {
        using R = TunnelProviderProtocol;
        return std::tuple{
                json::field("serverAddress", "serverAddress", &R::serverAddress),
                json::field("username", "username", &R::username).nullWhenEmpty(),
                json::field("providerBundleIdentifier", "providerBundleIdentifier",
                        &R::providerBundleIdentifier),
                // holds the member's sealed token key
                json::field("providerConfiguration", "providerConfiguration", &R::providerConfiguration)
                        .secret(),
                json::field("disconnectOnSleep", "disconnectOnSleep", &R::disconnectOnSleep),
                json::field("includeAllNetworks", "includeAllNetworks", &R::includeAllNetworks),
                json::field("excludeLocalNetworks", "excludeLocalNetworks", &R::excludeLocalNetworks),
        };
    }

    Json toJson() const;
    static TunnelProviderProtocol fromJson(const Json& value); // throws WireError(BadRequest)
};

// One saved tunnel profile. `id` is given by ravix-netd at the first save; empty before.
struct TunnelProfile
{
    std::string id;
    std::string localizedDescription;
    bool isEnabled = false;
    bool isOnDemandEnabled = false;
    std::vector<OnDemandRule> onDemandRules;
    std::optional<TunnelProviderProtocol> protocolConfiguration;

    bool hasConnectOnDemandRule() const { return !onDemandRules.empty(); }

    static constexpr std::string_view recordName = "TunnelProfile";
    static constexpr auto fields()
    {
        using R = TunnelProfile;
        return std::tuple{
                json::field("id", "id", &R::id).emptyWhenAbsent(),
                json::field("localizedDescription", "localizedDescription", &R::localizedDescription),
                json::field("isEnabled", "isEnabled", &R::isEnabled),
                json::field("isOnDemandEnabled", "isOnDemandEnabled", &R::isOnDemandEnabled),
                json::field("onDemandRules", "onDemandRules", &R::onDemandRules).emptyWhenAbsent(),
                json::field("protocolConfiguration", "protocolConfiguration", &R::protocolConfiguration)
                        .nullWhenEmpty(),
        };
    }

    Json toJson() const;
    static TunnelProfile fromJson(const Json& value); // throws WireError(BadRequest)
};

} // namespace ravix::platform

// On-demand rules keep their own reading: only the one supported rule reads.
template <>
struct ravix::json::Codec<ravix::platform::OnDemandRule>
{
    static platform::OnDemandRule decode(const Json& value)
    {
        return platform::OnDemandRule::fromJson(value);
    }
    static Json encode(const platform::OnDemandRule& rule) { return rule.toJson(); }
    static std::string describe(const platform::OnDemandRule& rule) { return serialize(rule.toJson()); }
};

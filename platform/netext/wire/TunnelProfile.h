#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonRecord.h"
#include "platform/netext/WireProtocol.h"

namespace ravix::platform {

// Status of a tunnel profile's connection; the numbers travel on the wire.
enum class VPNStatus : int {
    Invalid = 0,       // no such profile, or it is disabled
    Disconnected = 1,  // no provider runs
    Connecting = 2,    // provider started; its start has not completed
    Connected = 3,     // start completed without error and the provider is not reasserting
    Reasserting = 4,   // connected once, the provider is reconnecting
    Disconnecting = 5, // a stop or cancel is under way
};

const char* vpnStatusName(VPNStatus status);

// The event ravix-netd pushes to a member when a profile's status changes.
struct StatusEvent
{
    std::string event = "status";
    std::string profileId;
    VPNStatus status = VPNStatus::Invalid;
    std::optional<std::int64_t> connectedDate; // milliseconds since the epoch

    static constexpr std::string_view recordName = "StatusEvent";
    static constexpr auto fields()
    {
        using R = StatusEvent;
        return std::tuple{
                json::field("event", "event", &R::event),
                json::field("profileId", "profileId", &R::profileId),
                json::field("status", "status", &R::status).codedBy<json::IntegerEnumCodec<VPNStatus, 0, 5>>(),
                json::field("connectedDate", "connectedDate", &R::connectedDate).nullWhenEmpty(),
        };
    }
};

// A status number as the app reads it in profile answers: what the JSON library makes an int of (a fraction
// cut off, a Boolean as 0 or 1) within 0..5.
struct ProfileStatusCodec
{
    static VPNStatus decode(const Json& value);
    static Json encode(VPNStatus status) { return static_cast<std::int64_t>(status); }
    static std::string describe(VPNStatus status) { return vpnStatusName(status); }
};

// The members ravix-netd writes after a profile's own in the answers that carry one ("load", "save",
// "loadAll" and IKEv2's): the status and the connected date, null when there is none. The app reads a
// status that is missing or does not read as invalid, and a date that is no 64-bit integer as none.
struct ProfileStatus
{
    std::optional<VPNStatus> status;           // always written
    std::optional<std::int64_t> connectedDate; // milliseconds since the epoch

    static constexpr std::string_view recordName = "ProfileStatus";
    static constexpr auto fields()
    {
        using R = ProfileStatus;
        return std::tuple{
                json::field("status", "status", &R::status).codedBy<ProfileStatusCodec>(),
                json::field("connectedDate", "connectedDate", &R::connectedDate).nullWhenEmpty(),
        };
    }

    ProfileStatus() = default;
    ProfileStatus(VPNStatus status, const std::optional<QDateTime>& connectedDate);

    // Adds the members to an answer, after its own.
    void writeInto(Json& answer) const;
    static ProfileStatus readFrom(const Json& answer);
    VPNStatus statusOrInvalid() const { return status.value_or(VPNStatus::Invalid); }
    std::optional<QDateTime> connectedDateTime() const;
};

// The arguments of "load", "start", "stop" and "remove": the saved profile meant.
struct ProfileArguments
{
    std::string profileId;

    static constexpr std::string_view recordName = "ProfileArguments";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profileId", "profileId", &ProfileArguments::profileId)};
    }
};

// The arguments of "message": bytes for the profile's provider, which need not be text.
struct MessageArguments
{
    std::string profileId;
    QByteArray data; // Base64 on the wire

    static constexpr std::string_view recordName = "MessageArguments";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profileId", "profileId", &MessageArguments::profileId),
                json::field("data", "data", &MessageArguments::data)};
    }
};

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
                json::field("providerBundleIdentifier", "providerBundleIdentifier", &R::providerBundleIdentifier),
                // holds the member's sealed token key
                json::field("providerConfiguration", "providerConfiguration", &R::providerConfiguration).secret(),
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

// An address block: destination and prefix length, with an optional gateway.
struct IpRoute
{
    QHostAddress destination;
    int prefixLength = 0;
    std::optional<QHostAddress> gateway;

    bool isDefault() const { return prefixLength == 0; }
    bool operator==(const IpRoute&) const = default;
};

struct IpAddressAssignment
{
    QHostAddress address;
    int prefixLength = 0;

    bool operator==(const IpAddressAssignment&) const = default;
};

struct DnsSettings
{
    std::vector<QHostAddress> servers;
    std::vector<std::string> searchDomains;
    std::vector<std::string> matchDomains; // [""] = every query goes to these servers

    bool operator==(const DnsSettings&) const = default;
};

// The network settings a provider asks for (the tunnel device is made by the provider's engine; the
// provider names it). Addresses in the wire form are IPv4 subnet masks or IPv6 prefix lengths.
struct TunnelNetworkSettings
{
    std::string interfaceName;
    QHostAddress tunnelRemoteAddress; // the VPN server; reached outside the tunnel
    std::optional<int> mtu;
    std::vector<IpAddressAssignment> ipv4Addresses;
    std::vector<IpRoute> ipv4IncludedRoutes;
    std::vector<IpRoute> ipv4ExcludedRoutes;
    std::vector<IpAddressAssignment> ipv6Addresses;
    std::vector<IpRoute> ipv6IncludedRoutes;
    std::vector<IpRoute> ipv6ExcludedRoutes;
    std::optional<DnsSettings> dns;

    Json toJson() const;
    // Validates every value (addresses, masks, prefix lengths, MTU range, interface and domain names)
    // and throws WireError(BadRequest) naming the first bad one.
    static TunnelNetworkSettings fromJson(const Json& json);
};

// The arguments of "save": the profile as the member edited it.
struct SaveArguments
{
    TunnelProfile profile;

    static constexpr std::string_view recordName = "SaveArguments";
    static constexpr auto fields() { return std::tuple{json::field("profile", "profile", &SaveArguments::profile)}; }
};

// The answer of "load" and "save": the profile with its status members (ProfileStatus) among its own.
struct ProfileAnswer
{
    Json profile;

    static constexpr std::string_view recordName = "ProfileAnswer";
    static constexpr auto fields() { return std::tuple{json::field("profile", "profile", &ProfileAnswer::profile)}; }
};

// The answer of "loadAll": the member's profiles, each as in ProfileAnswer. The app has always read null as
// none and an object's member values as the list.
struct ProfileListAnswer
{
    std::vector<Json> profiles;

    static constexpr std::string_view recordName = "ProfileListAnswer";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profiles", "profiles", &ProfileListAnswer::profiles)
                                  .codedBy<json::ContainedValuesCodec<Json>>()
                                  .emptyWhenAbsent()
                                  .mustBeListed()};
    }
};

// Request arguments built outside coroutines (GCC 12 miscompiles braced JSON literals inside them).
Json profileArguments(const std::string& profileId);
Json profileJson(const TunnelProfile& profile);
Json messageArguments(const std::string& profileId, const QByteArray& data);

bool isValidInterfaceName(const std::string& name);
bool isValidDomainName(const std::string& name); // "" counts (the match-all domain)

} // namespace ravix::platform

// On-demand rules keep their own reading: only the one supported rule reads.
template <>
struct ravix::json::Codec<ravix::platform::OnDemandRule>
{
    static platform::OnDemandRule decode(const Json& value) { return platform::OnDemandRule::fromJson(value); }
    static Json encode(const platform::OnDemandRule& rule) { return rule.toJson(); }
    static std::string describe(const platform::OnDemandRule& rule) { return serialize(rule.toJson()); }
};

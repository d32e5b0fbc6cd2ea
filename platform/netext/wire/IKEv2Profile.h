#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

#include "platform/json/JsonRecord.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/wire/WireProtocol.h"

namespace ravix::platform {

// How often dead-peer detection probes the server.
enum class IKEv2DeadPeerDetectionRate : int { None = 0, Low = 1, Medium = 2, High = 3 };

// How the client authenticates itself besides extended authentication; only None is used.
enum class IKEv2AuthenticationMethod : int { None = 0, Certificate = 1, SharedSecret = 2 };

// The IKEv2 protocol configuration of the member's one IKEv2 profile.
struct IKEv2Protocol
{
    std::string serverAddress;
    std::string remoteIdentifier;
    std::optional<std::string> username;
    // An opaque keychain reference to the password item; the password itself never sits here.
    QByteArray passwordReference;
    // The DER certificate the server must present; the connection is pinned to it.
    QByteArray serverCertificate;
    bool disconnectOnSleep = false;
    IKEv2DeadPeerDetectionRate deadPeerDetectionRate = IKEv2DeadPeerDetectionRate::Medium;
    IKEv2AuthenticationMethod authenticationMethod = IKEv2AuthenticationMethod::None;
    bool useExtendedAuthentication = false;

    bool operator==(const IKEv2Protocol&) const = default;

    static constexpr std::string_view recordName = "IKEv2Protocol";
    static constexpr auto fields()
    {
        using R = IKEv2Protocol;
        return std::tuple{
                json::field("serverAddress", "serverAddress", &R::serverAddress),
                json::field("remoteIdentifier", "remoteIdentifier", &R::remoteIdentifier),
                json::field("username", "username", &R::username).nullWhenEmpty(),
                json::field("passwordReference", "passwordReference", &R::passwordReference),
                json::field("serverCertificate", "serverCertificate", &R::serverCertificate),
                json::field("disconnectOnSleep", "disconnectOnSleep", &R::disconnectOnSleep),
                json::field("deadPeerDetectionRate", "deadPeerDetectionRate", &R::deadPeerDetectionRate),
                json::field("authenticationMethod", "authenticationMethod", &R::authenticationMethod),
                json::field("useExtendedAuthentication", "useExtendedAuthentication",
                        &R::useExtendedAuthentication),
        };
    }
};

// The member's one IKEv2 profile as ravix-netd stores it. There is one per member, so it has no id;
// on the wire it is reported under the profile id kIKEv2ProfileId.
struct IKEv2Profile
{
    std::string localizedDescription;
    bool isEnabled = false;
    bool isOnDemandEnabled = false;
    std::vector<OnDemandRule> onDemandRules;
    std::optional<IKEv2Protocol> protocolConfiguration;

    bool operator==(const IKEv2Profile&) const = default;

    static constexpr std::string_view recordName = "IKEv2Profile";
    static constexpr auto fields()
    {
        using R = IKEv2Profile;
        return std::tuple{
                json::field("localizedDescription", "localizedDescription", &R::localizedDescription),
                json::field("isEnabled", "isEnabled", &R::isEnabled),
                json::field("isOnDemandEnabled", "isOnDemandEnabled", &R::isOnDemandEnabled),
                json::field("onDemandRules", "onDemandRules", &R::onDemandRules),
                json::field("protocolConfiguration", "protocolConfiguration", &R::protocolConfiguration)
                        .nullWhenEmpty(),
        };
    }

    Json toJson() const;
    static IKEv2Profile fromJson(const Json& value); // throws WireError(BadRequest)
};

// The password any IKEv2 request may carry beside its other arguments: "ikev2.start" needs it, and
// "ikev2.save" starts an on-demand profile with it. netd hands it to charon only.
struct IKEv2PasswordArguments
{
    std::optional<std::string> password;

    static constexpr std::string_view recordName = "IKEv2PasswordArguments";
    static constexpr auto fields()
    {
        return std::tuple{json::field("password", "password", &IKEv2PasswordArguments::password).secret()};
    }
};

// The argument of "ikev2.save", after the password when there is one.
struct IKEv2SaveArguments
{
    IKEv2Profile profile;

    static constexpr std::string_view recordName = "IKEv2SaveArguments";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profile", "profile", &IKEv2SaveArguments::profile)};
    }
};

// The answer of "ikev2.load" and "ikev2.save": the member's profile, null when there is none, with the
// status members (ProfileStatus) after it.
struct IKEv2ProfileAnswer
{
    std::optional<IKEv2Profile> profile;

    static constexpr std::string_view recordName = "IKEv2ProfileAnswer";
    static constexpr auto fields()
    {
        return std::tuple{json::field("profile", "profile", &IKEv2ProfileAnswer::profile).nullWhenEmpty()};
    }
};

inline constexpr const char* kIKEv2ProfileId = "ikev2";

} // namespace ravix::platform

// Both travel as their numbers.
template <>
struct ravix::json::Codec<ravix::platform::IKEv2DeadPeerDetectionRate>
    : IntegerEnumCodec<ravix::platform::IKEv2DeadPeerDetectionRate, 0, 3>
{
};

template <>
struct ravix::json::Codec<ravix::platform::IKEv2AuthenticationMethod>
    : IntegerEnumCodec<ravix::platform::IKEv2AuthenticationMethod, 0, 2>
{
};

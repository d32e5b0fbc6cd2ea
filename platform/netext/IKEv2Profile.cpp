/*
 * Converts an IKEv2 profile to and from the JSON used on the wire. The two directions mirror each
 * other key by key, so a key changed in one has to change in the other. IKEv2Profile handles the
 * outer object and passes the nested parts on: each rule to OnDemandRule, the protocol to the
 * ikev2Protocol functions. Reading stops at the first bad field by throwing, so a caller gets a
 * whole profile or none.
 */
#include "platform/netext/IKEv2Profile.h"

namespace ravix::platform {

namespace {

[[noreturn]] void bad(const std::string& what)
{
    throw WireError(WireErrorCode::BadRequest, what);
}

// Checks the range, both ends included, before narrowing to int, so the casts to enum types below
// can't yield an unnamed value. With limits 0 and 3, a rate of 4 throws "bad
// deadPeerDetectionRate". The limits passed in must follow the enums in the header.
int enumField(const Json& json, const char* key, int low, int high)
{
    const auto value = requireInteger(json, key);
    if (value < low || value > high)
        bad(std::string("bad ") + key);
    return static_cast<int>(value);
}

} // namespace

Json ikev2ProtocolJson(const IKEv2Protocol& protocol)
{
    Json json = Json::object();
    json["serverAddress"] = protocol.serverAddress;
    json["remoteIdentifier"] = protocol.remoteIdentifier;
    json["username"] = protocol.username ? Json(*protocol.username) : Json(nullptr);
    // JSON strings carry text, so the raw bytes travel as base64.
    json["passwordReference"] = toBase64(protocol.passwordReference);
    json["serverCertificate"] = toBase64(protocol.serverCertificate);
    json["disconnectOnSleep"] = protocol.disconnectOnSleep;
    json["deadPeerDetectionRate"] = static_cast<int>(protocol.deadPeerDetectionRate);
    json["authenticationMethod"] = static_cast<int>(protocol.authenticationMethod);
    json["useExtendedAuthentication"] = protocol.useExtendedAuthentication;
    return json;
}

IKEv2Protocol ikev2ProtocolFromJson(const Json& json)
{
    if (!json.is_object())
        bad("protocolConfiguration must be an object");
    IKEv2Protocol protocol;
    protocol.serverAddress = requireString(json, "serverAddress");
    protocol.remoteIdentifier = requireString(json, "remoteIdentifier");
    // An absent username and a null one both mean none; a value of another type is refused by
    // requireString.
    if (json.contains("username") && !json.at("username").is_null())
        protocol.username = requireString(json, "username");
    protocol.passwordReference = fromBase64(requireString(json, "passwordReference"));
    protocol.serverCertificate = fromBase64(requireString(json, "serverCertificate"));
    protocol.disconnectOnSleep = requireBool(json, "disconnectOnSleep");
    protocol.deadPeerDetectionRate
            = static_cast<IKEv2DeadPeerDetectionRate>(enumField(json, "deadPeerDetectionRate", 0, 3));
    protocol.authenticationMethod = static_cast<IKEv2AuthenticationMethod>(enumField(json, "authenticationMethod", 0, 2));
    protocol.useExtendedAuthentication = requireBool(json, "useExtendedAuthentication");
    return protocol;
}

Json IKEv2Profile::toJson() const
{
    Json json = Json::object();
    json["localizedDescription"] = localizedDescription;
    json["isEnabled"] = isEnabled;
    json["isOnDemandEnabled"] = isOnDemandEnabled;
    Json rules = Json::array();
    for (const auto& rule : onDemandRules)
        rules.push_back(rule.toJson());
    json["onDemandRules"] = std::move(rules);
    // A missing configuration is written as null, which fromJson reads back as nullopt.
    json["protocolConfiguration"] = protocolConfiguration ? ikev2ProtocolJson(*protocolConfiguration) : Json(nullptr);
    return json;
}

IKEv2Profile IKEv2Profile::fromJson(const Json& json)
{
    if (!json.is_object())
        bad("profile must be an object");
    IKEv2Profile profile;
    profile.localizedDescription = requireString(json, "localizedDescription");
    profile.isEnabled = requireBool(json, "isEnabled");
    profile.isOnDemandEnabled = requireBool(json, "isOnDemandEnabled");
    const Json& rules = requireField(json, "onDemandRules");
    // Without this check, an object in place of the list would have its values walked as if they
    // were rules.
    if (!rules.is_array())
        bad("onDemandRules must be a list");
    for (const auto& rule : rules)
        profile.onDemandRules.push_back(OnDemandRule::fromJson(rule));
    if (json.contains("protocolConfiguration") && !json.at("protocolConfiguration").is_null())
        profile.protocolConfiguration = ikev2ProtocolFromJson(json.at("protocolConfiguration"));
    return profile;
}

} // namespace ravix::platform

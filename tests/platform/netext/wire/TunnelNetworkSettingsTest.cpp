/*
 * Pins the JSON form of tunnel network settings, provider tunnel profiles and IKEv2 profiles: the
 * text the encoders write, byte for byte, and the documents the decoders take or refuse. Fixture
 * functions build a filled-in object, a constant next to them holds its exact encoding, and tests
 * go between the two in both directions. The parameterised suites take a good document, change or
 * remove one value per row, and expect either a successful read or a WireError. The edit suites
 * start from the same constants as the byte tests, so a format change has to reach fixture,
 * constant and rows together.
 */
#include <gtest/gtest.h>

#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/wire/TunnelNetworkSettings.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

Json validSettings()
{
    return Json::parse(R"({
        "interfaceName": "tun7",
        "tunnelRemoteAddress": "203.0.113.5",
        "mtu": 1400,
        "ipv4": {"addresses": ["10.8.0.6"], "subnetMasks": ["255.255.255.0"],
                 "includedRoutes": [{"destinationAddress": "0.0.0.0", "destinationSubnetMask": "0.0.0.0"}],
                 "excludedRoutes": [{"destinationAddress": "192.0.2.77", "destinationSubnetMask": "255.255.255.0",
                                     "gatewayAddress": "192.0.2.1"}]},
        "ipv6": {"addresses": ["fd00:8::6"], "networkPrefixLengths": [64],
                 "includedRoutes": [{"destinationAddress": "::", "destinationNetworkPrefixLength": 0}]},
        "dns": {"servers": ["10.8.0.1", "fd00:8::1"], "searchDomains": ["corp.example"], "matchDomains": [""]}
    })");
}

// One row replaces one value of validSettings() and leaves the rest good, so a refusal can only
// come from that value. A row has no accepted flag: whatever is listed for this suite must be
// refused.
struct BadSettingsCase
{
    // Becomes the last part of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique among the rows.
    const char* name;
    const char* pointer; // JSON pointer of the value to replace
    // May be of another JSON type than the value it replaces: the text "1400" for the number 1400,
    // or an empty array for the whole list of masks.
    Json value;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of its parameter type. Without it a failing row would be printed as raw bytes instead of its
// name.
void PrintTo(const BadSettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadSettingsTest : public testing::TestWithParam<BadSettingsCase>
{
};

} // namespace

// Reads the good document and checks the converted fields, not the JSON: masks have become prefix
// lengths and route destinations have lost their host bits.
TEST(TunnelNetworkSettings, ParsesAndNormalisesEveryPart)
{
    // Returned by value and independent of the temporary JSON document, which is gone after this
    // statement.
    const auto settings = TunnelNetworkSettings::fromJson(validSettings());
    EXPECT_EQ(settings.interfaceName, "tun7");
    EXPECT_EQ(settings.mtu, 1400);
    // ASSERT rather than EXPECT, because the next line indexes the list: with an empty list the
    // test has to stop here instead of reading past its end.
    ASSERT_EQ(settings.ipv4Addresses.size(), 1u);
    EXPECT_EQ(settings.ipv4Addresses[0].prefixLength, 24);
    ASSERT_EQ(settings.ipv4IncludedRoutes.size(), 1u);
    EXPECT_TRUE(settings.ipv4IncludedRoutes[0].isDefault());
    // A route to a host inside a network names the network, as the kernel wants it.
    ASSERT_EQ(settings.ipv4ExcludedRoutes.size(), 1u);
    EXPECT_EQ(settings.ipv4ExcludedRoutes[0].destination, QHostAddress("192.0.2.0"));
    EXPECT_EQ(settings.ipv4ExcludedRoutes[0].gateway, QHostAddress("192.0.2.1"));
    EXPECT_EQ(settings.ipv6Addresses[0].prefixLength, 64);
    // dns is optional and is dereferenced on the next line, so the test must end here when it is
    // unset.
    ASSERT_TRUE(settings.dns);
    EXPECT_EQ(settings.dns->matchDomains, std::vector<std::string>{""});

    // The provider's own JSON comes back identical through the daemon's side.
    const auto again = TunnelNetworkSettings::fromJson(settings.toJson());
    EXPECT_EQ(again.toJson(), settings.toJson());
}

// Only the interface name and the remote address are given, which is enough for a successful read.
// What was left out must stay distinguishable from a value that was sent, so there is no default
// MTU and no empty DNS object.
TEST(TunnelNetworkSettings, AbsentPartsStayAbsent)
{
    const auto settings = TunnelNetworkSettings::fromJson(
            Json{{"interfaceName", "tun0"}, {"tunnelRemoteAddress", "2001:db8::1"}});
    EXPECT_FALSE(settings.mtu);
    EXPECT_FALSE(settings.dns);
    EXPECT_TRUE(settings.ipv4Addresses.empty());
    // A family with no addresses and no routes is left out of the output altogether, not written
    // as an object of empty lists.
    EXPECT_FALSE(settings.toJson().contains("ipv4"));
}

// Runs once per BadSettingsCase row. The refusal has to come from fromJson itself, so a caller
// never holds a half-read settings object.
TEST_P(BadSettingsTest, IsRefusedBeforeAnythingIsApplied)
{
    Json json = validSettings();
    // Indexing with a JSON pointer creates a missing member instead of failing. A mistyped pointer
    // would therefore add an unknown member and leave the good value in place, and the row would
    // end in "accepted".
    json[Json::json_pointer(GetParam().pointer)] = GetParam().value;
    try {
        TunnelNetworkSettings::fromJson(json);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // either; it leaves the test body and googletest reports the row as failed.
        FAIL() << "accepted";
    } catch (const WireError& error) {
        // The code matters as well as the type: bad input has to be reported as the sender's
        // mistake, not as an internal error.
        EXPECT_EQ(error.code(), WireErrorCode::BadRequest);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Values, BadSettingsTest, testing::Values(
    BadSettingsCase{"InterfaceWithShellText",   "/interfaceName",              "tun0;reboot"},
    BadSettingsCase{"InterfaceTooLong",         "/interfaceName",              "abcdefghijklmnop"},
    BadSettingsCase{"InterfaceDotDot",          "/interfaceName",              ".."},
    BadSettingsCase{"ServerNotAnAddress",       "/tunnelRemoteAddress",        "vpn.example"},
    BadSettingsCase{"MtuTooSmall",              "/mtu",                        100},
    BadSettingsCase{"MtuNotANumber",            "/mtu",                        "1400"},
    BadSettingsCase{"MaskNotContiguous",        "/ipv4/subnetMasks/0",         "255.0.255.0"},
    BadSettingsCase{"Ipv6AddressInIpv4",        "/ipv4/addresses/0",           "fd00::1"},
    BadSettingsCase{"MasksShorterThanAddresses","/ipv4/subnetMasks",           Json::array()},
    BadSettingsCase{"Ipv6PrefixTooLong",        "/ipv6/networkPrefixLengths/0", 129},
    BadSettingsCase{"RouteWithoutMask",         "/ipv4/includedRoutes/0",      Json{{"destinationAddress", "0.0.0.0"}}},
    BadSettingsCase{"DnsServerName",            "/dns/servers/0",              "dns.example"},
    BadSettingsCase{"DomainWithNewline",        "/dns/searchDomains/0",        "corp.example\nnameserver 6.6.6.6"},
    BadSettingsCase{"DomainWithSpace",          "/dns/matchDomains/0",         "a b"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(TunnelProfile, KeepsTheProviderConfigurationOpaqueAndOrdered)
{
    // The id is not set here, so the profile also shows that an empty id survives encoding and
    // decoding.
    TunnelProfile profile;
    profile.localizedDescription = "SUB-1";
    profile.isEnabled = true;
    profile.onDemandRules = {OnDemandRule{}};
    TunnelProviderProtocol protocol;
    // username stays unset in this protocol object; the check near the end of the round trip
    // relies on it.
    protocol.serverAddress = "203.0.113.5";
    protocol.providerConfiguration =
            Json::parse(R"({"subID":"SUB-1","cryptionKey":{"base64":"AAEC"},"a":[1,{"z":0,"b":1}]})");
    profile.protocolConfiguration = protocol;

    // One trip through both directions; the checks below compare this copy with the objects it was
    // made from.
    const auto back = TunnelProfile::fromJson(profile.toJson());
    // Comparing the dumped text makes member order count. A container that sorts its keys would
    // move "a" to the front and write {"b":1,"z":0} for the inner object, and this check would
    // fail.
    EXPECT_EQ(back.protocolConfiguration->providerConfiguration.dump(),
            protocol.providerConfiguration.dump());
    EXPECT_EQ(back.onDemandRules, profile.onDemandRules);
    // An unset username is encoded as null, and null has to read back as an empty optional, not as
    // an empty string.
    EXPECT_FALSE(back.protocolConfiguration->username.has_value());

    // Both refusals start from the encoding that was just read successfully, so the edited member
    // is the only possible cause.
    Json other = profile.toJson();
    // The rule is well formed and differs from an accepted one only in its action: "disconnect" is
    // refused, not read and ignored.
    other["onDemandRules"] = Json::parse(R"([{"action":"disconnect","interfaceTypeMatch":0}])");
    EXPECT_THROW(TunnelProfile::fromJson(other), WireError);
    // Starts over from the good encoding. Without this the bad rule from the previous step would
    // still be there, and the next check would pass whatever happened to providerConfiguration.
    other = profile.toJson();
    // Opaque does not mean unchecked: the members inside are passed through as they are, but the
    // value itself must be a JSON object.
    other["protocolConfiguration"]["providerConfiguration"] = "text";
    EXPECT_THROW(TunnelProfile::fromJson(other), WireError);
}

// --- stored and sent profiles: exact bytes, and what reads and what is refused --------------------------

namespace {

// The object form of kFullTunnelProfile; the two must change together. isOnDemandEnabled and
// excludeLocalNetworks are not set, so the constant also pins their default of false.
TunnelProfile fullTunnelProfile()
{
    TunnelProfile profile;
    profile.id = "P1";
    profile.localizedDescription = "SUB-1";
    profile.isEnabled = true;
    // A default-constructed rule is the one form the decoders take; it is written as action
    // "connect" with interfaceTypeMatch 0.
    profile.onDemandRules = {OnDemandRule{}};
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.username = "member";
    protocol.providerBundleIdentifier = "kr.ravix.tunnel";
    // The members are out of alphabetical order, "z" before "a", so the byte comparison also
    // catches an encoder that sorts them.
    protocol.providerConfiguration = Json::parse(R"({"z":1,"a":{"base64":"AAEC"}})");
    protocol.disconnectOnSleep = true;
    protocol.includeAllNetworks = true;
    profile.protocolConfiguration = protocol;
    return profile;
}

// The object form of kFullIKEv2Profile. This kind of profile has no id. isEnabled, username,
// disconnectOnSleep and the authentication method are left at their defaults, which the constant
// shows as false, null, false and 0.
IKEv2Profile fullIKEv2Profile()
{
    IKEv2Profile profile;
    profile.localizedDescription = "SUB-2";
    profile.isOnDemandEnabled = true;
    profile.onDemandRules = {OnDemandRule{}};
    IKEv2Protocol protocol;
    protocol.serverAddress = "198.51.100.2";
    protocol.remoteIdentifier = "vpn.example";
    // Held as bytes and written as base64, so the three characters "ref" appear in the constant as
    // "cmVm".
    protocol.passwordReference = "ref";
    // The length must be passed explicitly. The first byte is zero, so a constructor that looks
    // for the terminator would yield an empty array instead of the three bytes that encode to
    // "AAEC".
    protocol.serverCertificate = QByteArray("\x00\x01\x02", 3);
    // Enumerators travel as numbers; High is written as 3, the largest value the decoder takes.
    protocol.deadPeerDetectionRate = IKEv2DeadPeerDetectionRate::High;
    protocol.useExtendedAuthentication = true;
    profile.protocolConfiguration = protocol;
    return profile;
}

// Compared as text, so member order, spacing and the spelling of each value are part of the
// format. The adjacent raw literals are joined by the compiler with nothing between them, which is
// why each piece carries its own comma.
constexpr const char* kFullTunnelProfile =
        R"({"id":"P1","localizedDescription":"SUB-1","isEnabled":true,"isOnDemandEnabled":false,)"
        R"("onDemandRules":[{"action":"connect","interfaceTypeMatch":0}],)"
        R"("protocolConfiguration":{"serverAddress":"203.0.113.5","username":"member",)"
        R"("providerBundleIdentifier":"kr.ravix.tunnel","providerConfiguration":{"z":1,"a":{"base64":"AAEC"}},)"
        R"("disconnectOnSleep":true,"includeAllNetworks":true,"excludeLocalNetworks":false}})";

// Unlike the tunnel profile it starts without an id. The unset username appears as an explicit
// null instead of being left out.
constexpr const char* kFullIKEv2Profile =
        R"({"localizedDescription":"SUB-2","isEnabled":false,"isOnDemandEnabled":true,)"
        R"("onDemandRules":[{"action":"connect","interfaceTypeMatch":0}],)"
        R"("protocolConfiguration":{"serverAddress":"198.51.100.2","remoteIdentifier":"vpn.example",)"
        R"("username":null,"passwordReference":"cmVm","serverCertificate":"AAEC","disconnectOnSleep":false,)"
        R"("deadPeerDetectionRate":3,"authenticationMethod":0,"useExtendedAuthentication":true}})";

} // namespace

// Covers the filled-in and the default-constructed form of both profile types, so that a new
// member, a changed default or a reordering shows up as a text difference.
TEST(ProfileJson, EncodesToExactBytes)
{
    EXPECT_EQ(fullTunnelProfile().toJson().dump(), kFullTunnelProfile);
    // An empty profile still writes every member: the rule list as [] and the unset protocol as
    // null. A reader can rely on the keys being there.
    EXPECT_EQ(TunnelProfile{}.toJson().dump(),
            R"({"id":"","localizedDescription":"","isEnabled":false,"isOnDemandEnabled":false,"onDemandRules":[],)"
            R"("protocolConfiguration":null})");
    // A copy of the full profile in which only the username is cleared.
    TunnelProfile noUser = fullTunnelProfile();
    noUser.protocolConfiguration->username.reset();
    // The comma in the searched text shows that null is the whole value and that another member
    // follows it.
    EXPECT_NE(noUser.toJson().dump().find(R"("username":null,)"), std::string::npos);

    EXPECT_EQ(fullIKEv2Profile().toJson().dump(), kFullIKEv2Profile);
    EXPECT_EQ(IKEv2Profile{}.toJson().dump(),
            R"({"localizedDescription":"","isEnabled":false,"isOnDemandEnabled":false,"onDemandRules":[],)"
            R"("protocolConfiguration":null})");
}

// The tunnel profile is checked by encoding it again and comparing the text, the IKEv2 profile by
// comparing the decoded object with its fixture.
TEST(ProfileJson, DecodesBackToTheSameProfile)
{
    const TunnelProfile tunnel = TunnelProfile::fromJson(Json::parse(kFullTunnelProfile));
    EXPECT_EQ(tunnel.toJson().dump(), kFullTunnelProfile);
    // An empty optional never equals a string, so this covers both that the username is present
    // and what it holds.
    EXPECT_EQ(tunnel.protocolConfiguration->username, "member");
    EXPECT_EQ(IKEv2Profile::fromJson(Json::parse(kFullIKEv2Profile)), fullIKEv2Profile());
}

namespace {

// One change to a good document: the value at `pointer` replaced, or removed when `remove` is set.
struct ProfileEdit
{
    // Used as the suffix of the test name, so it must be unique within one table; the tunnel and
    // IKEv2 tables may share names because their suites differ.
    const char* name;
    // May point at a member the document does not have, as "/extra" does; the edit then adds it.
    const char* pointer;
    // Not looked at when the row removes the member.
    Json value;
    // True means that decoding must not throw, false that it must throw a WireError. It says
    // nothing of the values that were read.
    bool accepted;
    // Last and defaulted, so that rows which replace a value can leave it out.
    bool remove = false;
};

void PrintTo(const ProfileEdit& c, std::ostream* os)
{
    *os << c.name;
}

// Turns a row into the document to decode. Removing and setting to null are separate edits because
// the decoders may treat them separately. For "/protocolConfiguration/username" a removal looks up
// "/protocolConfiguration" and erases the key "username" from it.
Json edited(const char* document, const ProfileEdit& edit)
{
    // Parsed again for each row, so edits do not pile up.
    Json json = Json::parse(document);
    const Json::json_pointer pointer(edit.pointer);
    // The lookup of the parent throws when it does not exist, but erasing a key that is not there
    // does nothing. A misspelt last part of the pointer would leave the good document unchanged.
    // The parent must be an object, since elements of an array cannot be erased by key.
    if (edit.remove)
        json.at(pointer.parent_pointer()).erase(pointer.back());
    else
        json[pointer] = edit.value;
    return json;
}

// Kept apart from the IKEv2 suite because the two decoders differ: a missing rule list is accepted
// here and refused there.
class TunnelProfileEditTest : public testing::TestWithParam<ProfileEdit>
{
};

class IKEv2ProfileEditTest : public testing::TestWithParam<ProfileEdit>
{
};

// Fills the value column of rows that remove a member. It is a JSON null, so a row that uses it
// without setting remove would test null and not absence.
const Json kRemoved;

} // namespace

// Shared by both suites: Profile is any type with a static fromJson that reports bad input as
// WireError. A different exception type fails the row in either branch.
template <typename Profile>
void expectReadsOrRefuses(const char* document, const ProfileEdit& edit)
{
    const Json json = edited(document, edit);
    // The edited document is added to the failure message, since the row's name alone does not
    // show what was decoded.
    if (edit.accepted)
        EXPECT_NO_THROW(Profile::fromJson(json)) << json.dump();
    else
        EXPECT_THROW(Profile::fromJson(json), WireError) << json.dump();
}

// The rows draw the line between optional and required members. The id, the rule list, the
// protocol and the username may be missing; the description, the server address, the provider
// configuration and the sleep flag may not. Types are strict, so isEnabled refuses both 1 and
// "true". A list of 257 rules is refused although each rule in it is good, and unknown members are
// ignored.
TEST_P(TunnelProfileEditTest, ReadsOrRefuses)
{
    expectReadsOrRefuses<TunnelProfile>(kFullTunnelProfile, GetParam());
}

// Runs the same check as the tunnel suite against the IKEv2 document, with its own table of
// expectations.
TEST_P(IKEv2ProfileEditTest, ReadsOrRefuses)
{
    expectReadsOrRefuses<IKEv2Profile>(kFullIKEv2Profile, GetParam());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Edits, TunnelProfileEditTest, testing::Values(
    ProfileEdit{"IdMissing",                 "/id",                     kRemoved,        true,  true},
    ProfileEdit{"IdNull",                    "/id",                     nullptr,         true},
    ProfileEdit{"IdNumber",                  "/id",                     7,               false},
    ProfileEdit{"UnknownMemberIgnored",      "/extra",                  Json::array(),   true},
    ProfileEdit{"DescriptionMissing",        "/localizedDescription",   kRemoved,        false, true},
    ProfileEdit{"DescriptionNull",           "/localizedDescription",   nullptr,         false},
    ProfileEdit{"EnabledAsText",             "/isEnabled",              "true",          false},
    ProfileEdit{"EnabledAsNumber",           "/isEnabled",              1,               false},
    ProfileEdit{"RulesMissing",              "/onDemandRules",          kRemoved,        true,  true},
    ProfileEdit{"RulesNull",                 "/onDemandRules",          nullptr,         true},
    ProfileEdit{"RulesObject",               "/onDemandRules",          Json::object(),  false},
    ProfileEdit{"TooManyRules",              "/onDemandRules",          Json(std::vector<Json>(257, Json{{"action", "connect"}, {"interfaceTypeMatch", 0}})), false},
    ProfileEdit{"RuleDisconnect",            "/onDemandRules/0/action", "disconnect",    false},
    ProfileEdit{"RuleOtherInterface",        "/onDemandRules/0/interfaceTypeMatch", 1,   false},
    ProfileEdit{"RuleNotObject",             "/onDemandRules/0",        "connect",       false},
    ProfileEdit{"ProtocolMissing",           "/protocolConfiguration",  kRemoved,        true,  true},
    ProfileEdit{"ProtocolNull",              "/protocolConfiguration",  nullptr,         true},
    ProfileEdit{"ProtocolText",              "/protocolConfiguration",  "x",             false},
    ProfileEdit{"UsernameMissing",           "/protocolConfiguration/username", kRemoved, true, true},
    ProfileEdit{"UsernameNumber",            "/protocolConfiguration/username", 1,       false},
    ProfileEdit{"ServerAddressMissing",      "/protocolConfiguration/serverAddress", kRemoved, false, true},
    ProfileEdit{"ConfigurationMissing",      "/protocolConfiguration/providerConfiguration", kRemoved, false, true},
    ProfileEdit{"ConfigurationArray",        "/protocolConfiguration/providerConfiguration", Json::array(), false},
    ProfileEdit{"ConfigurationNull",         "/protocolConfiguration/providerConfiguration", nullptr, false},
    ProfileEdit{"ConfigurationEmptyObject",  "/protocolConfiguration/providerConfiguration", Json::object(), true},
    ProfileEdit{"SleepMissing",              "/protocolConfiguration/disconnectOnSleep", kRemoved, false, true},
    ProfileEdit{"ExcludeLocalNull",          "/protocolConfiguration/excludeLocalNetworks", nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Stricter than the tunnel table on rules: missing or null is refused, and a profile without rules
// has to send []. Enumerators are range-checked integers. For the dead peer rate 0 is read and 4
// and -1 are refused; for the authentication method 2 is read and 3 refused. The text "2" and the
// fraction 2.0 are refused although their value would be in range.
INSTANTIATE_TEST_SUITE_P(Edits, IKEv2ProfileEditTest, testing::Values(
    ProfileEdit{"UnknownMemberIgnored",      "/extra",                  1,               true},
    ProfileEdit{"DescriptionNumber",         "/localizedDescription",   1,               false},
    ProfileEdit{"RulesMissing",              "/onDemandRules",          kRemoved,        false, true},
    ProfileEdit{"RulesNull",                 "/onDemandRules",          nullptr,         false},
    ProfileEdit{"RulesEmpty",                "/onDemandRules",          Json::array(),   true},
    ProfileEdit{"RuleDisconnect",            "/onDemandRules/0/action", "disconnect",    false},
    ProfileEdit{"ProtocolMissing",           "/protocolConfiguration",  kRemoved,        true,  true},
    ProfileEdit{"ProtocolNull",              "/protocolConfiguration",  nullptr,         true},
    ProfileEdit{"UsernameText",              "/protocolConfiguration/username", "member", true},
    ProfileEdit{"UsernameMissing",           "/protocolConfiguration/username", kRemoved, true, true},
    ProfileEdit{"UsernameBoolean",           "/protocolConfiguration/username", true,    false},
    ProfileEdit{"RemoteIdentifierMissing",   "/protocolConfiguration/remoteIdentifier", kRemoved, false, true},
    ProfileEdit{"ReferenceNotBase64",        "/protocolConfiguration/passwordReference", "@@", false},
    ProfileEdit{"ReferenceEmpty",            "/protocolConfiguration/passwordReference", "", true},
    ProfileEdit{"CertificateMissing",        "/protocolConfiguration/serverCertificate", kRemoved, false, true},
    ProfileEdit{"RateNone",                  "/protocolConfiguration/deadPeerDetectionRate", 0, true},
    ProfileEdit{"RateAboveRange",            "/protocolConfiguration/deadPeerDetectionRate", 4, false},
    ProfileEdit{"RateNegative",              "/protocolConfiguration/deadPeerDetectionRate", -1, false},
    ProfileEdit{"RateAsText",                "/protocolConfiguration/deadPeerDetectionRate", "2", false},
    ProfileEdit{"RateAsFraction",            "/protocolConfiguration/deadPeerDetectionRate", 2.0, false},
    ProfileEdit{"MethodSharedSecret",        "/protocolConfiguration/authenticationMethod", 2, true},
    ProfileEdit{"MethodAboveRange",          "/protocolConfiguration/authenticationMethod", 3, false},
    ProfileEdit{"ExtendedAuthMissing",       "/protocolConfiguration/useExtendedAuthentication", kRemoved, false, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// --- network settings a provider sends: exact bytes, and what reads and what is refused ------------------

namespace {

// The object form of kFullNetworkSettings. It has routes with and without a gateway in both
// families, so both spellings of a route are pinned. ipv4CoveredRoutes stays empty and has a test
// of its own.
TunnelNetworkSettings fullNetworkSettings()
{
    TunnelNetworkSettings settings;
    settings.interfaceName = "tun7";
    settings.tunnelRemoteAddress = QHostAddress("203.0.113.5");
    settings.mtu = 1400;
    settings.ipv4Addresses = {{QHostAddress("10.8.0.6"), 24}, {QHostAddress("10.9.0.1"), 32}};
    // With no gateway the encoder leaves gatewayAddress out; it does not write null as it does for
    // an unset MTU.
    settings.ipv4IncludedRoutes = {{QHostAddress("0.0.0.0"), 0, std::nullopt}};
    // A prefix that does not end on a byte boundary: 25 bits are three full bytes and the top bit
    // of the fourth, so the mask is 255.255.255.128.
    settings.ipv4ExcludedRoutes = {{QHostAddress("192.0.2.0"), 25, QHostAddress("192.0.2.1")}};
    settings.ipv6Addresses = {{QHostAddress("fd00:8::6"), 64}};
    settings.ipv6IncludedRoutes = {{QHostAddress("::"), 0, QHostAddress("fd00:8::1")}};
    settings.ipv6ExcludedRoutes = {{QHostAddress("2001:db8::"), 32, std::nullopt}};
    // Servers, search domains and match domains, in that order. The servers mix both families,
    // unlike the address and route lists, which belong to one family each.
    settings.dns = DnsSettings{{QHostAddress("10.8.0.1"), QHostAddress("fd00:8::1")}, {"corp.example"}, {""}};
    return settings;
}

// IPv4 prefixes are written as dotted masks and IPv6 prefixes as numbers, under different member
// names, so the two families cannot share one route format.
constexpr const char* kFullNetworkSettings =
        R"({"interfaceName":"tun7","tunnelRemoteAddress":"203.0.113.5","mtu":1400,)"
        R"("ipv4":{"addresses":["10.8.0.6","10.9.0.1"],"subnetMasks":["255.255.255.0","255.255.255.255"],)"
        R"("includedRoutes":[{"destinationAddress":"0.0.0.0","destinationSubnetMask":"0.0.0.0"}],)"
        R"("excludedRoutes":[{"destinationAddress":"192.0.2.0","destinationSubnetMask":"255.255.255.128",)"
        R"("gatewayAddress":"192.0.2.1"}]},)"
        R"("ipv6":{"addresses":["fd00:8::6"],"networkPrefixLengths":[64],)"
        R"("includedRoutes":[{"destinationAddress":"::","destinationNetworkPrefixLength":0,"gatewayAddress":"fd00:8::1"}],)"
        R"("excludedRoutes":[{"destinationAddress":"2001:db8::","destinationNetworkPrefixLength":32}]},)"
        R"("dns":{"servers":["10.8.0.1","fd00:8::1"],"searchDomains":["corp.example"],"matchDomains":[""]}})";

// One change to kFullNetworkSettings; a refusal's message names `where`.
struct SettingsEdit
{
    const char* name;
    const char* pointer;
    // Rows that remove a member pass nullptr here, and it is not used.
    Json value;
    bool accepted;
    // Looked for anywhere in the message, so a row may give a full path such as
    // "ipv4.excludedRoutes[0].gatewayAddress" or just the member name. Accepted rows have no
    // message to check and leave it empty.
    const char* where = "";
    // Comes after where, so an accepted row that removes a member has to spell out an empty where
    // first.
    bool remove = false;
};

void PrintTo(const SettingsEdit& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkSettingsEditTest : public testing::TestWithParam<SettingsEdit>
{
};

Json routes(std::size_t count)
{
    // The parentheses matter: they convert the vector itself into the JSON array, where braces
    // could be taken as an initializer list and wrap it in a second array.
    return Json(std::vector<Json>(count,
            Json{{"destinationAddress", "10.0.0.0"}, {"destinationSubnetMask", "255.0.0.0"}}));
}

} // namespace

// Goes from the full settings to the smallest ones and then to settings with parts half filled, to
// fix when a member is written, written as null or left out.
TEST(NetworkSettingsJson, EncodesToExactBytes)
{
    EXPECT_EQ(fullNetworkSettings().toJson().dump(), kFullNetworkSettings);

    // The interface name and remote address are the only values set. The unset MTU is still
    // written, as null, while both families and DNS vanish.
    TunnelNetworkSettings minimal;
    minimal.interfaceName = "tun0";
    minimal.tunnelRemoteAddress = QHostAddress("2001:db8::1");
    EXPECT_EQ(minimal.toJson().dump(),
            R"({"interfaceName":"tun0","tunnelRemoteAddress":"2001:db8::1","mtu":null})");

    // A family is written once it has anything, with every list; DNS whenever it is set.
    TunnelNetworkSettings routesOnly = minimal;
    // A single excluded route is enough for the ipv4 object to appear, with its address and mask
    // lists empty.
    routesOnly.ipv4ExcludedRoutes = {{QHostAddress("198.51.100.0"), 24, std::nullopt}};
    routesOnly.ipv6Addresses = {{QHostAddress("fd00::2"), 128}};
    // Set but empty is not the same as unset: it produces a dns object with three empty lists,
    // where the minimal settings have no dns member.
    routesOnly.dns = DnsSettings{};
    EXPECT_EQ(routesOnly.toJson().dump(),
            R"({"interfaceName":"tun0","tunnelRemoteAddress":"2001:db8::1","mtu":null,)"
            R"("ipv4":{"addresses":[],"subnetMasks":[],"includedRoutes":[],)"
            R"("excludedRoutes":[{"destinationAddress":"198.51.100.0","destinationSubnetMask":"255.255.255.0"}]},)"
            R"("ipv6":{"addresses":["fd00::2"],"networkPrefixLengths":[128],"includedRoutes":[],"excludedRoutes":[]},)"
            R"("dns":{"servers":[],"searchDomains":[],"matchDomains":[]}})");
}

// The routes the default route covers are written only where there are any: a provider that sends none
// writes the settings as before.
TEST(NetworkSettingsJson, CoveredRoutesGoBothWays)
{
    TunnelNetworkSettings settings;
    settings.interfaceName = "tun0";
    settings.tunnelRemoteAddress = QHostAddress("203.0.113.5");
    settings.ipv4IncludedRoutes = {{QHostAddress("0.0.0.0"), 0, std::nullopt}};
    settings.ipv4CoveredRoutes = {{QHostAddress("192.168.0.0"), 16, QHostAddress("10.8.0.1")}};
    // The covered list comes last within ipv4, after the excluded routes, which are written even
    // when empty.
    constexpr const char* json =
            R"({"interfaceName":"tun0","tunnelRemoteAddress":"203.0.113.5","mtu":null,)"
            R"("ipv4":{"addresses":[],"subnetMasks":[],)"
            R"("includedRoutes":[{"destinationAddress":"0.0.0.0","destinationSubnetMask":"0.0.0.0"}],)"
            R"("excludedRoutes":[],)"
            R"("coveredRoutes":[{"destinationAddress":"192.168.0.0","destinationSubnetMask":"255.255.0.0",)"
            R"("gatewayAddress":"10.8.0.1"}]}})";
    EXPECT_EQ(settings.toJson().dump(), json);
    EXPECT_EQ(TunnelNetworkSettings::fromJson(Json::parse(json)).ipv4CoveredRoutes,
            settings.ipv4CoveredRoutes);
    // A document without the member reads as an empty list, so settings from a provider that does
    // not send it are still accepted.
    EXPECT_TRUE(TunnelNetworkSettings::fromJson(Json::parse(kFullNetworkSettings)).ipv4CoveredRoutes.empty());
}

// Checks the text and the fields. Encoding again would not notice a decoder and an encoder that
// make matching mistakes, whereas comparing with the fixture does.
TEST(NetworkSettingsJson, DecodesBackToTheSameSettings)
{
    const auto settings = TunnelNetworkSettings::fromJson(Json::parse(kFullNetworkSettings));
    EXPECT_EQ(settings.toJson().dump(), kFullNetworkSettings);
    EXPECT_EQ(settings.ipv4Addresses, fullNetworkSettings().ipv4Addresses);
    EXPECT_EQ(settings.ipv6IncludedRoutes, fullNetworkSettings().ipv6IncludedRoutes);
    EXPECT_EQ(settings.dns, fullNetworkSettings().dns);
    // Valid JSON that is not an object must end in the wire error type as well, not in an
    // exception of the JSON library.
    EXPECT_THROW(TunnelNetworkSettings::fromJson(Json::array()), WireError);
    EXPECT_THROW(TunnelNetworkSettings::fromJson(Json("tun0")), WireError);
}

// The rows fix limits from both sides: an interface name of 15 characters is read while
// BadSettingsTest refuses 16, an MTU is read at 576 and 65535 and refused at 65536, and a route
// list is read at 1000 entries and refused at 1001. Addresses and prefixes must pair up, so
// leaving out only the IPv6 prefixes is refused but leaving out both lists is not. An MTU of 2 to
// the power of 63 must be refused, not wrapped into range.
TEST_P(NetworkSettingsEditTest, ReadsOrRefuses)
{
    const SettingsEdit& edit = GetParam();
    Json json = Json::parse(kFullNetworkSettings);
    const Json::json_pointer pointer(edit.pointer);
    // The same edit that edited() makes for profiles, written out because the row type differs.
    if (edit.remove)
        json.at(pointer.parent_pointer()).erase(pointer.back());
    else
        json[pointer] = edit.value;
    try {
        TunnelNetworkSettings::fromJson(json);
        // Reached only if decoding succeeded, so it fails a row that should have been refused and
        // shows the document that got through.
        EXPECT_TRUE(edit.accepted) << json.dump();
    } catch (const WireError& error) {
        // Reached only on refusal. For an accepted row this prints the reason the decoder gave.
        EXPECT_FALSE(edit.accepted) << error.what();
        EXPECT_EQ(error.code(), WireErrorCode::BadRequest);
        // The message has to lead the sender to the faulty member, down to the list index where
        // the row asks for it. This also shows that the row was refused for its own edit and not
        // for something else in the document.
        EXPECT_NE(std::string(error.what()).find(edit.where), std::string::npos) << error.what();
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Edits, NetworkSettingsEditTest, testing::Values(
    SettingsEdit{"UnknownMemberIgnored",     "/extra",                         Json::array(), true},
    SettingsEdit{"InterfaceMissing",         "/interfaceName",                 nullptr,   false, "interfaceName", true},
    SettingsEdit{"InterfaceNull",            "/interfaceName",                 nullptr,   false, "interfaceName"},
    SettingsEdit{"InterfaceNumber",          "/interfaceName",                 7,         false, "interfaceName"},
    SettingsEdit{"InterfaceEmpty",           "/interfaceName",                 "",        false, "interfaceName"},
    SettingsEdit{"InterfaceFifteen",         "/interfaceName",                 "abcdefghijklmno", true},
    SettingsEdit{"RemoteMissing",            "/tunnelRemoteAddress",           nullptr,   false, "tunnelRemoteAddress", true},
    SettingsEdit{"RemoteNull",               "/tunnelRemoteAddress",           nullptr,   false, "tunnelRemoteAddress"},
    SettingsEdit{"RemoteIpv6",               "/tunnelRemoteAddress",           "2001:db8::5", true},
    SettingsEdit{"RemoteWithScope",          "/tunnelRemoteAddress",           "fe80::1%eth0", false, "tunnelRemoteAddress"},
    SettingsEdit{"MtuMissing",               "/mtu",                           nullptr,   true,  "", true},
    SettingsEdit{"MtuNull",                  "/mtu",                           nullptr,   true},
    SettingsEdit{"MtuLowest",                "/mtu",                           576,       true},
    SettingsEdit{"MtuHighest",               "/mtu",                           65535,     true},
    SettingsEdit{"MtuAboveRange",            "/mtu",                           65536,     false, "mtu"},
    SettingsEdit{"MtuFraction",              "/mtu",                           1400.0,    false, "mtu"},
    SettingsEdit{"MtuHuge",                  "/mtu",                           std::uint64_t(1) << 63, false, "mtu"},
    SettingsEdit{"Ipv4Missing",              "/ipv4",                          nullptr,   true,  "", true},
    SettingsEdit{"Ipv4Null",                 "/ipv4",                          nullptr,   true},
    SettingsEdit{"Ipv4Empty",                "/ipv4",                          Json::object(), true},
    SettingsEdit{"Ipv4Array",                "/ipv4",                          Json::array(), false, "ipv4"},
    SettingsEdit{"Ipv4AddressesNull",        "/ipv4/addresses",                nullptr,   false, "ipv4.addresses"},
    SettingsEdit{"Ipv4MasksText",            "/ipv4/subnetMasks",              "255.0.0.0", false, "subnetMasks"},
    SettingsEdit{"Ipv4AddressNumber",        "/ipv4/addresses/0",              7,         false, "ipv4.addresses"},
    SettingsEdit{"Ipv4AddressWithPort",      "/ipv4/addresses/0",              "10.8.0.6:1", false, "ipv4.addresses"},
    SettingsEdit{"Ipv4MaskIpv6",             "/ipv4/subnetMasks/0",            "ffff::",  false, "ipv4.subnetMasks"},
    SettingsEdit{"Ipv4MaskHost",             "/ipv4/subnetMasks/0",            "255.255.255.255", true},
    SettingsEdit{"Ipv4MaskZero",             "/ipv4/subnetMasks/0",            "0.0.0.0", true},
    SettingsEdit{"Ipv4RoutesNull",           "/ipv4/includedRoutes",           nullptr,   true},
    SettingsEdit{"Ipv4RoutesObject",         "/ipv4/includedRoutes",           Json::object(), false, "includedRoutes"},
    SettingsEdit{"Ipv4RoutesAtLimit",        "/ipv4/includedRoutes",           routes(1000), true},
    SettingsEdit{"Ipv4RoutesOverLimit",      "/ipv4/excludedRoutes",           routes(1001), false, "excludedRoutes"},
    SettingsEdit{"Ipv4CoveredRoutesNull",    "/ipv4/coveredRoutes",            nullptr,   true},
    SettingsEdit{"Ipv4CoveredRoutesAtLimit", "/ipv4/coveredRoutes",            routes(1000), true},
    SettingsEdit{"Ipv4CoveredRoutesOverLimit","/ipv4/coveredRoutes",           routes(1001), false, "coveredRoutes"},
    SettingsEdit{"Ipv4CoveredRouteIpv6",     "/ipv4/coveredRoutes",            Json::array({Json{{"destinationAddress", "fd00::"}, {"destinationSubnetMask", "255.0.0.0"}}}), false, "ipv4.coveredRoutes[0]"},
    SettingsEdit{"Ipv4RouteNotObject",       "/ipv4/includedRoutes/0",         "0.0.0.0/0", false, "ipv4.includedRoutes[0]"},
    SettingsEdit{"Ipv4RouteDestinationNull", "/ipv4/includedRoutes/0/destinationAddress", nullptr, false, "ipv4.includedRoutes[0]"},
    SettingsEdit{"Ipv4RouteMaskMissing",     "/ipv4/includedRoutes/0/destinationSubnetMask", nullptr, false, "destinationSubnetMask", true},
    SettingsEdit{"Ipv4RouteMaskGaps",        "/ipv4/excludedRoutes/0/destinationSubnetMask", "255.255.0.255", false, "ipv4.excludedRoutes[0].destinationSubnetMask"},
    SettingsEdit{"Ipv4RouteGatewayNull",     "/ipv4/excludedRoutes/0/gatewayAddress", nullptr, true},
    SettingsEdit{"Ipv4RouteGatewayMissing",  "/ipv4/excludedRoutes/0/gatewayAddress", nullptr, true, "", true},
    SettingsEdit{"Ipv4RouteGatewayIpv6",     "/ipv4/excludedRoutes/0/gatewayAddress", "fd00::1", false, "ipv4.excludedRoutes[0].gatewayAddress"},
    SettingsEdit{"Ipv4RouteExtraIgnored",    "/ipv4/excludedRoutes/0/metric", 5,          true},
    SettingsEdit{"Ipv6PrefixesShorter",      "/ipv6/networkPrefixLengths",     Json::array(), false, "ipv6"},
    SettingsEdit{"Ipv6PrefixesMissing",      "/ipv6/networkPrefixLengths",     nullptr,   false, "ipv6", true},
    SettingsEdit{"Ipv6BothListsMissing",     "/ipv6",                          Json{{"includedRoutes", Json::array()}}, true},
    SettingsEdit{"Ipv6PrefixNegative",       "/ipv6/networkPrefixLengths/0",   -1,        false, "ipv6.networkPrefixLengths[0]"},
    SettingsEdit{"Ipv6PrefixText",           "/ipv6/networkPrefixLengths/0",   "64",      false, "ipv6.networkPrefixLengths[0]"},
    SettingsEdit{"Ipv6PrefixFull",           "/ipv6/networkPrefixLengths/0",   128,       true},
    SettingsEdit{"Ipv6AddressIpv4",          "/ipv6/addresses/0",              "10.0.0.1", false, "ipv6.addresses[0]"},
    SettingsEdit{"Ipv6AddressWithScope",     "/ipv6/addresses/0",              "fe80::1%eth0", false, "ipv6.addresses[0]"},
    SettingsEdit{"Ipv6RoutePrefixMissing",   "/ipv6/includedRoutes/0/destinationNetworkPrefixLength", nullptr, false, "destinationNetworkPrefixLength", true},
    SettingsEdit{"Ipv6RoutePrefixTooLong",   "/ipv6/excludedRoutes/0/destinationNetworkPrefixLength", 129, false, "ipv6.excludedRoutes[0]"},
    SettingsEdit{"Ipv6RouteGatewayIpv4",     "/ipv6/includedRoutes/0/gatewayAddress", "10.8.0.1", false, "ipv6.includedRoutes[0].gatewayAddress"},
    SettingsEdit{"DnsMissing",               "/dns",                           nullptr,   true,  "", true},
    SettingsEdit{"DnsNull",                  "/dns",                           nullptr,   true},
    SettingsEdit{"DnsEmpty",                 "/dns",                           Json::object(), true},
    SettingsEdit{"DnsText",                  "/dns",                           "10.8.0.1", false, "dns"},
    SettingsEdit{"DnsServersNull",           "/dns/servers",                   nullptr,   true},
    SettingsEdit{"DnsServerNumber",          "/dns/servers/1",                 1,         false, "dns.servers[1]"},
    SettingsEdit{"DnsServerWithScope",       "/dns/servers/1",                 "fe80::1%eth0", false, "dns.servers[1]"},
    SettingsEdit{"DnsServersOverLimit",      "/dns/servers",                   Json(std::vector<Json>(257, "10.8.0.1")), false, "servers"},
    SettingsEdit{"DnsDomainNumber",          "/dns/searchDomains/0",           5,         false, "dns.searchDomains"},
    SettingsEdit{"DnsDomainTooLong",         "/dns/searchDomains/0",           std::string(254, 'a'), false, "dns.searchDomains"},
    SettingsEdit{"DnsDomainTrailingDot",     "/dns/searchDomains/0",           "corp.example.", true},
    SettingsEdit{"DnsMatchDomainsObject",    "/dns/matchDomains",              Json::object(), false, "matchDomains"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace ravix::test

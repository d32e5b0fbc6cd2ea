#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "openvpn_adapter/ProfileSanitizer.h"
#include "tests/openvpn_adapter/ProfileTricks.h"

namespace ravix::test {
namespace {

using test::kFixtureCaPem;
using test::kFixtureStaticKey;

const std::string kBase = "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\n";
const std::string kFingerprint =
        "5E:9F:24:63:0B:9A:A8:11:0D:2C:6E:47:C4:A5:B0:7E:39:51:DA:0B:88:F2:1C:4B:AE:7D:30:19:66:F0:2A:C3";
const std::string kFingerprint2 =
        "01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef";

struct SanitizerCase
{
    const char* name;
    std::string profile;
    std::optional<std::string> error; // nullopt: accepted; else a text the refusal must contain
};

void PrintTo(const SanitizerCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProfileSanitizerTest : public testing::TestWithParam<SanitizerCase>
{
};

TEST_P(ProfileSanitizerTest, AcceptsOnlyAllowedDirectives)
{
    const auto& c = GetParam();
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(c.profile));
    if (!c.error) {
        ASSERT_TRUE(result.profile) << result.error;
        EXPECT_TRUE(result.error.empty());
    } else {
        EXPECT_FALSE(result.profile);
        EXPECT_NE(result.error.find(*c.error), std::string::npos) << "error was: " << result.error;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileSanitizerTest, testing::Values(
    SanitizerCase{"PlainClient",            kBase + "nobind\nauth-user-pass\ncipher AES-256-GCM\nverb 3\n", std::nullopt},
    SanitizerCase{"InlineBlocks",           kBase + "<ca>\n" + kFixtureCaPem + "</ca>\n<tls-crypt>\n" + kFixtureStaticKey
                                                    + "</tls-crypt>\n<cert>\n" + kFixtureCaPem + "</cert>\n<tls-auth>\n"
                                                    + kFixtureStaticKey + "</tls-auth>\nkey-direction 1\n", std::nullopt},
    SanitizerCase{"CommentsAndBlankLines",  "# up /bin/sh\n; plugin x.so\n\n   \n" + kBase, std::nullopt},
    SanitizerCase{"DhNone",                 kBase + "dh none\n", std::nullopt},
    SanitizerCase{"CrLfLineEnds",           "client\r\nremote 10.99.0.1 1194\r\nauth-user-pass\r\n", std::nullopt},
    SanitizerCase{"Up",                     kBase + "script-security 2\nup /tmp/evil.sh\n", "\"script-security\" on line 5"},
    SanitizerCase{"UpAlone",                kBase + "up /tmp/evil.sh\n", "\"up\" on line 5 is not allowed"},
    SanitizerCase{"Plugin",                 kBase + "plugin /usr/lib/evil.so\n", "\"plugin\" on line 5"},
    SanitizerCase{"Down",                   kBase + "down x\n", "\"down\""},
    SanitizerCase{"RouteUp",                kBase + "route-up x\n", "\"route-up\""},
    SanitizerCase{"TlsVerify",              kBase + "tls-verify x\n", "\"tls-verify\""},
    SanitizerCase{"Ipchange",               kBase + "ipchange x\n", "\"ipchange\""},
    SanitizerCase{"Management",             kBase + "management 0.0.0.0 7505\n", "\"management\""},
    SanitizerCase{"ManagementHold",         kBase + "management-hold\n", "\"management-hold\""},
    SanitizerCase{"Config",                 kBase + "config /etc/shadow\n", "\"config\""},
    SanitizerCase{"Chroot",                 kBase + "chroot /tmp\n", "\"chroot\""},
    SanitizerCase{"Cd",                     kBase + "cd /tmp\n", "\"cd\""},
    SanitizerCase{"Daemon",                 kBase + "daemon\n", "\"daemon\""},
    SanitizerCase{"Log",                    kBase + "log /etc/passwd\n", "\"log\""},
    SanitizerCase{"LogAppend",              kBase + "log-append /x\n", "\"log-append\""},
    SanitizerCase{"Status",                 kBase + "status /x\n", "\"status\""},
    SanitizerCase{"Writepid",               kBase + "writepid /x\n", "\"writepid\""},
    SanitizerCase{"Setenv",                 kBase + "setenv RAVIX_UP_SOCKET /tmp/x\n", "\"setenv\""},
    SanitizerCase{"CaFromFile",             kBase + "ca /etc/ssl/ca.crt\n", "\"ca\" on line 5 names a file"},
    SanitizerCase{"TlsCryptFromFile",       kBase + "tls-crypt tc.key\n", "\"tls-crypt\""},
    SanitizerCase{"DhFromFile",             kBase + "dh dh.pem\n", "\"dh\""},
    SanitizerCase{"AuthUserPassFile",       kBase + "auth-user-pass /srv/creds\n", "\"auth-user-pass\" on line 5 names a file"},
    SanitizerCase{"AskpassFile",            kBase + "askpass /srv/pw\n", "\"askpass\""},
    SanitizerCase{"HttpProxyAuthFile",      kBase + "http-proxy 10.0.0.1 8080 /srv/creds\n", "\"http-proxy\""},
    SanitizerCase{"DoubleDashPrefix",       kBase + "--up /tmp/evil.sh\n", "\"up\""},
    SanitizerCase{"QuotedDirective",        kBase + "\"up\" /tmp/evil.sh\n", "\"up\""},
    SanitizerCase{"EscapedDirective",       kBase + "\\up /tmp/evil.sh\n", "backslash"},
    SanitizerCase{"IndentedDirective",      kBase + "   \tplugin x.so\n", "\"plugin\""},
    SanitizerCase{"UnknownDirective",       kBase + "frobnicate 1\n", "\"frobnicate\""},
    SanitizerCase{"UnknownInlineBlock",     kBase + "<connection>\nremote 1.2.3.4\n</connection>\n", "<connection>"},
    SanitizerCase{"UnclosedBlock",          kBase + "<ca>\nabc\n", "<ca> on line 5 is not closed"},
    SanitizerCase{"BlockClosedByOtherTag",  kBase + "<ca>\n</cert>\nup /x\n", "line 6 in <ca> holds a tag other than"},
    SanitizerCase{"UnterminatedQuote",      kBase + "remote \"10.0.0.1\n", "no closing quotation"},
    SanitizerCase{"LongLineSmuggling",      kBase + "# " + std::string(254, 'x') + "up /tmp/evil.sh\n", "longer than 254"},
    SanitizerCase{"NulByte",                kBase + std::string("verb 3\0up x\n", 12), "NUL"},
    SanitizerCase{"FileNamingDirectiveAfterDashes", kBase + "--config /etc/x\n", "\"config\" on line 5"},
    SanitizerCase{"VerbThatIsNoNumber",     kBase + "verb 3x\n", "\"verb\" on line 5 takes one number"},
    SanitizerCase{"NoRemote",               "client\ndev tun\n", "no \"remote\""},
    SanitizerCase{"ByteOrderMark",          "\xEF\xBB\xBF" + kBase, std::nullopt},
    SanitizerCase{"ByteOrderMarkBeforeBlock", "\xEF\xBB\xBF<ca>\n" + kFixtureCaPem + "</ca>\n" + kBase, std::nullopt},
    SanitizerCase{"ByteOrderMarkLater",     kBase + "\xEF\xBB\xBFverb 3\n", "line 5 does not start with a directive"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ProfileSanitizerFlags, AutologinMeansNoAuthUserPass)
{
    EXPECT_TRUE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->autologin);
    EXPECT_FALSE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + "auth-user-pass\n"))
                         .profile->autologin);
}

TEST(ProfileSanitizerFlags, DropsDirectivesTheAdapterOverridesAndVerbosityThatLogsKeys)
{
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase
            + "persist-tun\nuser nobody\nverb 4\ngroup nogroup\nauth-retry interact\nverb 5\n"
              "block-outside-dns\nncp-disable\nkey-method 2\n"));
    ASSERT_TRUE(result.profile) << result.error;
    EXPECT_EQ(result.profile->droppedDirectives,
            (std::vector<std::string>{"persist-tun", "user", "group", "auth-retry", "verb",
                    "block-outside-dns", "ncp-disable", "key-method"}));
    ASSERT_EQ(result.profile->changes.size(), 8u);
    EXPECT_EQ(result.profile->changes[4], "directive \"verb\" on line 10 dropped: it would log key material");
    EXPECT_EQ(result.profile->text().toStdString(),
            "client\ndev \"tun\"\nproto \"udp\"\nremote \"10.99.0.1\" \"1194\"\nverb \"4\"\n");
}

TEST(ProfileSanitizerText, IsWrittenFromTheParsedForm)
{
    // Blanks, quotes, escapes and comments of the original resolve into quoted arguments; blocks get
    // their content rewritten: base64 in lines of 64, static keys in lower case, comments dropped.
    std::string key = kFixtureStaticKey;
    key.replace(key.find("3449af"), 6, "3449AF");
    std::string ca = kFixtureCaPem;
    for (auto at = ca.find('\n', 30); at != std::string::npos && at + 30 < ca.size();
            at = ca.find('\n', at + 1))
        ca.erase(at, 1); // fewer, longer lines
    const std::string profile = "  client   # a comment\n--remote\t'10.99.0.1'  1194 udp\n"
                                "verify-x509-name \"CN=a \\\"b\\\" \\\\ c\" subject ; another comment\n\n"
                                "<ca>\n"
            + ca + "</ca>\n<tls-crypt>\n" + key + "</tls-crypt>\n";
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(profile));
    ASSERT_TRUE(result.profile) << result.error;
    const std::string keyBody = kFixtureStaticKey.substr(kFixtureStaticKey.find("-----BEGIN"));
    EXPECT_EQ(result.profile->text().toStdString(),
            "client\nremote \"10.99.0.1\" \"1194\" \"udp\"\nverify-x509-name \"CN=a \\\"b\\\" \\\\ c\" "
            "\"subject\"\n"
            "<ca>\n" + kFixtureCaPem
                    + "</ca>\n<tls-crypt>\n" + keyBody + "</tls-crypt>\n");
    ASSERT_EQ(result.profile->items.size(), 5u);
    EXPECT_EQ(std::get<ProfileDirective>(result.profile->items[2]),
            (ProfileDirective{"verify-x509-name", {"CN=a \"b\" \\ c", "subject"}}));
}

TEST(ProfileSanitizerText, ReadsBackAsTheSameProfile)
{
    // What the adapter writes passes the checker unchanged: writer and reader agree.
    for (const auto& trick : test::profileTricks()) {
        const auto first = ProfileSanitizer::sanitize(QByteArray::fromStdString(trick.profile));
        if (!first.profile)
            continue;
        const auto second = ProfileSanitizer::sanitize(first.profile->text());
        ASSERT_TRUE(second.profile) << trick.name << ": " << second.error;
        EXPECT_EQ(second.profile->items, first.profile->items) << trick.name;
        EXPECT_EQ(second.profile->text(), first.profile->text()) << trick.name;
    }
}

class ProfileTrickTest : public testing::TestWithParam<test::ProfileTrick>
{
};

TEST_P(ProfileTrickTest, IsRefusedOrLeftWithoutTheScript)
{
    const auto& trick = GetParam();
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(trick.profile));
    if (trick.refusal) {
        EXPECT_FALSE(result.profile);
        EXPECT_NE(result.error.find(*trick.refusal), std::string::npos) << "error was: " << result.error;
    } else {
        ASSERT_TRUE(result.profile) << result.error;
        EXPECT_FALSE(result.profile->text().contains(test::kScript.c_str()))
                << result.profile->text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Tricks, ProfileTrickTest, testing::ValuesIn(test::profileTricks()),
        [](const auto& info) { return std::string(info.param.name); });

// One PEM section of `label` with `body` lines.
std::string pem(const std::string& label, const std::string& body)
{
    return "-----BEGIN " + label + "-----\n" + body + "-----END " + label + "-----\n";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(BlockContents, ProfileSanitizerTest, testing::Values(
    SanitizerCase{"CertificateChain",       kBase + "<cert>\n" + kFixtureCaPem + "\n" + kFixtureCaPem + "</cert>\n", std::nullopt},
    SanitizerCase{"EncryptedLegacyKey",     kBase + "<key>\n" + pem("RSA PRIVATE KEY", "Proc-Type: 4,ENCRYPTED\n"
                                                    "DEK-Info: AES-256-CBC,0123456789ABCDEF0123456789ABCDEF\n\nTUlJQg==\n") + "</key>\n", std::nullopt},
    SanitizerCase{"EcKeyWithParameters",    kBase + "<key>\n" + pem("EC PARAMETERS", "BggqhkjOPQMBBw==\n")
                                                    + pem("EC PRIVATE KEY", "TUlJQg==\n") + "</key>\n", std::nullopt},
    SanitizerCase{"Pkcs12Base64",           kBase + "<pkcs12>\nTUlJQg==\n</pkcs12>\n", std::nullopt},
    SanitizerCase{"TlsCryptV2ClientKey",    kBase + "<tls-crypt-v2>\n" + pem("OpenVPN tls-crypt-v2 client key", "TUlJQg==\n")
                                                    + "</tls-crypt-v2>\n", std::nullopt},
    SanitizerCase{"KeyInTheCaBlock",        kBase + "<ca>\n" + pem("PRIVATE KEY", "TUlJQg==\n") + "</ca>\n", "<ca> on line 5 holds a \"PRIVATE KEY\" section"},
    SanitizerCase{"HeadersOnAModernKey",    kBase + "<key>\n" + pem("PRIVATE KEY", "Proc-Type: 4,ENCRYPTED\n\nTUlJQg==\n") + "</key>\n", "line 7 in <key> is not PEM"},
    SanitizerCase{"UnknownPemHeader",       kBase + "<key>\n" + pem("RSA PRIVATE KEY", "X-Run: /bin/sh\n\nTUlJQg==\n") + "</key>\n", "line 7 in <key> is not PEM"},
    SanitizerCase{"PemWithoutEndLine",      kBase + "<ca>\n-----BEGIN CERTIFICATE-----\nTUlJQg==\n</ca>\n", "has no END line"},
    SanitizerCase{"EndOfAnotherLabel",      kBase + "<ca>\n-----BEGIN CERTIFICATE-----\nTUlJQg==\n-----END X509 CRL-----\n</ca>\n", "line 8 in <ca> is not PEM"},
    SanitizerCase{"IndentedPem",            kBase + "<ca>\n  " + kFixtureCaPem + "</ca>\n", "line 6 in <ca> is not PEM"},
    SanitizerCase{"Base64WithBadPadding",   kBase + "<ca>\n" + pem("CERTIFICATE", "TUlJQh==\n") + "</ca>\n", "is not valid base64"},
    SanitizerCase{"Base64CutShort",         kBase + "<ca>\n" + pem("CERTIFICATE", "TUlJQ\n") + "</ca>\n", "is not valid base64"},
    SanitizerCase{"EmptyBlock",             kBase + "<ca>\n\n</ca>\n", "<ca> on line 5 holds no PEM section"},
    SanitizerCase{"StaticKeyOneByteShort",  kBase + "<tls-auth>\n" + kFixtureStaticKey.substr(0, kFixtureStaticKey.find("-----END") - 3) + "\n"
                                                    "-----END OpenVPN Static key V1-----\n</tls-auth>\n", "is not 256 bytes long"},
    SanitizerCase{"TextAfterStaticKey",     kBase + "<tls-auth>\n" + kFixtureStaticKey + "remote 10.99.0.2\n</tls-auth>\n", "follows the static key"},
    SanitizerCase{"StaticKeyInPemArmour",   kBase + "<tls-crypt>\n" + pem("CERTIFICATE", "TUlJQg==\n") + "</tls-crypt>\n", "holds no OpenVPN static key"},
    SanitizerCase{"Pkcs12InPemArmour",      kBase + "<pkcs12>\n" + pem("PKCS12", "TUlJQg==\n") + "</pkcs12>\n", "line 6 in <pkcs12> is not base64"},
    SanitizerCase{"ControlCharacterInBlock", kBase + "<ca>\n" + kFixtureCaPem + "\v\n</ca>\n", "in <ca> holds a control character"},
    SanitizerCase{"PeerFingerprints",       kBase + "<peer-fingerprint>\n# the server's\n\n" + kFingerprint + "\n" + kFingerprint2 + "\n"
                                                    "</peer-fingerprint>\n", std::nullopt},
    SanitizerCase{"PeerFingerprintCutShort", kBase + "<peer-fingerprint>\n" + kFingerprint.substr(3) + "\n</peer-fingerprint>\n",
                                                    "line 6 in <peer-fingerprint> is not a SHA-256 fingerprint"},
    SanitizerCase{"PeerFingerprintDirectiveInBlock", kBase + "<peer-fingerprint>\nup /x\n</peer-fingerprint>\n",
                                                    "line 6 in <peer-fingerprint> is not a SHA-256 fingerprint"},
    SanitizerCase{"NoPeerFingerprint",      kBase + "<peer-fingerprint>\n\n</peer-fingerprint>\n", "holds no fingerprint"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ProfileSanitizerFlags, RedirectGatewayInTheProfile)
{
    struct Row
    {
        std::string line;
        bool ipv4;
        bool ipv6;
    };
    for (const auto& row : {Row{"", false, false}, Row{"redirect-gateway def1\n", true, false},
                 Row{"redirect-gateway def1 ipv6\n", true, true},
                 Row{"redirect-gateway ipv6 !ipv4\n", false, true}}) {
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + row.line));
        ASSERT_TRUE(result.profile) << row.line;
        EXPECT_EQ(result.profile->redirectGateway, row.ipv4) << row.line;
        EXPECT_EQ(result.profile->redirectGatewayIPv6, row.ipv6) << row.line;
    }
}

// What the rules of a client make of one directive after kBase: the line openvpn then reads (kept or
// filtered), nothing (dropped), or the refusal.
struct ClientRuleCase
{
    const char* name;
    std::string line;
    enum Outcome { Kept, Filtered, Dropped, Refused } outcome;
    std::string
            expected; // Kept, Filtered: the written line; Dropped: the reason; Refused: a part of the refusal
};

void PrintTo(const ClientRuleCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientRuleTest : public testing::TestWithParam<ClientRuleCase>
{
};

TEST_P(ClientRuleTest, MakesAClientThatConnectsOut)
{
    const auto& c = GetParam();
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + c.line + "\n"));
    if (c.outcome == ClientRuleCase::Refused) {
        ASSERT_FALSE(result.profile);
        EXPECT_NE(result.error.find("on line 5 " + c.expected), std::string::npos)
                << "error was: " << result.error;
        return;
    }
    ASSERT_TRUE(result.profile) << result.error;
    const auto base =
            ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->text().toStdString();
    const std::string written = result.profile->text().toStdString().substr(base.size());
    const std::string change = result.profile->changes.empty() ? "" : result.profile->changes.front();
    // the log line names the directive and its line
    if (!change.empty()) {
        EXPECT_TRUE(change.starts_with("directive \"" + c.line.substr(0, c.line.find(' ')) + "\" on line 5 "))
                << change;
    }
    switch (c.outcome) {
    case ClientRuleCase::Kept:
        EXPECT_EQ(written, c.expected + "\n");
        EXPECT_TRUE(result.profile->changes.empty()) << change;
        break;
    case ClientRuleCase::Filtered:
        EXPECT_EQ(written, c.expected + "\n");
        EXPECT_NE(change.find(" on line 5 filtered: "), std::string::npos) << change;
        break;
    case ClientRuleCase::Dropped:
        EXPECT_EQ(written, "");
        EXPECT_NE(change.find(" on line 5 dropped: " + c.expected), std::string::npos) << change;
        break;
    case ClientRuleCase::Refused:
        break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Listening, ClientRuleTest, testing::Values(
    ClientRuleCase{"ProtoTcpServer",        "proto tcp-server",                 ClientRuleCase::Refused, "makes openvpn listen"},
    ClientRuleCase{"ProtoTcp6Server",       "proto TCP6-server",                ClientRuleCase::Refused, "makes openvpn listen"},
    ClientRuleCase{"RemoteWithServerProto", "remote 10.99.0.2 1194 tcp-server", ClientRuleCase::Refused, "makes openvpn listen"},
    ClientRuleCase{"ModeServer",            "mode server",                      ClientRuleCase::Refused, "is not allowed"},
    ClientRuleCase{"Server",                "server 10.8.0.0 255.255.255.0",    ClientRuleCase::Refused, "is not allowed"},
    ClientRuleCase{"TlsServer",             "tls-server",                       ClientRuleCase::Refused, "is not allowed"},
    ClientRuleCase{"Local",                 "local 0.0.0.0",                    ClientRuleCase::Refused, "is not allowed"},
    ClientRuleCase{"Lport",                 "lport 53",                         ClientRuleCase::Dropped, "openvpn binds no local port"},
    ClientRuleCase{"Bind",                  "bind ipv6only",                    ClientRuleCase::Dropped, "openvpn binds no local port"},
    ClientRuleCase{"Port",                  "port 53",                          ClientRuleCase::Kept,    "port \"53\""},
    ClientRuleCase{"Float",                 "float",                            ClientRuleCase::Kept,    "float"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(ThisMachine, ClientRuleTest, testing::Values(
    ClientRuleCase{"Loopback",              "remote 127.0.0.1 53",              ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"LoopbackShortForm",     "remote 127.1",                     ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"LoopbackAsNumber",      "remote 2130706433",                ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"LoopbackInHex",         "remote 0x7f.1",                    ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"Unspecified",           "remote 0",                         ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"ThisNetwork",           "remote 0.1.2.3",                   ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"IPv6Loopback",          "remote ::1 1194 udp6",             ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"IPv6Unspecified",       "remote ::",                        ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"MappedLoopback",        "remote ::ffff:127.0.0.53",         ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"LinkLocal",             "remote 169.254.169.254",           ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"IPv6LinkLocalScoped",   "remote fe80::1%lo",                ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"Localhost",             "remote LocalHost. 53",             ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"LocalhostSubdomain",    "remote db.localhost",              ClientRuleCase::Refused, "names a server on this machine"},
    ClientRuleCase{"HttpProxy",             "http-proxy 127.0.0.1 22",          ClientRuleCase::Refused, "names a proxy on this machine"},
    ClientRuleCase{"SocksProxy",            "socks-proxy ::1 9050",             ClientRuleCase::Refused, "names a proxy on this machine"},
    ClientRuleCase{"RemoteElsewhere",       "remote 192.0.2.7 443 tcp-client",  ClientRuleCase::Kept,    "remote \"192.0.2.7\" \"443\" \"tcp-client\""},
    ClientRuleCase{"RemoteByName",          "remote vpn.example.com",           ClientRuleCase::Kept,    "remote \"vpn.example.com\""},
    ClientRuleCase{"ProxyElsewhere",        "http-proxy 192.0.2.8 3128",        ClientRuleCase::Kept,    "http-proxy \"192.0.2.8\" \"3128\""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Weakening, ClientRuleTest, testing::Values(
    ClientRuleCase{"CipherNone",            "cipher none",                      ClientRuleCase::Dropped, "\"none\" leaves the tunnel"},
    ClientRuleCase{"AuthNone",              "auth NONE",                        ClientRuleCase::Dropped, "\"none\" leaves the tunnel"},
    ClientRuleCase{"FallbackNone",          "data-ciphers-fallback none",       ClientRuleCase::Dropped, "\"none\" leaves the tunnel"},
    ClientRuleCase{"DataCiphersWithNone",   "data-ciphers AES-256-GCM:none:?NONE:CHACHA20-POLY1305", ClientRuleCase::Filtered,
                                                                                "data-ciphers \"AES-256-GCM:CHACHA20-POLY1305\""},
    ClientRuleCase{"DataCiphersOnlyNone",   "data-ciphers none",                ClientRuleCase::Dropped, "cipher \"none\" left nothing"},
    ClientRuleCase{"NcpCiphersWithNone",    "ncp-ciphers none:AES-128-GCM",     ClientRuleCase::Filtered, "ncp-ciphers \"AES-128-GCM\""},
    ClientRuleCase{"StrongCipher",          "cipher AES-256-CBC",               ClientRuleCase::Kept,    "cipher \"AES-256-CBC\""},
    ClientRuleCase{"AllowCompressionYes",   "allow-compression yes",            ClientRuleCase::Filtered, "allow-compression \"asym\""},
    ClientRuleCase{"AllowCompressionAsym",  "allow-compression asym",           ClientRuleCase::Kept,    "allow-compression \"asym\""},
    ClientRuleCase{"AllowCompressionNo",    "allow-compression no",             ClientRuleCase::Kept,    "allow-compression \"no\""},
    ClientRuleCase{"CompressLz4",           "compress lz4",                     ClientRuleCase::Kept,    "compress \"lz4\""},
    ClientRuleCase{"CompLzoNo",             "comp-lzo no",                      ClientRuleCase::Kept,    "comp-lzo \"no\""},
    ClientRuleCase{"TlsMin10",              "tls-version-min 1.0",              ClientRuleCase::Dropped, "TLS below 1.2"},
    ClientRuleCase{"TlsMin11OrHighest",     "tls-version-min 1.1 or-highest",   ClientRuleCase::Dropped, "TLS below 1.2"},
    ClientRuleCase{"TlsMax11",              "tls-version-max 1.1",              ClientRuleCase::Dropped, "TLS below 1.2"},
    ClientRuleCase{"TlsMin13",              "tls-version-min 1.3",              ClientRuleCase::Kept,    "tls-version-min \"1.3\""},
    ClientRuleCase{"CertProfileInsecure",   "tls-cert-profile insecure",        ClientRuleCase::Dropped, "the insecure profile"},
    ClientRuleCase{"CertProfileLegacy",     "tls-cert-profile legacy",          ClientRuleCase::Kept,    "tls-cert-profile \"legacy\""},
    ClientRuleCase{"SecurityLevelZero",     "tls-cipher DEFAULT:@SECLEVEL=0",   ClientRuleCase::Filtered, "tls-cipher \"DEFAULT\""},
    ClientRuleCase{"SecurityLevelZeroFirst", "tls-cipher \"@SECLEVEL=00 ALL\"", ClientRuleCase::Filtered, "tls-cipher \"ALL\""},
    ClientRuleCase{"SecurityLevelOnly",     "tls-cipher @SECLEVEL=0",           ClientRuleCase::Dropped, "security level 0 left nothing"},
    ClientRuleCase{"SecurityLevelNegative", "tls-ciphersuites TLS_AES_256_GCM_SHA384:@SECLEVEL=-1", ClientRuleCase::Filtered,
                                                                                "tls-ciphersuites \"TLS_AES_256_GCM_SHA384\""},
    ClientRuleCase{"SecurityLevelTwo",      "tls-cipher DEFAULT:@SECLEVEL=2",   ClientRuleCase::Kept,    "tls-cipher \"DEFAULT:@SECLEVEL=2\""},
    ClientRuleCase{"PushPeerInfo",          "push-peer-info",                   ClientRuleCase::Dropped, "it would send this machine's details"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(OwnFormats, ClientRuleTest, testing::Values(
    ClientRuleCase{"DnsServer",             "dns server 0 address 10.8.0.53 [fd00::53]:5353 10.8.0.54:53", ClientRuleCase::Kept,
                                            "dns \"server\" \"0\" \"address\" \"10.8.0.53\" \"[fd00::53]:5353\" \"10.8.0.54:53\""},
    ClientRuleCase{"DnsSearchDomains",      "dns search-domains example.com corp.example", ClientRuleCase::Kept,
                                            "dns \"search-domains\" \"example.com\" \"corp.example\""},
    ClientRuleCase{"DnsResolveDomains",     "dns server -5 resolve-domains example.com", ClientRuleCase::Kept,
                                            "dns \"server\" \"-5\" \"resolve-domains\" \"example.com\""},
    ClientRuleCase{"DnsTransport",          "dns server 1 transport DoT",       ClientRuleCase::Kept, "dns \"server\" \"1\" \"transport\" \"DoT\""},
    ClientRuleCase{"DnsDnssec",             "dns server 1 dnssec optional",     ClientRuleCase::Kept, "dns \"server\" \"1\" \"dnssec\" \"optional\""},
    ClientRuleCase{"DnsUnknownSetting",     "dns server 0 exec /bin/sh",        ClientRuleCase::Refused, "is not a DNS setting"},
    ClientRuleCase{"DnsBadAddress",         "dns server 0 address 10.8.0.256",  ClientRuleCase::Refused, "is not a DNS setting"},
    ClientRuleCase{"DnsBadPriority",        "dns server 128 address 10.8.0.1",  ClientRuleCase::Refused, "is not a DNS setting"},
    ClientRuleCase{"DnsNoDomain",           "dns search-domains",               ClientRuleCase::Refused, "is not a DNS setting"},
    ClientRuleCase{"PeerFingerprint",       "peer-fingerprint " + kFingerprint, ClientRuleCase::Kept, "peer-fingerprint \"" + kFingerprint + "\""},
    ClientRuleCase{"PeerFingerprintSha1",   "peer-fingerprint " + kFingerprint.substr(36), ClientRuleCase::Refused, "takes one SHA-256"},
    ClientRuleCase{"PeerFingerprintAsFile", "peer-fingerprint /etc/fp",         ClientRuleCase::Refused, "takes one SHA-256"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ClientRules, RemoteOnAnAddressOfThisMachine)
{
    // read at check time: every address of every interface, loopback or not
    int checked = 0;
    for (const auto& address : QNetworkInterface::allAddresses()) {
        const std::string text = address.toString().toStdString();
        const auto result =
                // NOLINTNEXTLINE(performance-inefficient-string-concatenation): one short profile an address
                ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + "remote " + text + "\n"));
        EXPECT_FALSE(result.profile) << text;
        EXPECT_NE(result.error.find("names a server on this machine"), std::string::npos) << result.error;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(ClientRules, WhatTheAdapterOptionsFollow)
{
    struct Row
    {
        std::string lines;
        bool receivesCompression;
        std::vector<std::string> tlsVersionMin;
    };
    // clang-format off
    for (const auto& row : {
             Row{"",                                            false, {}},
             Row{"comp-lzo no\ncompress\ncompress stub-v2\n",  false, {}},
             Row{"allow-compression no\n",                     false, {}},
             Row{"comp-lzo\n",                                 true,  {}},
             Row{"compress lz4-v2\n",                          true,  {}},
             Row{"allow-compression yes\n",                    true,  {}},
             Row{"allow-compression asym\n",                   true,  {}},
             Row{"tls-version-min 1.3 or-highest\ntls-version-min 1.0\n", false, {"1.3", "or-highest"}},
             Row{"tls-version-min 1.2\n",                      false, {"1.2"}},
         }) {
        // clang-format on
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + row.lines));
        ASSERT_TRUE(result.profile) << result.error;
        EXPECT_EQ(result.profile->receivesCompression, row.receivesCompression) << row.lines;
        EXPECT_EQ(result.profile->tlsVersionMin, row.tlsVersionMin) << row.lines;
    }
}

} // namespace
} // namespace ravix::test

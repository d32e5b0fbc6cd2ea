#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "openvpn_adapter/ProfileSanitizer.h"
#include "tests/openvpn_adapter/ProfileTricks.h"

namespace ravix {
namespace {

using test::kFixtureCaPem;
using test::kFixtureStaticKey;

const std::string kBase = "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\n";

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
    SanitizerCase{"NoRemote",               "client\ndev tun\n", "no \"remote\""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ProfileSanitizerFlags, AutologinMeansNoAuthUserPass)
{
    EXPECT_TRUE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->autologin);
    EXPECT_FALSE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + "auth-user-pass\n")).profile->autologin);
}

TEST(ProfileSanitizerFlags, DropsDirectivesTheAdapterOverridesAndVerbosityThatLogsKeys)
{
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase
            + "persist-tun\nuser nobody\nverb 4\ngroup nogroup\nauth-retry interact\nverb 5\n"
              "block-outside-dns\nncp-disable\nkey-method 2\n"));
    ASSERT_TRUE(result.profile) << result.error;
    EXPECT_EQ(result.profile->droppedDirectives,
            (std::vector<std::string>{"persist-tun", "user", "group", "auth-retry", "verb", "block-outside-dns",
                    "ncp-disable", "key-method"}));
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
    for (auto at = ca.find('\n', 30); at != std::string::npos && at + 30 < ca.size(); at = ca.find('\n', at + 1))
        ca.erase(at, 1); // fewer, longer lines
    const std::string profile = "  client   # a comment\n--remote\t'10.99.0.1'  1194 udp\n"
                                "verify-x509-name \"CN=a \\\"b\\\" \\\\ c\" subject ; another comment\n\n"
                                "<ca>\n"
            + ca + "</ca>\n<tls-crypt>\n" + key + "</tls-crypt>\n";
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(profile));
    ASSERT_TRUE(result.profile) << result.error;
    const std::string keyBody = kFixtureStaticKey.substr(kFixtureStaticKey.find("-----BEGIN"));
    EXPECT_EQ(result.profile->text().toStdString(),
            "client\nremote \"10.99.0.1\" \"1194\" \"udp\"\nverify-x509-name \"CN=a \\\"b\\\" \\\\ c\" \"subject\"\n"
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
        EXPECT_FALSE(result.profile->text().contains(test::kScript.c_str())) << result.profile->text().toStdString();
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
    SanitizerCase{"ControlCharacterInBlock", kBase + "<ca>\n" + kFixtureCaPem + "\v\n</ca>\n", "in <ca> holds a control character"}),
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
                 Row{"redirect-gateway def1 ipv6\n", true, true}, Row{"redirect-gateway ipv6 !ipv4\n", false, true}}) {
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + row.line));
        ASSERT_TRUE(result.profile) << row.line;
        EXPECT_EQ(result.profile->redirectGateway, row.ipv4) << row.line;
        EXPECT_EQ(result.profile->redirectGatewayIPv6, row.ipv6) << row.line;
    }
}

} // namespace
} // namespace ravix

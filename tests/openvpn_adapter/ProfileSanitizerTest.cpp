#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "openvpn_adapter/ProfileSanitizer.h"

namespace ravix {
namespace {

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
    SanitizerCase{"InlineBlocks",           kBase + "<ca>\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n</ca>\n"
                                                    "<tls-crypt>\nkey\n</tls-crypt>\n<key>\nk\n</key>\n<cert>\nc\n</cert>\n"
                                                    "<tls-auth>\nt\n</tls-auth>\nkey-direction 1\n", std::nullopt},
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
    SanitizerCase{"EscapedDirective",       kBase + "u\\p /tmp/evil.sh\n", "\"up\""},
    SanitizerCase{"IndentedDirective",      kBase + "   \tplugin x.so\n", "\"plugin\""},
    SanitizerCase{"UnknownDirective",       kBase + "frobnicate 1\n", "\"frobnicate\""},
    SanitizerCase{"UnknownInlineBlock",     kBase + "<connection>\nremote 1.2.3.4\n</connection>\n", "<connection>"},
    SanitizerCase{"UnclosedBlock",          kBase + "<ca>\nabc\n", "<ca> on line 5 is not closed"},
    SanitizerCase{"BlockClosedByOtherTag",  kBase + "<ca>\n</cert>\nup /x\n", "not closed"},
    SanitizerCase{"UnterminatedQuote",      kBase + "remote \"10.0.0.1\n", "no closing quotation"},
    SanitizerCase{"LongLineSmuggling",      kBase + "# " + std::string(254, 'x') + "up /tmp/evil.sh\n", "longer than 255"},
    SanitizerCase{"NulByte",                kBase + std::string("verb 3\0up x\n", 12), "NUL"},
    SanitizerCase{"NoRemote",               "client\ndev tun\n", "no \"remote\""}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(ProfileSanitizerFlags, AutologinMeansNoAuthUserPass)
{
    EXPECT_TRUE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->autologin);
    EXPECT_FALSE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + "auth-user-pass\n")).profile->autologin);
}

TEST(ProfileSanitizerFlags, DropsDirectivesTheAdapterOverrides)
{
    const auto result = ProfileSanitizer::sanitize(
            QByteArray::fromStdString(kBase + "persist-tun\nuser nobody\ngroup nogroup\nauth-retry interact\n"));
    ASSERT_TRUE(result.profile);
    EXPECT_EQ(result.profile->droppedDirectives,
            (std::vector<std::string>{"persist-tun", "user", "group", "auth-retry"}));
    EXPECT_EQ(result.profile->text.toStdString(), kBase);
}

TEST(ProfileSanitizerFlags, InlineBlockContentIsNotReadAsDirectives)
{
    // A key line that happens to read "up x" is data inside the block, and passes through unchanged.
    const std::string profile = kBase + "<key>\nup x\n</key>\n";
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(profile));
    ASSERT_TRUE(result.profile) << result.error;
    EXPECT_EQ(result.profile->text.toStdString(), profile);
}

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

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
// 32 bytes as colon-separated hex, the length of a SHA-256 digest: 32 * 3 - 1 = 95 characters.
// Cases cut it at multiples of three characters so that whole bytes disappear: substr(3) leaves 31
// bytes, and substr(36) drops 12 and leaves 20, the length of a SHA-1 digest. Both cuts must be
// refused.
const std::string kFingerprint =
        "5E:9F:24:63:0B:9A:A8:11:0D:2C:6E:47:C4:A5:B0:7E:39:51:DA:0B:88:F2:1C:4B:AE:7D:30:19:66:F0:2A:C3";
// Written in lower case where the first one is in upper case, so the block that lists both shows
// that either case of hex digit is accepted.
const std::string kFingerprint2 =
        "01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef:01:23:45:67:89:ab:cd:ef";

// One row of the Profiles and BlockContents tables, both of which run through the same test body
// below.
struct SanitizerCase
{
    // Becomes the last part of the generated test name, so it may hold only letters, digits and
    // underscores and must be unique within its table.
    const char* name;
    // A std::string rather than a C string because one case carries a NUL byte. That case passes
    // the length explicitly, 6 + 1 + 4 + 1 = 12 characters for "verb 3", the NUL, "up x" and the
    // newline; without the length the literal would end at "verb 3" and the case would test
    // nothing.
    std::string profile;
    // The text is searched for anywhere in the message, so a row may give only the part that
    // matters, such as "NUL" or "backslash".
    std::optional<std::string> error; // nullopt: accepted; else a text the refusal must contain
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SanitizerCase. It makes a failing test print the case name; without it GoogleTest would fall
// back to dumping the raw bytes of the struct.
void PrintTo(const SanitizerCase& c, std::ostream* os)
{
    *os << c.name;
}

// Has no state of its own and exists to tie the parameter type to the test body. The two tables
// instantiate it under different prefixes, Profiles and BlockContents, which keeps their test
// names apart.
class ProfileSanitizerTest : public testing::TestWithParam<SanitizerCase>
{
};

// Checks acceptance or refusal and nothing of the written text. Directives that are left out still
// count as accepted: "up /tmp/evil.sh" after kBase gives a profile here, and that the line is gone
// from the output is checked by the client rule tables further down.
TEST_P(ProfileSanitizerTest, AcceptsOnlyAllowedDirectives)
{
    const auto& c = GetParam();
    // fromStdString copies by size and not up to the first NUL, so the profile with an embedded
    // NUL reaches the sanitizer whole.
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(c.profile));
    if (!c.error) {
        // Streams the error so that a profile refused by mistake shows the reason in the test
        // output. The assertion ends the test here, as the check of an empty error would add
        // nothing after a refusal.
        ASSERT_TRUE(result.profile) << result.error;
        // An accepted profile must leave the error empty; what was dropped or filtered on the way
        // belongs in the profile's changes and not here.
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
    SanitizerCase{"ScriptWithSecurityLevel", kBase + "script-security 2\nup /tmp/evil.sh\n", std::nullopt},
    SanitizerCase{"DoubleDashPrefix",       kBase + "--plugin /tmp/evil.so\n", "\"plugin\" on line 5"},
    SanitizerCase{"QuotedDirective",        kBase + "\"plugin\" /tmp/evil.so\n", "\"plugin\" on line 5"},
    SanitizerCase{"EscapedDirective",       kBase + "\\up /tmp/evil.sh\n", "backslash"},
    SanitizerCase{"IndentedDirective",      kBase + "   \tplugin x.so\n", "\"plugin\""},
    SanitizerCase{"UnknownDirective",       kBase + "frobnicate 1\n", "\"frobnicate\" on line 5 is not an option openvpn takes"},
    SanitizerCase{"UnknownInlineBlock",     kBase + "<up>\n/bin/sh\n</up>\n", "inline block <up> on line 5 is not allowed"},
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
    // kBase holds no auth-user-pass, so the flag is set: this profile connects without asking for
    // a user name and password.
    EXPECT_TRUE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->autologin);
    // One bare auth-user-pass line is enough to clear the flag. The block form clears it too,
    // which the test on inline blocks checks.
    EXPECT_FALSE(ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + "auth-user-pass\n"))
                         .profile->autologin);
}

TEST(ProfileSanitizerFlags, DropsDirectivesTheAdapterOverridesAndVerbosityThatLogsKeys)
{
    // The dropped lines are spread around "verb 4" so that the result also shows the survivor
    // keeping its place and its value when a later line of the same name is dropped.
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase
            + "persist-tun\nuser nobody\nverb 4\ngroup nogroup\nauth-retry interact\nverb 5\n"
              "block-outside-dns\nncp-disable\nkey-method 2\n"));
    ASSERT_TRUE(result.profile) << result.error;
    EXPECT_EQ(result.profile->droppedDirectives,
            (std::vector<std::string>{"persist-tun", "user", "group", "auth-retry", "verb",
                    "block-outside-dns", "ncp-disable", "key-method"}));
    // Asserted before the element access below, which would otherwise read past the end if fewer
    // changes were logged. Here each dropped line has one entry: nine lines were added, one was
    // kept, eight remain.
    ASSERT_EQ(result.profile->changes.size(), 8u);
    // Entry 4 is the fifth drop, after persist-tun, user, group and auth-retry. The number in the
    // message is the line of the input, 4 + 6 = 10, and not a position in the list or in the
    // written text.
    EXPECT_EQ(result.profile->changes[4], "directive \"verb\" on line 10 dropped: it would log key material");
    // The written form puts every argument in double quotes but leaves directive names bare, so
    // "dev tun" becomes dev "tun", while client, which has no arguments, stays as it is.
    EXPECT_EQ(result.profile->text().toStdString(),
            "client\ndev \"tun\"\nproto \"udp\"\nremote \"10.99.0.1\" \"1194\"\nverb \"4\"\n");
}

// Builds one deliberately untidy profile and compares the whole output with a tidy one, so a
// change to quoting, spacing, line length or letter case in the writer shows up here first.
TEST(ProfileSanitizerText, IsWrittenFromTheParsedForm)
{
    // Blanks, quotes, escapes and comments of the original resolve into quoted arguments; blocks get
    // their content rewritten: base64 in lines of 64, static keys in lower case, comments dropped.
    std::string key = kFixtureStaticKey;
    // Turns six hex digits of the fixture key into upper case, so that the lower-case output
    // differs from the input. The digits have to occur in kFixtureStaticKey: if find returned
    // npos, replace would throw std::out_of_range.
    key.replace(key.find("3449af"), 6, "3449AF");
    std::string ca = kFixtureCaPem;
    // Joins the base64 lines while leaving the BEGIN and END lines alone. The search starts at 30
    // because "-----BEGIN CERTIFICATE-----" has 27 characters, which puts its newline at index 27.
    // The END line with its newline takes 26 characters, so the newline before it sits at size -
    // 27; adding 30 goes past the size and the loop stops.
    for (auto at = ca.find('\n', 30); at != std::string::npos && at + 30 < ca.size();
            at = ca.find('\n', at + 1))
        ca.erase(at, 1); // fewer, longer lines
    // Holds the forms of writing to be resolved: leading blanks, a "--" prefix, a tab between
    // arguments, single and double quotes, escaped quotes and backslashes, and comments opened by
    // "#" and by ";" after a directive.
    const std::string profile = "  client   # a comment\n--remote\t'10.99.0.1'  1194 udp\n"
                                "verify-x509-name \"CN=a \\\"b\\\" \\\\ c\" subject ; another comment\n\n"
                                "<ca>\n"
            + ca + "</ca>\n<tls-crypt>\n" + key + "</tls-crypt>\n";
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(profile));
    ASSERT_TRUE(result.profile) << result.error;
    // Drops whatever the fixture holds before its BEGIN line, because the written block starts at
    // the armour. Comparing with the full fixture would fail on any leading comment lines.
    const std::string keyBody = kFixtureStaticKey.substr(kFixtureStaticKey.find("-----BEGIN"));
    EXPECT_EQ(result.profile->text().toStdString(),
            "client\nremote \"10.99.0.1\" \"1194\" \"udp\"\nverify-x509-name \"CN=a \\\"b\\\" \\\\ c\" "
            "\"subject\"\n"
            "<ca>\n" + kFixtureCaPem
                    + "</ca>\n<tls-crypt>\n" + keyBody + "</tls-crypt>\n");
    // Five items: client, remote, verify-x509-name and the ca and tls-crypt blocks. Blank lines
    // and comments make no item, and a block counts as one whatever its length. The assertion
    // guards the index used next.
    ASSERT_EQ(result.profile->items.size(), 5u);
    EXPECT_EQ(std::get<ProfileDirective>(result.profile->items[2]),
            (ProfileDirective{"verify-x509-name", {"CN=a \"b\" \\ c", "subject"}}));
}

// Uses the shared list of tricks as input because it holds awkward spellings, where a mismatch
// between quoting on output and parsing on input is likeliest to show.
TEST(ProfileSanitizerText, ReadsBackAsTheSameProfile)
{
    // What the adapter writes passes the checker unchanged: writer and reader agree.
    for (const auto& trick : test::profileTricks()) {
        const auto first = ProfileSanitizer::sanitize(QByteArray::fromStdString(trick.profile));
        // A refused trick has no written form to read back. Its refusal is checked by
        // ProfileTrickTest, which runs over the same list.
        if (!first.profile)
            continue;
        // Feeds the written bytes straight back in. A second refusal would mean that the writer
        // produces something its own reader does not take.
        const auto second = ProfileSanitizer::sanitize(first.profile->text());
        ASSERT_TRUE(second.profile) << trick.name << ": " << second.error;
        // Compares the parsed items as well as the text below. The change log is left out of the
        // comparison, since the first pass may have dropped lines that the second no longer sees.
        EXPECT_EQ(second.profile->items, first.profile->items) << trick.name;
        EXPECT_EQ(second.profile->text(), first.profile->text()) << trick.name;
    }
}

// Separate from ProfileSanitizerTest because its cases come from a shared header and carry a
// different promise: a trick may be accepted as long as its script does not reach the output.
class ProfileTrickTest : public testing::TestWithParam<test::ProfileTrick>
{
};

// Splits on whether the trick expects a refusal. An accepted trick is judged by the text written
// from it, because that text, and not the input, is what the sanitizer hands on.
TEST_P(ProfileTrickTest, IsRefusedOrLeftWithoutTheScript)
{
    const auto& trick = GetParam();
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(trick.profile));
    if (trick.refusal) {
        EXPECT_FALSE(result.profile);
        // The expected text is matched as a part of the message, so a trick refused for some other
        // reason still fails here.
        EXPECT_NE(result.error.find(*trick.refusal), std::string::npos) << "error was: " << result.error;
    } else {
        ASSERT_TRUE(result.profile) << result.error;
        // Searches the whole output for the script path, wherever it might have ended up: as an
        // argument, inside a block or under another directive. The output is streamed on failure,
        // so the surviving line can be seen at once.
        EXPECT_FALSE(result.profile->text().contains(test::kScript.c_str()))
                << result.profile->text().toStdString();
    }
}

// Takes its cases from the same function as the read-back test, so a trick added to
// profileTricks() is covered by both. Its name must be usable in a test name and unique in the
// list.
INSTANTIATE_TEST_SUITE_P(Tricks, ProfileTrickTest, testing::ValuesIn(test::profileTricks()),
        [](const auto& info) { return std::string(info.param.name); });

// One PEM section of `label` with `body` lines.
std::string pem(const std::string& label, const std::string& body)
{
    // The body has to end in a newline, as every caller's does. Otherwise the END line would be
    // glued to the last body line and a case would fail for a reason other than the one it names.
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
    SanitizerCase{"IndentedPem",            kBase + "<ca>\n  " + kFixtureCaPem + "</ca>\n", "<ca> on line 5 holds no PEM section"},
    SanitizerCase{"Base64WithBadPadding",   kBase + "<ca>\n" + pem("CERTIFICATE", "TUlJQh==\n") + "</ca>\n", "is not valid base64"},
    SanitizerCase{"Base64CutShort",         kBase + "<ca>\n" + pem("CERTIFICATE", "TUlJQ\n") + "</ca>\n", "is not valid base64"},
    SanitizerCase{"EmptyBlock",             kBase + "<ca>\n\n</ca>\n", "<ca> on line 5 holds no PEM section"},
    SanitizerCase{"StaticKeyOneByteShort",  kBase + "<tls-auth>\n" + kFixtureStaticKey.substr(0, kFixtureStaticKey.find("-----END") - 3) + "\n"
                                                    "-----END OpenVPN Static key V1-----\n</tls-auth>\n", "is not 256 bytes long"},
    SanitizerCase{"TextAroundStaticKey",    kBase + "<tls-auth>\nremote 10.99.0.3\n" + kFixtureStaticKey + "remote 10.99.0.2\n</tls-auth>\n", std::nullopt},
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
    // One redirect-gateway line with the two flags it should give. The flags are separate because
    // an option word can switch either address family on its own.
    struct Row
    {
        std::string line;
        bool ipv4;
        bool ipv6;
    };
    // The rows show how the words combine. "def1" alone redirects IPv4; "def1 ipv6" adds IPv6 and
    // keeps IPv4; "ipv6 !ipv4" leaves only IPv6; no line at all redirects neither. Each entry
    // spells out Row because the element type of a braced list in a range-for is deduced from its
    // entries, and bare braces have no type.
    for (const auto& row : {Row{"", false, false}, Row{"redirect-gateway def1\n", true, false},
                 Row{"redirect-gateway def1 ipv6\n", true, true},
                 Row{"redirect-gateway ipv6 !ipv4\n", false, true}}) {
        // The empty first row makes this plain kBase, which shows that both flags start out false.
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
    // Kept means written with the same arguments, if newly quoted, and nothing logged. Filtered
    // means written with something removed or changed, and logged. Dropped means nothing written,
    // but logged. Refused means that there is no profile at all, however sound the other lines
    // are.
    enum Outcome { Kept, Filtered, Dropped, Refused } outcome;
    std::string
            expected; // Kept, Filtered: the written line; Dropped: the reason; Refused: a part of the refusal
};

// Same purpose as the PrintTo above: GoogleTest needs one for each parameter type to print the
// case name on failure.
void PrintTo(const ClientRuleCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shared by all the client rule tables below. The prefix of each table keeps its test names apart,
// so a case name has to be unique only within its table.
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
        // A refused result has no profile, and everything below reads from it.
        return;
    }
    ASSERT_TRUE(result.profile) << result.error;
    // The length to cut off comes from the written form of kBase, which is longer than kBase
    // itself because of the added quotes.
    const auto base =
            ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->text().toStdString();
    // Relies on output keeping the order of input, so that the text of kBase comes first and the
    // directive under test follows it. When the directive was dropped both texts have the same
    // length and substr returns an empty string.
    const std::string written = result.profile->text().toStdString().substr(base.size());
    // One input line is expected to give at most one entry, so the first is enough. An empty
    // string stands for no change and skips the check of the prefix below.
    const std::string change = result.profile->changes.empty() ? "" : result.profile->changes.front();
    // the log line names the directive and its line
    if (!change.empty()) {
        // The name is whatever comes before the first space. For a directive without arguments,
        // such as "daemon", find returns npos and substr takes the whole line.
        EXPECT_TRUE(change.starts_with("directive \"" + c.line.substr(0, c.line.find(' ')) + "\" on line 5 "))
                << change;
    }
    switch (c.outcome) {
    case ClientRuleCase::Kept:
        // The newline is added here so that table entries need not carry it. Comparing for
        // equality, and not by search, also catches any second line written along with the
        // expected one.
        EXPECT_EQ(written, c.expected + "\n");
        // A kept line must leave no trace in the log, or users would be told of a change that did
        // not happen.
        EXPECT_TRUE(result.profile->changes.empty()) << change;
        break;
    case ClientRuleCase::Filtered:
        EXPECT_EQ(written, c.expected + "\n");
        // Only the kind of change is checked and not its reason, because the expected field of a
        // filtered case already holds the written line.
        EXPECT_NE(change.find(" on line 5 filtered: "), std::string::npos) << change;
        break;
    case ClientRuleCase::Dropped:
        EXPECT_EQ(written, "");
        // The expected text has to follow "dropped: " directly, so a table entry gives the
        // beginning of the reason and may leave off the rest.
        EXPECT_NE(change.find(" on line 5 dropped: " + c.expected), std::string::npos) << change;
        break;
    // Already handled by the early return; the label is here so that the switch names every
    // outcome.
    case ClientRuleCase::Refused:
        break;
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Listening, ClientRuleTest, testing::Values(
    ClientRuleCase{"ProtoTcpServer",        "proto tcp-server",                 ClientRuleCase::Refused, "makes openvpn listen"},
    ClientRuleCase{"ProtoTcp6Server",       "proto TCP6-server",                ClientRuleCase::Refused, "makes openvpn listen"},
    ClientRuleCase{"RemoteWithServerProto", "remote 10.99.0.2 1194 tcp-server", ClientRuleCase::Refused, "makes openvpn listen"},
    ClientRuleCase{"ModeServer",            "mode server",                      ClientRuleCase::Refused, "makes openvpn a server"},
    ClientRuleCase{"ModePointToPoint",      "mode p2p",                         ClientRuleCase::Kept,    "mode \"p2p\""},
    ClientRuleCase{"Server",                "server 10.8.0.0 255.255.255.0",    ClientRuleCase::Refused, "makes openvpn a server"},
    ClientRuleCase{"TlsServer",             "tls-server",                       ClientRuleCase::Refused, "makes openvpn a server"},
    ClientRuleCase{"Local",                 "local 0.0.0.0",                    ClientRuleCase::Dropped, "openvpn binds no local address"},
    ClientRuleCase{"Lport",                 "lport 53",                         ClientRuleCase::Dropped, "openvpn binds no local address"},
    ClientRuleCase{"Bind",                  "bind ipv6only",                    ClientRuleCase::Dropped, "openvpn binds no local address"},
    ClientRuleCase{"BindDevice",            "bind-dev eth0",                    ClientRuleCase::Dropped, "openvpn binds no local address"},
    ClientRuleCase{"PortShare",             "port-share 127.0.0.1 443",         ClientRuleCase::Dropped, "a server's option"},
    ClientRuleCase{"ManagementOpen",        "management 0.0.0.0 7505",          ClientRuleCase::Dropped, "the adapter runs openvpn's one management"},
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

INSTANTIATE_TEST_SUITE_P(GroupAddresses, ClientRuleTest, testing::Values(
    ClientRuleCase{"AllHosts",              "remote 224.0.0.1 1194",            ClientRuleCase::Refused, "names a multicast or broadcast address as its server"},
    ClientRuleCase{"ServiceDiscovery",      "remote 239.255.255.250 1900 udp",  ClientRuleCase::Refused, "names a multicast or broadcast address as its server"},
    ClientRuleCase{"MulticastAsNumber",     "remote 3758096385",                ClientRuleCase::Refused, "names a multicast or broadcast address as its server"},
    ClientRuleCase{"LimitedBroadcast",      "remote 255.255.255.255",           ClientRuleCase::Refused, "names a multicast or broadcast address as its server"},
    ClientRuleCase{"IPv6AllNodes",          "remote ff02::1 1194 udp6",         ClientRuleCase::Refused, "names a multicast or broadcast address as its server"},
    ClientRuleCase{"IPv6SiteRouters",       "remote ff05::2",                   ClientRuleCase::Refused, "names a multicast or broadcast address as its server"},
    ClientRuleCase{"MappedMulticast",       "remote ::ffff:239.1.2.3",          ClientRuleCase::Refused, "names a multicast or broadcast address as its server"},
    ClientRuleCase{"HttpProxyMulticast",    "http-proxy 224.0.0.251 3128",      ClientRuleCase::Refused, "names a multicast or broadcast address as its proxy"},
    ClientRuleCase{"SocksProxyBroadcast",   "socks-proxy 255.255.255.255 1080", ClientRuleCase::Refused, "names a multicast or broadcast address as its proxy"},
    ClientRuleCase{"SocksProxyIPv6Group",   "socks-proxy ff02::fb 1080",        ClientRuleCase::Refused, "names a multicast or broadcast address as its proxy"},
    ClientRuleCase{"ProxyOnThePrivateLan",  "http-proxy 192.168.1.20 3128",     ClientRuleCase::Kept,    "http-proxy \"192.168.1.20\" \"3128\""},
    ClientRuleCase{"LastUnicastBelowGroups", "remote 223.255.255.254",          ClientRuleCase::Kept,    "remote \"223.255.255.254\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Judged by what this machine's OpenSSL makes of the list, whatever its spelling.
INSTANTIATE_TEST_SUITE_P(CipherStrings, ClientRuleTest, testing::Values(
    ClientRuleCase{"LevelGluedOn",          "tls-cipher DEFAULT@SECLEVEL=0",    ClientRuleCase::Filtered, "tls-cipher \"DEFAULT\""},
    ClientRuleCase{"LevelGluedToNull",      "tls-cipher eNULL@SECLEVEL=0",      ClientRuleCase::Filtered, "tls-cipher \"eNULL\""},
    ClientRuleCase{"LevelAfterACommand",    "tls-cipher DEFAULT:@STRENGTH@SECLEVEL=0", ClientRuleCase::Filtered, "tls-cipher \"DEFAULT:@STRENGTH\""},
    ClientRuleCase{"LevelBeforeACommand",   "tls-cipher \"ALL @SECLEVEL=0@STRENGTH\"", ClientRuleCase::Filtered, "tls-cipher \"ALL:@STRENGTH\""},
    ClientRuleCase{"LevelGluedTo13Suite",   "tls-ciphersuites TLS_AES_256_GCM_SHA384@SECLEVEL=0", ClientRuleCase::Filtered,
                                                                                "tls-ciphersuites \"TLS_AES_256_GCM_SHA384\""},
    ClientRuleCase{"NullSuitesAtLevelOne",  "tls-cipher eNULL:aNULL:@SECLEVEL=1", ClientRuleCase::Kept,  "tls-cipher \"eNULL:aNULL:@SECLEVEL=1\""},
    ClientRuleCase{"EverySuite",            "tls-cipher ALL:COMPLEMENTOFALL",   ClientRuleCase::Kept,    "tls-cipher \"ALL:COMPLEMENTOFALL\""},
    ClientRuleCase{"StandardNames",         "tls-cipher TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384:TLS-DHE-RSA-WITH-AES-128-GCM-SHA256",
                                                                                ClientRuleCase::Kept,    "tls-cipher \"TLS-ECDHE-RSA-WITH-AES-256-GCM-SHA384:"
                                                                                                         "TLS-DHE-RSA-WITH-AES-128-GCM-SHA256\""},
    ClientRuleCase{"LevelTwoGluedOn",       "tls-cipher HIGH@SECLEVEL=2",       ClientRuleCase::Kept,    "tls-cipher \"HIGH@SECLEVEL=2\""}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows where each rule draws its line by pairing a weak value with the nearest one still kept:
// verb 5 and verb 4, TLS 1.1 and 1.3, security level 0 and 2. Lists lose only the weak entries, so
// "AES-256-GCM:none:?NONE:CHACHA20-POLY1305" keeps its first and last cipher, whatever the case or
// the "?" mark. When nothing is left, as with "data-ciphers none", the directive goes altogether.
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
    ClientRuleCase{"SecurityLevelNegated",  "tls-cipher DEFAULT:!@SECLEVEL=0",  ClientRuleCase::Filtered, "tls-cipher \"DEFAULT\""},
    ClientRuleCase{"SecurityLevelRemoved",  "tls-cipher \"HIGH -@SECLEVEL=0\"", ClientRuleCase::Filtered, "tls-cipher \"HIGH\""},
    ClientRuleCase{"NegatedLevelOnly",      "tls-cipher !@SECLEVEL=0",          ClientRuleCase::Dropped, "security level 0 left nothing"},
    ClientRuleCase{"SecurityLevelNegative", "tls-ciphersuites TLS_AES_256_GCM_SHA384:@SECLEVEL=-1", ClientRuleCase::Filtered,
                                                                                "tls-ciphersuites \"TLS_AES_256_GCM_SHA384\""},
    ClientRuleCase{"SecurityLevelTwo",      "tls-cipher DEFAULT:@SECLEVEL=2",   ClientRuleCase::Kept,    "tls-cipher \"DEFAULT:@SECLEVEL=2\""},
    ClientRuleCase{"PushPeerInfo",          "push-peer-info",                   ClientRuleCase::Dropped, "it would send this machine's details"},
    ClientRuleCase{"VerbosityThatLogsKeys", "verb 5",                           ClientRuleCase::Dropped, "it would log key material"},
    ClientRuleCase{"Verbosity",             "verb 4",                           ClientRuleCase::Kept,    "verb \"4\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A program, plugin or file of this machine: left out where openvpn loses nothing the tunnel needs,
// refused where leaving it out would weaken the tunnel or lose what the profile is.
INSTANTIATE_TEST_SUITE_P(ProgramsAndFiles, ClientRuleTest, testing::Values(
    ClientRuleCase{"Up",                    "up /tmp/evil.sh",                  ClientRuleCase::Dropped, "the adapter runs no program of a profile"},
    ClientRuleCase{"Down",                  "down /tmp/evil.sh",                ClientRuleCase::Dropped, "the adapter runs no program of a profile"},
    ClientRuleCase{"RouteUp",               "route-up /tmp/evil.sh",            ClientRuleCase::Dropped, "the adapter runs no program of a profile"},
    ClientRuleCase{"RoutePreDown",          "route-pre-down /tmp/evil.sh",      ClientRuleCase::Dropped, "the adapter runs no program of a profile"},
    ClientRuleCase{"Ipchange",              "ipchange /tmp/evil.sh",            ClientRuleCase::Dropped, "the adapter runs no program of a profile"},
    ClientRuleCase{"LearnAddress",          "learn-address /tmp/evil.sh",       ClientRuleCase::Dropped, "a server's option"},
    ClientRuleCase{"ScriptSecurity",        "script-security 3",                ClientRuleCase::Dropped, "the adapter sets it"},
    ClientRuleCase{"TlsVerify",             "tls-verify /tmp/check.sh",         ClientRuleCase::Refused, "runs a program to check the server's certificate"},
    ClientRuleCase{"Plugin",                "plugin /usr/lib/evil.so",          ClientRuleCase::Refused, "loads code into openvpn"},
    ClientRuleCase{"Pkcs11Providers",       "pkcs11-providers /usr/lib/p11.so", ClientRuleCase::Refused, "loads a token library into openvpn"},
    ClientRuleCase{"Engine",                "engine dynamic",                   ClientRuleCase::Dropped, "no hardware crypto engine is loaded"},
    ClientRuleCase{"ProvidersWithAPath",    "providers legacy /tmp/evil.so default", ClientRuleCase::Filtered, "providers \"legacy\" \"default\""},
    ClientRuleCase{"ProvidersOnlyAPath",    "providers ../evil",                ClientRuleCase::Dropped, "it names no provider of OpenSSL's own"},
    ClientRuleCase{"ProvidersOfOpenSSL",    "providers legacy default",         ClientRuleCase::Kept,    "providers \"legacy\" \"default\""},
    ClientRuleCase{"Config",                "config /etc/shadow",               ClientRuleCase::Refused, "reads another file as part of the profile"},
    ClientRuleCase{"Capath",                "capath /etc/ssl/certs",            ClientRuleCase::Refused, "reads the machine's certificate folder"},
    ClientRuleCase{"CaFromFile",            "ca /etc/ssl/ca.crt",               ClientRuleCase::Refused, "names a file; use an inline block"},
    ClientRuleCase{"TlsCryptFromFile",      "tls-crypt tc.key",                 ClientRuleCase::Refused, "names a file; use an inline block"},
    ClientRuleCase{"CrlFromFile",           "crl-verify /etc/crl.pem",          ClientRuleCase::Refused, "names a file; use an inline block"},
    ClientRuleCase{"ConnectionFromFile",    "connection /etc/x.conf",           ClientRuleCase::Refused, "takes only an inline <connection> block"},
    ClientRuleCase{"DhFromFile",            "dh dh.pem",                        ClientRuleCase::Dropped, "a server's parameters"},
    ClientRuleCase{"AuthUserPassFile",      "auth-user-pass /srv/creds",        ClientRuleCase::Filtered, "auth-user-pass"},
    ClientRuleCase{"AskpassFile",           "askpass /srv/pw",                  ClientRuleCase::Filtered, "askpass"},
    ClientRuleCase{"HttpProxyCredentials",  "http-proxy 192.0.2.8 8080 /srv/creds basic", ClientRuleCase::Filtered,
                                                                                "http-proxy \"192.0.2.8\" \"8080\" \"auto\""},
    ClientRuleCase{"HttpProxyAsksAnswer",   "http-proxy 192.0.2.8 8080 auto-nct", ClientRuleCase::Kept,  "http-proxy \"192.0.2.8\" \"8080\" \"auto-nct\""},
    ClientRuleCase{"SocksProxyCredentials", "socks-proxy 192.0.2.8 1080 /srv/creds", ClientRuleCase::Filtered, "socks-proxy \"192.0.2.8\" \"1080\""},
    ClientRuleCase{"HttpProxyUserPass",     "http-proxy-user-pass /srv/creds",  ClientRuleCase::Dropped, "proxy credentials are not taken"},
    ClientRuleCase{"Chroot",                "chroot /tmp",                      ClientRuleCase::Dropped, "the engine runs unprivileged"},
    ClientRuleCase{"Cd",                    "cd /tmp",                          ClientRuleCase::Dropped, "openvpn reads nothing by a relative path"},
    ClientRuleCase{"Daemon",                "daemon",                           ClientRuleCase::Dropped, "the adapter supervises openvpn"},
    ClientRuleCase{"Log",                   "log /etc/passwd",                  ClientRuleCase::Dropped, "openvpn writes no log"},
    ClientRuleCase{"LogAppend",             "log-append /x",                    ClientRuleCase::Dropped, "openvpn writes no log"},
    ClientRuleCase{"Status",                "status /x 10",                     ClientRuleCase::Dropped, "openvpn writes no log"},
    ClientRuleCase{"Writepid",              "writepid /x",                      ClientRuleCase::Dropped, "openvpn writes no log"},
    ClientRuleCase{"Genkey",                "genkey secret /tmp/key",           ClientRuleCase::Dropped, "a one-off task of openvpn"},
    ClientRuleCase{"SetenvUpSocket",        "setenv RAVIX_UP_SOCKET /tmp/x",    ClientRuleCase::Dropped, "it sets a variable for programs"},
    ClientRuleCase{"SetenvLibraryPreload",  "setenv LD_PRELOAD /tmp/evil.so",   ClientRuleCase::Dropped, "it sets a variable for programs"},
    ClientRuleCase{"KeyInEnvironment",      "keying-material-exporter EXPORTER-x 32", ClientRuleCase::Dropped, "it would put key material"},
    ClientRuleCase{"TlsRemote",             "tls-remote server",                ClientRuleCase::Refused, "was openvpn's check of the server's name"}),
    [](const auto& info) { return std::string(info.param.name); });

// What real services' published profiles carry: kept or left out, never fatal.
INSTANTIATE_TEST_SUITE_P(RealServices, ClientRuleTest, testing::Values(
    ClientRuleCase{"FastIo",                "fast-io",                          ClientRuleCase::Kept,    "fast-io"},
    ClientRuleCase{"ScriptSecurityAlone",   "script-security 2",                ClientRuleCase::Dropped, "the adapter sets it"},
    ClientRuleCase{"SetenvClientCert",      "setenv CLIENT_CERT 0",             ClientRuleCase::Dropped, "it sets a variable for programs"},
    ClientRuleCase{"SetenvForwardCompatible", "setenv FORWARD_COMPATIBLE 1",    ClientRuleCase::Dropped, "it sets a variable for programs"},
    ClientRuleCase{"SetenvUserVariable",    "setenv UV_IPV6 no",                ClientRuleCase::Dropped, "it sets a variable for programs"},
    ClientRuleCase{"RouteMethod",           "route-method exe",                 ClientRuleCase::Dropped, "Windows only"},
    ClientRuleCase{"BlockOutsideDns",       "block-outside-dns",                ClientRuleCase::Dropped, "Windows only"},
    ClientRuleCase{"Keysize",               "keysize 256",                      ClientRuleCase::Dropped, "openvpn 2.6 no longer takes it"},
    ClientRuleCase{"ClientCertNotRequired", "client-cert-not-required",         ClientRuleCase::Dropped, "openvpn 2.6 no longer takes it"},
    ClientRuleCase{"CompNoAdapt",           "comp-noadapt",                     ClientRuleCase::Kept,    "comp-noadapt"},
    ClientRuleCase{"Txqueuelen",            "txqueuelen 1000",                  ClientRuleCase::Kept,    "txqueuelen \"1000\""},
    ClientRuleCase{"Passtos",               "passtos",                          ClientRuleCase::Kept,    "passtos"},
    ClientRuleCase{"DownPre",               "down-pre",                         ClientRuleCase::Kept,    "down-pre"},
    ClientRuleCase{"DisableOcc",            "disable-occ",                      ClientRuleCase::Kept,    "disable-occ"},
    ClientRuleCase{"IgnoreUnknownOption",   "ignore-unknown-option block-outside-dns", ClientRuleCase::Dropped, "every option is checked by name"},
    ClientRuleCase{"RandomHostname",        "remote-random-hostname",           ClientRuleCase::Kept,    "remote-random-hostname"},
    ClientRuleCase{"PingTimerRem",          "ping-timer-rem",                   ClientRuleCase::Kept,    "ping-timer-rem"},
    ClientRuleCase{"ServerPollTimeout",     "server-poll-timeout 4",            ClientRuleCase::Kept,    "server-poll-timeout \"4\""},
    ClientRuleCase{"AuthNocache",           "auth-nocache",                     ClientRuleCase::Dropped, "the adapter sets it"},
    ClientRuleCase{"PersistTun",            "persist-tun",                      ClientRuleCase::Dropped, "after a restart the device would stay"},
    ClientRuleCase{"UserNobody",            "user nobody",                      ClientRuleCase::Dropped, "the engine already runs as its own unprivileged user"},
    ClientRuleCase{"ReplayProtectionOff",   "no-replay",                        ClientRuleCase::Dropped, "replay protection stays on"},
    ClientRuleCase{"Push",                  "push \"route 10.0.0.0 255.0.0.0\"", ClientRuleCase::Dropped, "a server's option"}),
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
    // The addresses differ from one machine to the next, so this covers what a fixed table cannot:
    // a LAN or VPN address that belongs to the host running the test.
    for (const auto& address : QNetworkInterface::allAddresses()) {
        const std::string text = address.toString().toStdString();
        // Adds a second remote after the one in kBase, so the profile already names an acceptable
        // server and only the added line can cause the refusal.
        const auto result =
                // NOLINTNEXTLINE(performance-inefficient-string-concatenation): one short profile an address
                ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + "remote " + text + "\n"));
        // Not an assertion, so the loop goes on and one run reports every address that slipped
        // through.
        EXPECT_FALSE(result.profile) << text;
        EXPECT_NE(result.error.find("names a server on this machine"), std::string::npos) << result.error;
        ++checked;
    }
    // Without this the test would pass on a machine that reports no addresses, having checked
    // nothing.
    EXPECT_GT(checked, 0);
}

// Checks two values that other code can read from the result without parsing the profile again:
// whether compressed data may arrive, and which minimum TLS version the profile itself asked for.
TEST(ClientRules, WhatTheAdapterOptionsFollow)
{
    struct Row
    {
        std::string lines;
        // Answers whether compression can come in and not whether the line turns it on, which is
        // why even "comp-lzo no" gives true. Of the lines tried here, only "allow-compression no"
        // leaves it false.
        bool receivesCompression;
        // The arguments of the line that was kept, word by word, and empty if there was none. In
        // the row with two such lines the second asks for 1.0 and is dropped as too low, so it
        // must not overwrite the {"1.3", "or-highest"} of the first.
        std::vector<std::string> tlsVersionMin;
    };
    // clang-format off
    for (const auto& row : {
             Row{"",                                            false, {}},
             Row{"allow-compression no\n",                     false, {}},
             Row{"comp-lzo\n",                                 true,  {}},
             Row{"comp-lzo no\n",                              true,  {}}, // a pushed comp-lzo turns it on
             Row{"compress\n",                                 true,  {}}, // framing for a pushed algorithm
             Row{"compress stub-v2\n",                         true,  {}},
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

// The lines openvpn reads as another option: "setenv opt x" is option x, and "ignore-unknown-option"
// lets unknown names pass; each is judged as the option it stands for.
TEST(ProfileSanitizerOptions, SetenvOptAndIgnoredNamesAreJudgedAsTheOptionTheyStandFor)
{
    // One group of lines after kBase together with what it should come to.
    struct Row
    {
        const char* name;
        std::string lines;
        // An empty string and no value mean different things here: the first is an accepted
        // profile to which the lines added nothing, the second is a refusal.
        std::optional<std::string> written; // after kBase; nothing: refused
        // An empty message is found in any text, so a row that leaves it empty puts no condition
        // on the log.
        std::string message;                // in the log or the refusal
    };
    // clang-format off
    const Row rows[] = {
        {"WindowsOnly",       "setenv opt block-outside-dns\n",        "",                      "directive \"block-outside-dns\" on line 5 dropped: Windows only"},
        {"KeptOption",        "setenv opt tls-version-min 1.3\n",      "tls-version-min \"1.3\"\n", ""},
        {"WeakeningOption",   "setenv opt tls-version-min 1.0 or-highest\n", "",                "\"tls-version-min\" on line 5 dropped: TLS below 1.2"},
        {"UnknownOption",     "setenv opt frobnicate 1\n",             "",                      "\"frobnicate\" on line 5 dropped: openvpn does not know it"},
        {"Script",            "setenv opt up /tmp/evil.sh\n",          "",                      "\"up\" on line 5 dropped: the adapter runs no program"},
        {"Plugin",            "setenv opt plugin /tmp/evil.so\n",      std::nullopt,            "\"plugin\" on line 5 loads code into openvpn"},
        {"NestedSetenv",      "setenv opt setenv opt up /tmp/x\n",     std::nullopt,            "hides another \"setenv\""},
        {"NoOption",          "setenv opt\n",                          std::nullopt,            "names no option after \"opt\""},
        {"IgnoredUnknown",    "ignore-unknown-option frobnicate\nfrobnicate 1\n", "",           "\"frobnicate\" on line 6 dropped: openvpn does not know it"},
        {"UnknownBeforeItIsIgnored", "frobnicate 1\nignore-unknown-option frobnicate\n", std::nullopt, "\"frobnicate\" on line 5 is not an option openvpn takes"},
        {"IgnoredKnownName",  "ignore-unknown-option up\nup /tmp/evil.sh\n", "",                "\"up\" on line 6 dropped: the adapter runs no program"},
    };
    // clang-format on
    const std::string base =
            ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->text().toStdString();
    for (const auto& row : rows) {
        // Adds the row name to each failure below, as this is a plain test with a loop and has no
        // case name of its own.
        SCOPED_TRACE(row.name);
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + row.lines));
        if (!row.written) {
            ASSERT_FALSE(result.profile);
            EXPECT_NE(result.error.find(row.message), std::string::npos) << result.error;
            // Goes on to the next row, since a refused one has no text or log to look at.
            continue;
        }
        ASSERT_TRUE(result.profile) << result.error;
        EXPECT_EQ(result.profile->text().toStdString().substr(base.size()), *row.written);
        std::string log;
        for (const auto& change : result.profile->changes)
            log += change + "\n";
        EXPECT_NE(log.find(row.message), std::string::npos) << log;
    }
}

// A file line that a later inline block of the same kind replaces never reaches openvpn, which would
// not have read it either; the key direction it carried stays. Without that block the file is refused.
TEST(ProfileSanitizerOptions, AFileLineThatALaterInlineBlockReplacesIsLeftOut)
{
    const std::string ca = "<ca>\n" + kFixtureCaPem + "</ca>\n";
    const std::string tlsAuth = "<tls-auth>\n" + kFixtureStaticKey + "</tls-auth>\n";
    const auto replaced = ProfileSanitizer::sanitize(QByteArray::fromStdString(
            kBase + "ca ca.crt\ntls-auth ta.key 1\nauth-user-pass login.conf\n" + ca + tlsAuth));
    ASSERT_TRUE(replaced.profile) << replaced.error;
    const std::string text = replaced.profile->text().toStdString();
    EXPECT_EQ(text.find("ca.crt"), std::string::npos) << text;
    EXPECT_EQ(text.find("ta.key"), std::string::npos) << text;
    EXPECT_EQ(text.find("login.conf"), std::string::npos) << text;
    // Checks order as well as content. The direction 1 from "tls-auth ta.key 1" becomes a
    // directive of its own in the place of that line, ahead of auth-user-pass and of the blocks.
    // Losing it would leave the key without the direction that the profile set.
    EXPECT_NE(text.find("key-direction \"1\"\nauth-user-pass\n<ca>\n"), std::string::npos) << text;
    // At least two and not exactly two, as the lost file name of auth-user-pass may be logged as
    // well. The two entries looked at come first because their lines do.
    ASSERT_GE(replaced.profile->changes.size(), 2u);
    EXPECT_EQ(replaced.profile->changes[0],
            "directive \"ca\" on line 5 dropped: the inline <ca> block that follows replaces it");
    EXPECT_EQ(replaced.profile->changes[1],
            "directive \"tls-auth\" on line 6 replaced by the inline <tls-auth> block that follows; its key "
            "direction stays");

    // Three near misses: the block stands before the file line, there is no block, and the block
    // is of another kind. In each the file would still be needed, so the profile is refused. The
    // middle entry is wrapped in std::string because the entries of the list must share one type
    // for it to be deduced.
    for (const std::string& lines :
            {ca + "ca ca.crt\n", std::string("tls-auth ta.key 1\n"), "cert client.crt\n" + ca}) {
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + lines));
        EXPECT_FALSE(result.profile) << lines;
        EXPECT_NE(result.error.find("names a file; use an inline block"), std::string::npos) << result.error;
    }
}

// Blocks as openvpn reads them: text outside the PEM armour or around a static key is left out, an
// inline CRL is kept, inline credentials give way to the app's.
TEST(ProfileSanitizerText, BlocksAreWrittenFromWhatOpenVPNReadsOfThem)
{
    // Already in the form the writer produces, so the same string serves as input and as expected
    // output.
    const std::string crlBody = "-----BEGIN X509 CRL-----\nTUlJQg==\n-----END X509 CRL-----\n";
    // The static key block is expected without the text before its BEGIN line, as in the test of
    // the written form above.
    const std::string keyBody = kFixtureStaticKey.substr(kFixtureStaticKey.find("-----BEGIN"));
    // Puts stray text in each place where tools leave it: bag attributes before a certificate, a
    // readable dump before the CA with words after it, and plain lines on both sides of the static
    // key. Some of it looks like directives or headers and must not be read as such.
    const std::string profile = kBase
            + "<cert>\nBag Attributes\n    localKeyID: 01 02 03\nsubject=/CN=client\nissuer=/CN=Fixture CA\n"
            + kFixtureCaPem + "</cert>\n"
            + "<ca>\nCertificate:\n    Data:\n        Version: 3 (0x2)\n        Signature Algorithm: "
              "ecdsa-with-SHA256\n"
            + kFixtureCaPem + "trailing words\n</ca>\n" + "<tls-crypt>\nsome comment\n" + kFixtureStaticKey
            + "a line after\n</tls-crypt>\n" + "<crl-verify>\n" + crlBody + "</crl-verify>\n"
            + "<auth-user-pass>\nalice\nsecret-password\n</auth-user-pass>\n";
    const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(profile));
    ASSERT_TRUE(result.profile) << result.error;
    const std::string base =
            ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase)).profile->text().toStdString();
    // The blocks come out in input order with nothing but their armoured sections. The credentials
    // block turns into a bare auth-user-pass line, so neither the name nor the password it held is
    // in the written text.
    EXPECT_EQ(result.profile->text().toStdString().substr(base.size()),
            "<cert>\n" + kFixtureCaPem + "</cert>\n<ca>\n" + kFixtureCaPem + "</ca>\n<tls-crypt>\n" + keyBody
                    + "</tls-crypt>\n<crl-verify>\n" + crlBody + "</crl-verify>\nauth-user-pass\n");
    // Inline credentials do not count as automatic login: they are thrown away, so the user still
    // has to be asked.
    EXPECT_FALSE(result.profile->autologin);
    const auto opened = profile.find("<auth-user-pass>");
    // The credentials block is last in the profile, so its entry is last in the log. The line
    // number is computed because it depends on the length of the fixtures: the newlines before the
    // opening tag, plus one for the line the tag is on.
    EXPECT_EQ(result.profile->changes.back(),
            "inline block <auth-user-pass> on line "
                    + std::to_string(std::count(profile.begin(),
                                             profile.begin() + static_cast<std::ptrdiff_t>(opened), '\n')
                            + 1)
                    + " replaced by \"auth-user-pass\": user name and password come from the app");
}

// <connection> blocks: each line passes the profile's rules, each block names one server, and the
// proxies a block inherits are those set before it.
TEST(ProfileSanitizerConnections, BlocksPassTheSameRulesAndNameTheServers)
{
    const std::string head = "client\ndev tun\n";
    const auto accepted = ProfileSanitizer::sanitize(QByteArray::fromStdString(head
            + "<connection>\nremote vpn1.example.com 1194 udp\nexplicit-exit-notify 2\nbind\n</connection>\n"
              "<connection>\nremote 192.0.2.7 443 tcp-client\n# a comment\nfloat\n</connection>\n"));
    ASSERT_TRUE(accepted.profile) << accepted.error;
    // Directives inside a block are quoted, filtered and stripped of comments like those outside.
    // The bind line is missing from the first block, while the block itself and its other lines
    // stay in place.
    EXPECT_EQ(accepted.profile->text().toStdString(),
            "client\ndev \"tun\"\n<connection>\nremote \"vpn1.example.com\" \"1194\" "
            "\"udp\"\nexplicit-exit-notify \"2\"\n</connection>\n"
            "<connection>\nremote \"192.0.2.7\" \"443\" \"tcp-client\"\nfloat\n</connection>\n");
    EXPECT_EQ(accepted.profile->changes,
            (std::vector<std::string>{
                    "directive \"bind\" on line 6 dropped: openvpn binds no local address, port or "
                    "device of the profile's choice"}));
    // One server for each block, in order, with nullopt because no proxy applies to either.
    EXPECT_EQ(accepted.profile->servers,
            (std::vector<ProfileServer>{{"vpn1.example.com", std::nullopt}, {"192.0.2.7", std::nullopt}}));

    // A name for failure output, the lines after head, and a part of the expected refusal.
    struct Row
    {
        const char* name;
        std::string lines;
        std::string refusal;
    };
    // clang-format off
    const Row refused[] = {
        {"TwoRemotes",        "<connection>\nremote a.example.com\nremote b.example.com\n</connection>\n", "<connection> on line 3 holds 2 \"remote\" directives"},
        {"NoRemote",          "remote a.example.com\n<connection>\nfloat\n</connection>\n",               "<connection> on line 4 holds 0 \"remote\" directives"},
        {"Plugin",            "<connection>\nremote a.example.com\nplugin /x.so\n</connection>\n",        "directive \"plugin\" on line 5 loads code"},
        {"ServerHere",        "<connection>\nremote 127.0.0.1 1194\n</connection>\n",                     "directive \"remote\" on line 4 names a server on this machine"},
        {"ListeningServer",   "<connection>\nremote a.example.com 1194 tcp-server\n</connection>\n",      "makes openvpn listen"},
        {"InlineBlockInside", "<connection>\nremote a.example.com\n<ca>\n</ca>\n</connection>\n",         "line 5 in <connection> holds a tag other than its end tag"},
        {"FileInside",        "<connection>\nremote a.example.com\ntls-auth ta.key 1\n</connection>\n",   "directive \"tls-auth\" on line 5 names a file"},
        {"UnknownOption",     "<connection>\nremote a.example.com\nfrobnicate\n</connection>\n",          "\"frobnicate\" on line 5 is not an option"},
    };
    // clang-format on
    for (const auto& row : refused) {
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(head + row.lines));
        // Nothing is read from the profile after this, so a wrong acceptance is reported and the
        // remaining rows still run.
        EXPECT_FALSE(result.profile) << row.name;
        EXPECT_NE(result.error.find(row.refusal), std::string::npos) << row.name << ": " << result.error;
    }
}

TEST(ProfileSanitizerConnections, ServersAndTheProxiesTheyAreReachedThrough)
{
    // Compared field by field with what the sanitizer collected, so the port is expected as text,
    // just as in the directive.
    const ProfileProxy http{ProfileProxy::Kind::Http, "proxy.example.com", "8080", false};
    const ProfileProxy socks{ProfileProxy::Kind::Socks, "192.0.2.9", "1080", false};
    // Servers are expected in the order of the profile, each with the proxy it is reached through
    // or none.
    struct Row
    {
        const char* name;
        std::string lines;
        std::vector<ProfileServer> servers;
    };
    // clang-format off
    const Row rows[] = {
        {"Direct",           "remote a.example.com\nremote 192.0.2.1 443\n",                           {{"a.example.com", {}}, {"192.0.2.1", {}}}},
        {"ProxyForAll",      "remote a.example.com\nhttp-proxy proxy.example.com 8080\nremote b.example.com\n",
                                                                                                        {{"a.example.com", http}, {"b.example.com", http}}},
        {"HttpBeforeSocks",  "socks-proxy 192.0.2.9\nhttp-proxy proxy.example.com 8080\nremote a.example.com\n",
                                                                                                        {{"a.example.com", http}}},
        {"InheritedByBlocks", "http-proxy proxy.example.com 8080\n<connection>\nremote a.example.com 443 tcp\n</connection>\n"
                              "<connection>\nremote b.example.com 443 tcp\nsocks-proxy 192.0.2.9\n</connection>\n",
                                                                                                        {{"a.example.com", http}, {"b.example.com", http}}},
        {"NotInheritedBackwards", "<connection>\nremote 192.0.2.1 443 tcp\n</connection>\nsocks-proxy 192.0.2.9\n"
                                  "<connection>\nremote b.example.com 443 tcp\n</connection>\n",
                                                                                                        {{"192.0.2.1", {}}, {"b.example.com", socks}}},
    };
    // clang-format on
    for (const auto& row : rows) {
        // Starts from "client" alone instead of kBase, whose remote would add a server to each
        // expected list. Outside blocks a proxy applies to remotes before and after it, while a
        // block takes only a proxy set above it. Where both kinds apply, HTTP wins: over a SOCKS
        // line that came first, and over one inside the block.
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString("client\n" + row.lines));
        ASSERT_TRUE(result.profile) << row.name << ": " << result.error;
        EXPECT_EQ(result.profile->servers, row.servers) << row.name;
    }
    // openvpn asks either for servers or for proxies: a server by name beside proxied ones goes unchecked
    const auto mixed = ProfileSanitizer::sanitize(
            QByteArray::fromStdString("client\n<connection>\nremote a.example.com 443 "
                                      "tcp\n</connection>\nhttp-proxy proxy.example.com 8080\n"
                                      "<connection>\nremote b.example.com 443 tcp\n</connection>\n"));
    EXPECT_FALSE(mixed.profile);
    EXPECT_NE(mixed.error.find("the server \"a.example.com\" is named by a host name beside servers reached "
                               "through a proxy"),
            std::string::npos)
            << mixed.error;
}

// Covers the two settings that concern looking up server names: how long to keep retrying, and
// whether names get a random prefix.
TEST(ProfileSanitizerFlags, WhatTheServerCheckFollows)
{
    struct Row
    {
        std::string lines;
        // No value stands for no limit, which is what both a missing line and "infinite" give. It
        // must stay distinct from 0, which a profile can set explicitly.
        std::optional<int> resolveRetrySeconds;
        bool randomHostname;
    };
    // In the third row the later "infinite" clears the 30 set before it, so the last resolv-retry
    // line decides. The last row checks that 0 is stored as a real value and not taken for an
    // unset one.
    for (const auto& row : {Row{"", std::nullopt, false}, Row{"resolv-retry 30\n", 30, false},
                 Row{"resolv-retry 30\nresolv-retry infinite\nremote-random-hostname\n", std::nullopt, true},
                 Row{"resolv-retry 0\n", 0, false}}) {
        const auto result = ProfileSanitizer::sanitize(QByteArray::fromStdString(kBase + row.lines));
        ASSERT_TRUE(result.profile) << result.error;
        // Compares the optionals themselves, so an absent value and a stored 0 count as different.
        EXPECT_EQ(result.profile->resolveRetrySeconds, row.resolveRetrySeconds) << row.lines;
        EXPECT_EQ(result.profile->randomHostname, row.randomHostname) << row.lines;
    }
}

} // namespace
} // namespace ravix::test

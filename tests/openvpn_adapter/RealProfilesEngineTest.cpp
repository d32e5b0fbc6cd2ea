// The option table and real services' profiles against openvpn itself. Each class of the table is
// judged by openvpn's own reading of the profile the adapter writes, with the adapter's arguments: a
// kept option reads as in the profile as it stands, a dropped one as if it were not there, a rewritten
// one as its rule says. Profiles shaped like services' published ones (own keys, made at run time) are
// accepted and mean what they meant to openvpn (every server, port, protocol, cipher, digest,
// compression, key direction, verify-x509-name and route), or refused for a rule of the table.
// Needs root for the network namespace openvpn runs in (EngineReading.h).

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapter.h"
#include "openvpn_adapter/ProfileOptionTable.h"
#include "openvpn_adapter/ProfileSanitizer.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/TestPki.h"
#include "tests/openvpn_adapter/EngineReading.h"
#include "tests/openvpn_adapter/ProfileTricks.h"

namespace ravix::test {
namespace {

// Keys and certificates of the profiles, made at run time, and the text that stands for each.
class Material
{
public:
    // Each step needs the ones before it, and the first failure ends the run with its reason in
    // m_error. The placeholder values are stored last, so after a false return fill() leaves the
    // placeholders in the text unchanged. `dir` must already exist, because files are written
    // straight into it.
    bool make(const QString& dir)
    {
        // The authority comes first: the revocation list is signed with its ca.key, and the
        // certificate dump is taken from its server.crt.
        if (!m_pki.make()) {
            m_error = m_pki.error();
            return false;
        }
        const QString ca = m_pki.path("ca.crt");
        const QString caKey = m_pki.path("ca.key");
        // `openssl ca` wants a certificate database even when it only writes a revocation list. An
        // empty one lists no revoked certificates, so the resulting list is valid but has no
        // entries.
        writeFile(dir + "/index.txt", "");
        // The list's serial number is read from this file as hexadecimal digits and is then
        // counted up by openssl.
        writeFile(dir + "/crlnumber", "01\n");
        // The smallest configuration `openssl ca -gencrl` works with here: where the two state
        // files are, the digest, and a next-update time two days ahead, which keeps the list
        // current for the length of a test run.
        writeFile(dir + "/ca.conf",
                ("[ca]\ndefault_ca = d\n[d]\ndatabase = " + dir + "/index.txt\ncrlnumber = " + dir
                        + "/crlnumber\ndefault_md = sha256\ndefault_crl_days = 2\n")
                        .toUtf8());
        // The order matters for the last two commands: a tls-crypt-v2 client key is wrapped with
        // the server key, so v2-server.key has to exist before v2-client.key can be made. The x509
        // step uses -text to put the readable description of the certificate in front of its PEM
        // block, giving the profiles a certificate with extra text around it.
        const std::vector<std::pair<QString, QStringList>> steps = {
                {"openssl",
                        {"ca", "-gencrl", "-config", dir + "/ca.conf", "-keyfile", caKey, "-cert", ca, "-out",
                                dir + "/crl.pem"}},
                {"openssl",
                        {"x509", "-in", m_pki.path("server.crt"), "-text", "-out", dir + "/cert-dump.pem"}},
                {"openvpn", {"--genkey", "tls-crypt-v2-server", dir + "/v2-server.key"}},
                {"openvpn",
                        {"--tls-crypt-v2", dir + "/v2-server.key", "--genkey", "tls-crypt-v2-client",
                                dir + "/v2-client.key"}},
        };
        // A non-zero exit code ends the loop at once, since a later command may read the file that
        // the failed one should have written.
        for (const auto& [program, arguments] : steps) {
            const auto result = run(program, arguments);
            if (result.exitCode != 0) {
                // The program's own output goes into the message, because SetUp() prints nothing
                // else about why the material is missing.
                m_error = program + ": " + result.output;
                return false;
            }
        }
        // The templates put a closing tag directly after the placeholder, as in `{CA}</ca>`, so a
        // value has to end with its own line break for the tag to stand on a line of its own.
        // {STATIC} is one static key used in both the tls-auth and the tls-crypt blocks, which
        // take the same key format.
        m_values = {{"{CA}", m_pki.caPem()}, {"{CERT}", readFile(m_pki.path("server.crt"))},
                {"{KEY}", readFile(m_pki.path("server.key"))}, {"{STATIC}", m_pki.tlsCryptKey()},
                {"{CRL}", readFile(dir + "/crl.pem")}, {"{CERTDUMP}", readFile(dir + "/cert-dump.pem")},
                {"{V2}", readFile(dir + "/v2-client.key")}};
        return true;
    }

    // Empty until make() has failed.
    const QString& error() const { return m_error; }

    // `text` with each placeholder replaced by its material.
    QByteArray fill(QString text) const
    {
        // The text is taken by value because replace() changes it in place, and every occurrence
        // is replaced, so a profile may use {CA} twice to get a chain of two certificates. The
        // closing brace is part of the key, which keeps {CERT} from matching the start of
        // {CERTDUMP}. Text without placeholders passes through unchanged.
        for (const auto& [placeholder, value] : m_values)
            text.replace(placeholder, value);
        return text.toUtf8();
    }

private:
    TestPki m_pki;
    QString m_error;
    // Filled once, at the end of a successful make(), and only read afterwards.
    std::map<QString, QString> m_values;
};

// Shared by both suites: it makes the key material, keeps the adapters alive and turns a list of
// runs into a list of readings. A test first collects its runs and then calls readAll() once, so
// that several openvpn processes can work at the same time.
class EngineReadingFixture : public testing::Test
{
protected:
    // A skip or a failed assertion in here keeps the test body from running, so the tests can use
    // `dir` and `material` without checking them again.
    void SetUp() override
    {
        // Checked before anything is made, so a run without root is reported as skipped and costs
        // no key generation.
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: runs openvpn in a network namespace of its own";
        // A missing openvpn is a failure and not a skip, otherwise a machine without it would
        // report success while comparing nothing.
        ASSERT_TRUE(QFileInfo(kOpenvpn).isExecutable()) << "openvpn is a dependency";
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(material.make(dir.path())) << material.error().toStdString();
    }

    // The adapter for `checked`, which stays as long as the test.
    const OpenVPNAdapter& adapterFor(const QByteArray& checked)
    {
        // Each call builds a new adapter with the text applied to it, so no configuration carries
        // over from one profile to the next. All of them share the test's temporary directory as
        // their runtime directory.
        OpenVPNAdapterOptions options;
        options.runtimeDirectory = dir.path();
        // A program that does nothing and exits with 0, standing in for the hook, so the adapter
        // has a real executable to name in its arguments.
        options.upHookProgram = QStringLiteral("/bin/true");
        // The vector holds pointers, so when it grows only the pointers move and the references
        // handed out earlier stay valid.
        auto& adapter = m_adapters.emplace_back(std::make_unique<OpenVPNAdapter>(options));
        OpenVPNConfiguration configuration;
        configuration.fileContent = checked;
        adapter->applyConfiguration(configuration);
        return *adapter;
    }

    // The adapter's run with `text` in place of the profile it checked.
    static EngineRun runWith(const OpenVPNAdapter& adapter, const QByteArray& text)
    {
        // The arguments come from the same adapter as in adapterRun(), and `text` goes through the
        // adapter's engineOptionText(). A difference between two readings therefore comes from the
        // profile text and not from how openvpn was started.
        return {adapter.engineArguments(), {}, adapter.engineOptionText(text)};
    }

    // openvpn's readings of `runs`, a few side by side at a time.
    static std::vector<EngineReading> readAll(const std::vector<EngineRun>& runs)
    {
        // Limits how many runs are handed over together. With 20 runs the slices are 0 to 7, 8 to
        // 15 and 16 to 19.
        constexpr std::size_t kSideBySide = 8;
        std::vector<EngineReading> readings;
        for (std::size_t at = 0; at < runs.size(); at += kSideBySide) {
            // The minimum keeps the last slice inside the vector: with 20 runs and `at` at 16, the
            // end is 20 and not 24. An empty list of runs never enters the loop and gives an empty
            // result.
            const auto end =
                    runs.begin() + static_cast<std::ptrdiff_t>(std::min(at + kSideBySide, runs.size()));
            // Slices are appended in order, and the callers find a reading by the index of its
            // run. There must be one reading for each run, in the same order, or every later
            // comparison would look at the wrong profile.
            for (auto& reading : readOptionsTogether({runs.begin() + static_cast<std::ptrdiff_t>(at), end}))
                readings.push_back(std::move(reading));
        }
        return readings;
    }

    // Removed with all its files when the fixture is destroyed. Members are destroyed in reverse
    // order, so the adapters declared below are gone before the directory they use.
    QTemporaryDir dir;
    Material material;

private:
    // Owns every adapter made by adapterFor() until the end of the test, which is what makes the
    // returned references usable after the call.
    std::vector<std::unique_ptr<OpenVPNAdapter>> m_adapters;
};

// A small complete client profile that openvpn accepts by itself. It has to be complete because
// the dropped rows are compared with this text alone, and auth-user-pass is in it because a client
// without a certificate needs some other way to authenticate.
const QString kHead =
        QStringLiteral("client\ndev tun\nremote 10.99.0.1 1194\nauth-user-pass\n<ca>\n{CA}</ca>\n");

// One row of the table under test. The class decides how the row is judged: a kept option against
// the given profile, a dropped one against kHead alone, a rewritten one by its expected line, and
// a refused one by the error text without starting openvpn.
struct ClassCase
{
    // Goes into the failure trace, so a mismatch names its row although all rows run inside one
    // test.
    const char* name;
    const char* option; // the row of the table it shows
    OptionClass optionClass;
    QString lines;   // after kHead
    // Compared with a whole line of the reading for Keep and Rewrite, but searched for as a part
    // of the message for Refuse. An empty text on a Rewrite row makes the test compare the entire
    // reading with that of kHead.
    QString outcome; // Keep, Rewrite: a line of openvpn's reading (none: the rule dropped it); Refuse: a
                     // part of the refusal
};

// clang-format off
std::vector<ClassCase> classCases()
{
    // Each row's lines end with a line break and may hold more than the option itself: http-proxy
    // needs `proto tcp` beside it to be accepted. As an example of a rewrite, `data-ciphers
    // AES-256-GCM:none` has to read as ncp_ciphers = 'AES-256-GCM', so the cipher that was named
    // stays and `none` goes. SetenvHint has the class Rewrite but no line to look for, since
    // nothing of it may show in the reading.
    return {
        ClassCase{"FastIo",                "fast-io",            OptionClass::Keep,    "fast-io\n",                  "fast_io = ENABLED"},
        ClassCase{"Passtos",               "passtos",            OptionClass::Keep,    "passtos\n",                  "passtos = ENABLED"},
        ClassCase{"DisableOcc",            "disable-occ",        OptionClass::Keep,    "disable-occ\n",              "occ = DISABLED"},
        ClassCase{"DownPre",               "down-pre",           OptionClass::Keep,    "down-pre\n",                 "down_pre = ENABLED"},
        ClassCase{"PingTimerRem",          "ping-timer-rem",     OptionClass::Keep,    "ping-timer-rem\n",           "ping_timer_remote = ENABLED"},
        ClassCase{"TunMtuExtra",           "tun-mtu-extra",      OptionClass::Keep,    "tun-mtu-extra 32\n",         "tun_mtu_extra = 32"},
        ClassCase{"SocketBuffer",          "sndbuf",             OptionClass::Keep,    "sndbuf 524288\n",            "sndbuf = 524288"},
        ClassCase{"ExplicitExitNotify",    "explicit-exit-notify", OptionClass::Keep,  "explicit-exit-notify 2\n",   "explicit_exit_notification = 2"},
        ClassCase{"RandomHostname",        "remote-random-hostname", OptionClass::Keep, "remote-random-hostname\n",  "sockflags = 8"},
        ClassCase{"ServerCertificateType", "ns-cert-type",       OptionClass::Keep,    "ns-cert-type server\n",      "ns_cert_type = 1"},
        ClassCase{"VerifyName",            "verify-x509-name",   OptionClass::Keep,    "verify-x509-name server name\n", "verify_x509_name = 'server'"},
        ClassCase{"SetenvOptIsTheOption",  "setenv",             OptionClass::Rewrite, "setenv opt tls-version-min 1.3\n", "ssl_flags = 256"},
        ClassCase{"AuthUserPassFile",      "auth-user-pass",     OptionClass::Rewrite, "auth-user-pass /srv/credentials\n", "auth_user_pass_file = 'stdin'"},
        ClassCase{"HttpProxyCredentials",  "http-proxy",         OptionClass::Rewrite, "proto tcp\nhttp-proxy 192.0.2.8 8080 /srv/creds basic\n",
                                                                                                             "auth_method_string = '[UNDEF]'"},
        ClassCase{"FileReplacedByBlock",   "tls-auth",           OptionClass::Rewrite, "tls-auth ta.key 1\n<tls-auth>\n{STATIC}</tls-auth>\n",
                                                                                                             "key_direction = 1"},
        ClassCase{"CipherListWithoutNone", "data-ciphers",       OptionClass::Rewrite, "data-ciphers AES-256-GCM:none\n", "ncp_ciphers = 'AES-256-GCM'"},
        ClassCase{"CrlInline",             "crl-verify",         OptionClass::Rewrite, "<crl-verify>\nrevoked: none\n{CRL}</crl-verify>\n",
                                                                                                             "crl_file = '[INLINE]'"},
        ClassCase{"SetenvHint",            "setenv",             OptionClass::Rewrite, "setenv CLIENT_CERT 0\nsetenv FORWARD_COMPATIBLE 1\n", ""},
        ClassCase{"ScriptSecurity",        "script-security",    OptionClass::Drop,    "script-security 2\n",        ""},
        ClassCase{"UpScript",              "up",                 OptionClass::Drop,    "up /etc/openvpn/update-resolv-conf\n", ""},
        ClassCase{"RouteMethod",           "route-method",       OptionClass::Drop,    "route-method exe\n",         ""},
        ClassCase{"BlockOutsideDns",       "block-outside-dns",  OptionClass::Drop,    "block-outside-dns\n",        ""},
        ClassCase{"Keysize",               "keysize",            OptionClass::Drop,    "keysize 256\n",              ""},
        ClassCase{"ClientCertNotRequired", "client-cert-not-required", OptionClass::Drop, "client-cert-not-required\n", ""},
        ClassCase{"IgnoreUnknownOption",   "ignore-unknown-option", OptionClass::Drop, "ignore-unknown-option block-outside-dns\n", ""},
        ClassCase{"PushPeerInfo",          "push-peer-info",     OptionClass::Drop,    "push-peer-info\n",           ""},
        ClassCase{"PersistTun",            "persist-tun",        OptionClass::Drop,    "persist-tun\n",              ""},
        ClassCase{"Management",            "management",         OptionClass::Drop,    "management 0.0.0.0 7505\n",  ""},
        ClassCase{"Local",                 "local",              OptionClass::Drop,    "local 0.0.0.0\n",            ""},
        ClassCase{"Log",                   "log",                OptionClass::Drop,    "log /tmp/openvpn.log\n",     ""},
        ClassCase{"Plugin",                "plugin",             OptionClass::Refuse,  "plugin /usr/lib/openvpn/openvpn-plugin-down-root.so x\n", "loads code into openvpn"},
        ClassCase{"TlsVerify",             "tls-verify",         OptionClass::Refuse,  "tls-verify /usr/local/bin/check\n", "runs a program to check"},
        ClassCase{"Config",                "config",             OptionClass::Refuse,  "config /etc/openvpn/more.conf\n", "reads another file"},
        ClassCase{"Capath",                "capath",             OptionClass::Refuse,  "capath /etc/ssl/certs\n",    "reads the machine's certificate folder"},
        ClassCase{"TlsRemote",             "tls-remote",         OptionClass::Refuse,  "tls-remote server\n",        "was openvpn's check of the server's name"},
        ClassCase{"Server",                "server",             OptionClass::Refuse,  "server 10.8.0.0 255.255.255.0\n", "makes openvpn a server"},
    };
}
// clang-format on

using OptionClassAgainstEngine = EngineReadingFixture;

// Works in two passes. The first checks the table's row and the sanitizer's verdict and queues two
// runs for each accepted row; the second looks at openvpn's readings after all of them have been
// made.
TEST_F(OptionClassAgainstEngine, OpenVPNReadsWhatTheClassSays)
{
    // What a profile looks like with the option absent, used as the comparison for dropped
    // options.
    const QByteArray base = material.fill(kHead);
    struct Read
    {
        const ClassCase* row;
        std::size_t written; // index of the reading of the written profile; the next one compares
    };
    std::vector<EngineRun> runs;
    std::vector<Read> reads;
    // The entries of `reads` point into this vector, so it has to outlive them and must not grow
    // while they are in use.
    const std::vector<ClassCase> cases = classCases();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing rule ends the whole test, because the next check dereferences the pointer.
        const OptionRule* rule = profile_options::find(c.option);
        ASSERT_TRUE(rule);
        EXPECT_EQ(rule->optionClass, c.optionClass) << "the table's row";
        const QByteArray given = material.fill(kHead + c.lines);
        const auto result = ProfileSanitizer::sanitize(given);
        // Refused rows are settled here and add nothing to `runs`, which is why a row's position
        // in the table cannot serve as an index into the readings.
        if (c.optionClass == OptionClass::Refuse) {
            EXPECT_FALSE(result.profile);
            EXPECT_NE(result.error.find(c.outcome.toStdString()), std::string::npos) << result.error;
            continue;
        }
        ASSERT_TRUE(result.profile) << result.error;
        // The adapter is given the profile as the user would hand it over, not result.profile. The
        // sanitizer call above only settles whether the row is accepted and supplies the message
        // if it is not.
        const OpenVPNAdapter& adapter = adapterFor(given);
        // The index is taken before the two runs are added, so it points at the written profile.
        // For the third accepted row it is 4: reading 4 is the written profile and reading 5 the
        // one to compare with.
        reads.push_back({&c, runs.size()});
        runs.push_back(adapterRun(adapter));
        // kept: as the profile reads as it stands; dropped: as if it were not there
        runs.push_back(runWith(adapter, c.optionClass == OptionClass::Keep ? given : base));
    }
    const std::vector<EngineReading> readings = readAll(runs);
    for (const auto& [row, at] : reads) {
        SCOPED_TRACE(row->name);
        const EngineReading& written = readings[at];
        // Has to come before the comparison: if openvpn printed no settings in either run, two
        // empty lists would be equal and the row would pass without having shown anything.
        ASSERT_FALSE(written.settings.isEmpty()) << written.output.toStdString();
        EXPECT_TRUE(written.error.isEmpty()) << written.error.toStdString();
        // A rewritten option matches neither the given profile nor kHead as a whole, so the one
        // expected line is the entire judgement and the comparison below is passed over.
        if (row->optionClass == OptionClass::Rewrite && !row->outcome.isEmpty()) {
            EXPECT_TRUE(written.settings.contains(row->outcome)) << written.output.toStdString();
            continue;
        }
        // Reached by kept rows, dropped rows and rewrites without an expected line. All settings
        // are compared, not just the option's own, so a side effect on another setting also fails.
        // Joining them with line breaks lets the test framework print the difference line by line.
        EXPECT_EQ(written.settings.join('\n').toStdString(),
                readings[at + 1].settings.join('\n').toStdString());
        // Equality alone is not enough for a kept option: both readings would also agree if
        // openvpn had taken no notice of it in either. The expected line shows that the option
        // arrived.
        if (row->optionClass == OptionClass::Keep) {
            EXPECT_TRUE(written.settings.contains(row->outcome)) << written.output.toStdString();
        }
    }
}

// A real service's profile, shaped like a published one, as its backend would hand it out.
struct RealProfile
{
    const char* name;
    QString text;
    // Clean means that the sanitizer reported no change at all, and WithDrops that it reported at
    // least one, whether the option was removed or rewritten.
    enum Outcome { Clean, WithDrops, Refused } outcome;
    // Only a part of the message is given; the test looks for it anywhere in the sanitizer's
    // error.
    QString refusal = {}; // Refused: the table's reason
    // The profile as openvpn 2.6 itself reads it, where it cannot as it stands: replacements.
    std::vector<std::pair<QString, QString>> readableAs = {};
};

// Applied to a template before its placeholders are filled, so the certificate put in later keeps
// its own line ends and the finished profile can hold both kinds. The text must not contain
// carriage returns already, or they would be doubled.
QString withCrLf(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

// clang-format off
std::vector<RealProfile> realProfiles()
{
    // The comment lines inside the block are deliberate: published profiles carry them in front of
    // the key, and they have to survive the writing. The direction is a separate option because an
    // inline block has no room for the argument that `tls-auth file 1` carries.
    const QString tlsAuth = "key-direction 1\n<tls-auth>\n#\n# 2048 bit OpenVPN static key\n#\n{STATIC}</tls-auth>\n";
    // The replacements at the end of a row touch only what stops openvpn from reading it. The
    // block-outside-dns of the first profile has to go, but AccessServerStyle can keep its own
    // because ignore-unknown-option names it, and WindowsTuning because `setenv opt` lets openvpn
    // pass over an unknown option. Where `tls-auth ta.key 1` names an absent file, it becomes
    // `key-direction 1`, which keeps the direction for the inline key.
    return {
        {"LargeServiceUdpManyPorts",
         "# Copyright notice of the service\n#\n# Use your service credentials below\n\nclient\ndev tun\nproto udp\n\n"
         "remote 203.0.113.10 80\nremote 203.0.113.10 5060\nremote 203.0.113.10 443\nremote 203.0.113.10 1194\n"
         "remote 203.0.113.10 4569\n\nremote-random\nresolv-retry infinite\nnobind\ncipher AES-256-CBC\nauth SHA512\n"
         "verb 3\nsetenv CLIENT_CERT 0\ntun-mtu 1500\ntun-mtu-extra 32\nmssfix 1450\npersist-key\npersist-tun\n"
         "reneg-sec 0\nremote-cert-tls server\nauth-user-pass\npull\nfast-io\nblock-outside-dns\n<ca>\n{CA}</ca>\n" + tlsAuth,
         RealProfile::WithDrops, {}, {{"block-outside-dns\n", ""}}},
        {"LargeServiceByName",
         "client\ndev tun\nproto udp\nremote ad-leu.vpn.example.net 1194\nremote-random\nnobind\ntun-mtu 1500\nmssfix 1450\n"
         "ping 15\nping-restart 0\nreneg-sec 0\n\nremote-cert-tls server\n\nauth-user-pass\n\n#comp-lzo\nverb 3\nfast-io\n"
         "cipher AES-256-CBC\n\nauth SHA512\n\n<ca>\n{CA}</ca>\n" + tlsAuth,
         RealProfile::Clean},
        {"RelayListByNameWithFiles",
         "client\ndev tun\nresolv-retry infinite\nnobind\npersist-key\npersist-tun\nverb 3\nremote-cert-tls server\n"
         "ping 10\nping-restart 60\nsndbuf 524288\nrcvbuf 524288\ncipher AES-256-GCM\n"
         "tls-cipher TLS-DHE-RSA-WITH-AES-256-GCM-SHA384\nproto udp\nauth-user-pass service_userpass.txt\n"
         "ca service_ca.crt\nscript-security 2\nfast-io\nremote-random\nremote de-fra-001.relays.example.net 1194\n"
         "remote de-fra-002.relays.example.net 1194\nremote de-fra-003.relays.example.net 1194\n"
         "remote de-fra-101.relays.example.net 1194\n<ca>\n{CA}</ca>\n",
         RealProfile::WithDrops, {}, {{"auth-user-pass service_userpass.txt", "auth-user-pass"}}},
        {"ClientCertificateAndWindowsRoutes",
         "dev tun\nfast-io\npersist-key\npersist-tun\nnobind\nremote albania-ca-version-2.vpn.example.com 1195\n\n"
         "remote-random\npull\nauth-nocache\ncomp-lzo no\ntls-client\nverify-x509-name Server name-prefix\n"
         "remote-cert-tls server\nkey-direction 1\nroute-method exe\nroute-delay 2\ntun-mtu 1500\nfragment 1300\n"
         "mssfix 1200\nverb 3\ncipher AES-256-GCM\nauth SHA512\nsndbuf 524288\nrcvbuf 524288\nauth-user-pass\n\n"
         "<cert>\n{CERT}</cert>\n<key>\n{KEY}</key>\n<tls-auth>\n#\n# 2048 bit OpenVPN static key\n#\n{STATIC}</tls-auth>\n"
         "<ca>\n{CA}{CA}</ca>\n",
         RealProfile::WithDrops},
        {"PeerInfoAndUserVariables",
         "client\ndev tun\nremote europe3.vpn.example.org 443\nresolv-retry infinite\nnobind\npersist-key\npersist-tun\n"
         "auth-nocache\nverb 3\nexplicit-exit-notify 5\npush-peer-info\nsetenv UV_IPV6 no\nremote-cert-tls server\n"
         "comp-lzo no\ndata-ciphers AES-256-GCM:AES-256-CBC:AES-192-GCM:AES-192-CBC:AES-128-GCM:AES-128-CBC\n"
         "data-ciphers-fallback AES-256-CBC\nproto udp\nauth SHA512\n<ca>\n{CA}</ca>\n<cert>\n{CERT}</cert>\n"
         "<key>\n{KEY}</key>\n<tls-crypt>\n{STATIC}</tls-crypt>\n",
         RealProfile::WithDrops},
        {"AccessServerStyle",
         "# Automatically generated OpenVPN client config file\n# OVPN_ACCESS_SERVER_USERNAME=alice\n"
         "# OVPN_ACCESS_SERVER_CLI_PREF_ALLOW_WEB_IMPORT=True\nsetenv FORWARD_COMPATIBLE 1\nclient\n"
         "server-poll-timeout 4\nnobind\nremote vpn.corp.example.com 1194 udp\nremote vpn.corp.example.com 1194 udp\n"
         "remote vpn.corp.example.com 443 tcp\ndev tun\ndev-type tun\nremote-cert-tls server\ntls-version-min 1.2\n"
         "reneg-sec 604800\ntun-mtu 1420\nverb 3\npush-peer-info\nsetenv UV_ID 0123abcd\nsetenv PUSH_PEER_INFO 1\n"
         "auth-user-pass\nstatic-challenge \"Enter your one-time code\" 1\nignore-unknown-option block-outside-dns\n"
         "block-outside-dns\nclient-cert-not-required\n<ca>\n{CA}</ca>\n<tls-crypt-v2>\n{V2}</tls-crypt-v2>\n",
         RealProfile::WithDrops, {}, {{"client-cert-not-required\n", ""}}},
        {"CommunityRelayTcp",
         "###############################################################################\n"
         "# OpenVPN 2.0 Sample Configuration File for a relay of a public list\n#\n"
         "###############################################################################\n\ndev tun\n\nproto tcp\n\n"
         "remote 198.51.100.55 1651\n\n;http-proxy-retry\n;http-proxy [proxy server] [proxy port]\n\n"
         "cipher AES-128-CBC\ntls-version-min 1.0\ntls-version-max 1.2\n"
         "data-ciphers AES-128-CBC:AES-128-GCM:AES-256-CBC:AES-256-GCM\nredirect-gateway bypass-dhcp\n\n"
         "data-ciphers AES-128-CBC\nauth SHA1\n\nresolv-retry infinite\nnobind\npersist-key\npersist-tun\nclient\n"
         "verb 3\n#auth-user-pass\n\n<ca>\n{CA}\n</ca>\n\n<cert>\n{CERT}\n</cert>\n\n<key>\n{KEY}\n</key>\n\n",
         RealProfile::WithDrops},
        {"SampleClientWithInlinedKeys",
         "##############################################\n# Sample client-side OpenVPN 2.0 config file #\n"
         "##############################################\n\nclient\n\n;dev tap\ndev tun\n\n;proto tcp\nproto udp\n\n"
         "remote my-server-1.example.com 1194\n;remote my-server-2 1194\n\n;remote-random\n\nresolv-retry infinite\n\n"
         "nobind\n\n;user nobody\n;group nogroup\n\npersist-key\npersist-tun\n\n;http-proxy-retry # retry on connection failures\n"
         "\n;mute-replay-warnings\n\nca ca.crt\ncert client.crt\nkey client.key\n\nremote-cert-tls server\n\n"
         "tls-auth ta.key 1\n\ncipher AES-256-CBC\n\nverb 3\n\n;mute 20\n<ca>\n{CA}</ca>\n<cert>\n{CERTDUMP}</cert>\n"
         "<key>\n{KEY}</key>\n<tls-auth>\n{STATIC}</tls-auth>\n",
         RealProfile::WithDrops, {}, {{"tls-auth ta.key 1", "key-direction 1"}}},
        {"RevocationListInline",
         "client\ndev tun\nproto udp\nremote us-east.vpn.example.net 1198\nresolv-retry infinite\nnobind\npersist-key\n"
         "persist-tun\ncipher aes-128-cbc\nauth sha1\ntls-client\nremote-cert-tls server\n\nauth-user-pass\ncompress\n"
         "verb 1\nreneg-sec 0\n<crl-verify>\n{CRL}</crl-verify>\n\n<ca>\n{CA}</ca>\n\ndisable-occ\n",
         RealProfile::WithDrops},
        {"TcpPortWithNameCheck",
         "client\ndev tun\nproto tcp\nremote 203.0.113.80 443\nresolv-retry infinite\nremote-random\nnobind\n"
         "tun-mtu 1500\ntun-mtu-extra 32\nmssfix 1450\npersist-key\npersist-tun\nping 15\nping-restart 0\n"
         "ping-timer-rem\nreneg-sec 0\ncomp-lzo no\nverify-x509-name CN=server\n\nremote-cert-tls server\n\n"
         "auth-user-pass\nverb 3\npull\nfast-io\ncipher AES-256-CBC\nauth SHA512\n<ca>\n{CA}</ca>\n" + tlsAuth,
         RealProfile::WithDrops},
        {"RetiredKeysize",
         "client\ndev tun\nproto udp\nremote nyc-a01.vpn.example.com 443\nresolv-retry infinite\nnobind\npersist-key\n"
         "persist-tun\npersist-remote-ip\nca ca.vpn.example.com.crt\nverify-x509-name nyc-a01.vpn.example.com name\n"
         "auth-user-pass\ncomp-lzo\nverb 3\nauth SHA256\ncipher AES-256-CBC\nkeysize 256\n"
         "tls-cipher TLS-DHE-RSA-WITH-AES-256-CBC-SHA:TLS-DHE-DSS-WITH-AES-256-CBC-SHA:TLS-RSA-WITH-AES-256-CBC-SHA\n"
         "<ca>\n{CA}</ca>\n",
         RealProfile::WithDrops, {}, {{"keysize 256\n", ""}}},
        {"RetiredNcpDisable",
         "client\ndev tun\nproto udp\nremote 203.0.113.91 1912\nremote-cert-tls server\nauth SHA256\nkey-direction 1\n"
         "setenv CLIENT_CERT 0\nresolv-retry infinite\nnobind\npersist-key\npersist-tun\ncipher AES-128-GCM\n"
         "tun-mtu-extra 32\nmute-replay-warnings\nreplay-window 256\nscript-security 2\nsndbuf 393216\n"
         "rcvbuf 393216\nauth-user-pass\nfast-io\nncp-disable\n<ca>\n{CA}</ca>\n<tls-auth>\n{STATIC}</tls-auth>\n",
         RealProfile::WithDrops, {}, {{"ncp-disable\n", ""}}},
        {"WindowsTuning",
         "client\ndev tun\nproto udp\nremote de.vpn.example.org 553\nnobind\npersist-key\npersist-tun\nauth-user-pass\n"
         "ping 5\nping-exit 30\ncipher AES-256-CBC\nauth SHA256\nremote-cert-tls server\nverb 4\nroute-method exe\n"
         "route-delay 2\nkeysize 256\ncomp-noadapt\ntxqueuelen 1000\npasstos\ndown-pre\nsetenv opt block-outside-dns\n"
         "<ca>\n{CA}</ca>\n",
         RealProfile::WithDrops, {}, {{"keysize 256\n", ""}}},
        {"StrongCiphersShortRenegotiation",
         "client\ndev tun\nproto udp\nremote us-west.vpn.example.io 443\nnobind\npersist-key\nremote-cert-tls server\n"
         "cipher AES-256-GCM\nauth SHA512\nverb 2\nmute-replay-warnings\nauth-user-pass\nreneg-sec 432000\n"
         "<ca>\n{CA}</ca>\n" + tlsAuth,
         RealProfile::Clean},
        {"ConnectionBlocks",
         "client\ndev tun\nremote-random\nremote-cert-tls server\nauth-user-pass\n<connection>\n"
         "remote vpn.example.net 1194 udp\nexplicit-exit-notify 2\n</connection>\n<connection>\n"
         "remote vpn.example.net 443 tcp-client\n</connection>\n<ca>\n{CA}</ca>\n",
         RealProfile::Clean},
        {"TlsCryptV2Script",
         "client\nproto udp\nexplicit-exit-notify\nremote 203.0.113.5 1194\ndev tun\nresolv-retry infinite\nnobind\n"
         "persist-key\npersist-tun\nremote-cert-tls server\nverify-x509-name server name\nauth SHA256\nauth-nocache\n"
         "cipher AES-128-GCM\ntls-client\ntls-version-min 1.2\ntls-cipher TLS-ECDHE-ECDSA-WITH-AES-128-GCM-SHA256\n"
         "ignore-unknown-option block-outside-dns\nsetenv opt block-outside-dns\nverb 3\n<ca>\n{CA}</ca>\n"
         "<cert>\n{CERTDUMP}</cert>\n<key>\n{KEY}</key>\n<tls-crypt-v2>\n{V2}</tls-crypt-v2>\n",
         RealProfile::WithDrops},
        {"WindowsLineEndsAndByteOrderMark",
         "\xEF\xBB\xBF" + withCrLf("client\ndev tun\nproto udp\nremote vpn.example.com 1194\nresolv-retry infinite\nnobind\n"
                                   "persist-key\nremote-cert-tls server\ncipher AES-256-GCM\nauth SHA256\nverb 3\n"
                                   "auth-user-pass\n<ca>\n{CA}</ca>\n"),
         RealProfile::Clean},
        {"LinuxResolverScripts",
         "client\ndev tun\nproto udp\nremote vpn.example.com 1194\nnobind\npersist-key\npersist-tun\n"
         "remote-cert-tls server\nauth-user-pass\nscript-security 2\nup /etc/openvpn/update-resolv-conf\n"
         "down /etc/openvpn/update-resolv-conf\n<ca>\n{CA}</ca>\n",
         RealProfile::WithDrops, {}, {{"up /etc/openvpn/update-resolv-conf\ndown /etc/openvpn/update-resolv-conf\n", ""}}},
        {"RetiredNameCheck",
         "client\ndev tun\nproto udp\nremote us1.vpn.example.com 1194\nresolv-retry infinite\nnobind\npersist-key\n"
         "persist-tun\npersist-remote-ip\ntls-remote us1.vpn.example.com\nauth-user-pass\ncomp-lzo\nkeepalive 10 60\n"
         "verb 3\nauth SHA256\ncipher AES-256-CBC\n<ca>\n{CA}</ca>\n",
         RealProfile::Refused, "was openvpn's check of the server's name"},
        {"LocalTunnelHelper",
         "client\ndev tun\nproto tcp\nremote 127.0.0.1 1194\nroute 203.0.113.7 255.255.255.255 net_gateway\n"
         "resolv-retry infinite\nnobind\npersist-key\nremote-cert-tls server\nauth-user-pass\n<ca>\n{CA}</ca>\n",
         RealProfile::Refused, "names a server on this machine"},
        {"DownRootPlugin",
         "client\ndev tun\nproto udp\nremote vpn.example.com 1194\nnobind\nuser nobody\ngroup nogroup\n"
         "plugin /usr/lib/x86_64-linux-gnu/openvpn/plugins/openvpn-plugin-down-root.so \"/etc/openvpn/down.sh\"\n"
         "auth-user-pass\n<ca>\n{CA}</ca>\n",
         RealProfile::Refused, "loads code into openvpn"},
        {"SmartCard",
         "client\ndev tun\nproto udp\nremote vpn.example.com 1194\nnobind\nremote-cert-tls server\n"
         "pkcs11-providers /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so\n"
         "pkcs11-id 'piv_II/PKCS\\x2315\\x20emulated/1234/PIV_II/02'\n<ca>\n{CA}</ca>\n",
         RealProfile::Refused, "loads a token library into openvpn"},
        {"SystemCertificateFolder",
         "client\ndev tun\nproto udp\nremote vpn.example.com 1194\nnobind\ncapath /etc/ssl/certs\n"
         "remote-cert-tls server\nauth-user-pass\n",
         RealProfile::Refused, "reads the machine's certificate folder"},
        {"KeysInFiles",
         "client\ndev tun\nproto udp\nremote vpn.example.com 1194\nnobind\nca /etc/openvpn/ca.crt\n"
         "cert /etc/openvpn/client.crt\nkey /etc/openvpn/client.key\nremote-cert-tls server\n",
         RealProfile::Refused, "names a file; use an inline block"},
    };
}
// clang-format on

// The parts of openvpn's reading that say what the profile means: every server with its port and
// protocol, cipher, digest, compression, key direction, verify-x509-name, the inline files and routes.
QStringList meaningOf(const EngineReading& reading)
{
    // Names as they appear in openvpn's own listing of its settings. A setting that is not listed
    // may differ between the two readings without failing the test. auth_user_pass_file is one of
    // these, since the adapter turns a named credentials file into stdin.
    static const QStringList keys = {"proto", "remote", "remote_port", "remote_random", "ciphername",
            "ncp_ciphers", "authname", "comp.alg", "comp.flags", "key_direction", "verify_x509_type",
            "verify_x509_name", "tls_auth_file", "tls_crypt_file", "tls_crypt_v2_file", "ca_file",
            "cert_file", "priv_key_file", "crl_file", "ns_cert_type", "remote_cert_eku"};
    QStringList meaning;
    for (const auto& line : reading.settings) {
        // Takes the text before the first separator, so `remote_port = '443'` gives remote_port.
        // The whole key is then looked up, which keeps `remote` from also matching remote_port or
        // remote_random. A line without a separator comes back whole.
        const QString key = line.section(QStringLiteral(" = "), 0, 0);
        // Routes are recognised by their beginning because their lines are not matched by key. The
        // space after the word keeps out settings whose names merely start with it.
        if (keys.contains(key) || line.startsWith(QLatin1String("route ")))
            meaning.append(line);
    }
    // Empty when no line matches, which is why the caller also asks for a `remote` line before it
    // relies on equality.
    return meaning;
}

// Adds nothing to the fixture; it gives these tests a suite name of their own with the same root
// check, key material and adapters.
class RealProfilesAgainstEngine : public EngineReadingFixture
{
};

// Refused profiles are settled from the sanitizer's message alone. Accepted ones are queued as
// pairs of runs, read together, and then compared by meaning instead of by their full settings,
// because dropped options may change settings that do not matter here.
TEST_F(RealProfilesAgainstEngine, AreAcceptedMeaningWhatTheyMeantOrRefusedForARule)
{
    std::map<RealProfile::Outcome, QStringList> tally;
    // `accepted` holds pointers into this vector, so it is filled once and left alone.
    const std::vector<RealProfile> profiles = realProfiles();
    // Grows in step with `runs`, one entry for two runs: profile `at` has its readings at 2 * at
    // and 2 * at + 1. Refused profiles are in neither list.
    std::vector<const RealProfile*> accepted;
    std::vector<EngineRun> runs; // per accepted profile: the written one, then the one as it stands
    for (const auto& real : profiles) {
        SCOPED_TRACE(real.name);
        const QByteArray given = material.fill(real.text);
        const auto result = ProfileSanitizer::sanitize(given);
        if (real.outcome == RealProfile::Refused) {
            // Fatal, unlike the check of the message, so a profile that is accepted against
            // expectation ends the test before its absent error text is looked at.
            ASSERT_FALSE(result.profile);
            EXPECT_NE(result.error.find(real.refusal.toStdString()), std::string::npos) << result.error;
            tally[real.outcome].append(
                    QString::fromLatin1(real.name) + ": " + QString::fromStdString(result.error));
            continue;
        }
        // Guards the access to result.profile->changes below, which would otherwise dereference an
        // empty result.
        ASSERT_TRUE(result.profile) << result.error;
        std::string changes;
        for (const auto& change : result.profile->changes)
            changes += change + "\n";
        // Works in both directions: a clean profile must report no change, and one marked
        // WithDrops must report at least one, so an option that was removed silently fails here
        // too. The collected changes are printed when the two disagree.
        EXPECT_EQ(changes.empty(), real.outcome == RealProfile::Clean) << changes;
        tally[real.outcome].append(QString::fromLatin1(real.name));

        // The profile as openvpn 2.6 itself reads it, where it cannot as it stands.
        QString readable = QString::fromUtf8(given);
        // The pairs are applied one after the other, each to the result of the one before. Both
        // sides pass through fill(), so they are compared in the same form as the profile they are
        // searched in.
        for (const auto& [from, to] : real.readableAs) {
            // A replacement that no longer matches the profile would otherwise do nothing, and
            // openvpn's failure to read the text would be the only hint.
            EXPECT_TRUE(readable.contains(material.fill(from))) << from.toStdString();
            readable.replace(QString::fromUtf8(material.fill(from)), QString::fromUtf8(material.fill(to)));
        }
        // The adapter is made from the profile as given, not from the readable form, so the
        // replacements affect only the side it is compared with.
        const OpenVPNAdapter& adapter = adapterFor(given);
        accepted.push_back(&real);
        // The written profile has to be queued first and the readable one directly after it, since
        // the readings are later picked by even and odd index.
        runs.push_back(adapterRun(adapter));
        runs.push_back(runWith(adapter, readable.toUtf8()));
    }
    const std::vector<EngineReading> readings = readAll(runs);
    for (std::size_t at = 0; at < accepted.size(); ++at) {
        SCOPED_TRACE(accepted[at]->name);
        // openvpn takes the written profile with the adapter's arguments ...
        const EngineReading& written = readings[2 * at];
        // Both readings must show settings before they are compared, because two empty ones would
        // be equal.
        ASSERT_FALSE(written.settings.isEmpty()) << written.output.toStdString();
        EXPECT_TRUE(written.error.isEmpty()) << written.error.toStdString();
        // ... and reads in it what it reads in the profile as it stands
        const EngineReading& asGiven = readings[2 * at + 1];
        ASSERT_FALSE(asGiven.settings.isEmpty()) << asGiven.output.toStdString();
        const QStringList meaning = meaningOf(written);
        // Equality would also hold if the server were missing from both readings. The pattern
        // includes the separator, so remote_port and remote_random do not count as a server.
        EXPECT_FALSE(meaning.filter(QRegularExpression(QStringLiteral("^remote = "))).isEmpty());
        // Compared as text in openvpn's own order, so two servers that changed places count as a
        // difference.
        EXPECT_EQ(meaning.join('\n').toStdString(), meaningOf(asGiven).join('\n').toStdString());
    }
    // Printed for whoever reads the test log, with the full reason for each refusal. It is reached
    // only if no fatal check ended the test earlier, so the counts always cover the whole list. A
    // missing outcome is created as an empty list by the lookup and prints as 0.
    std::cout << "real profiles: " << tally[RealProfile::Clean].size() << " accepted cleanly, "
              << tally[RealProfile::WithDrops].size() << " accepted with drops, "
              << tally[RealProfile::Refused].size() << " refused\n  "
              << tally[RealProfile::Refused].join(QStringLiteral("\n  ")).toStdString() << "\n";
}

} // namespace
} // namespace ravix::test

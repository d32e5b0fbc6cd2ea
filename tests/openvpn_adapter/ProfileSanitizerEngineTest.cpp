// The checker against openvpn itself. openvpn reads the profile the adapter writes and prints the
// options it took (verb 4, "Current Parameter Settings"); the checked directives, handed to it as
// command-line arguments where nothing is left to parse, must give exactly the same settings, and none
// may name a script, plugin, file or management interface. openvpn runs in a network namespace of its
// own, with no way out, and is stopped once it has printed its settings: no connection is made.
// With the adapter's own arguments, openvpn's reading of every accepted profile is that of a client
// that connects out: nothing listens, binds a chosen port, uses a proxy or a server on this machine,
// or runs with a weakened cipher, compression of what it sends or TLS below 1.2.
// Needs root for the namespace.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "openvpn_adapter/ClientProfileRules.h"
#include "openvpn_adapter/OpenVPNAdapter.h"
#include "openvpn_adapter/ProfileSanitizer.h"
#include "tests/openvpn_adapter/EngineReading.h"
#include "tests/openvpn_adapter/ProfileTricks.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "tools/backend_sim/SimData.h"

namespace ravix::test {
namespace {

using test::OpenVPNServer;
using test::OpenVPNTransport;

// What openvpn prints for the scripts, plugins, files and management interface it would use: a
// profile may set none of them.
const QStringList kNotFromProfiles = {"up_script", "down_script", "route_script", "ipchange", "tls_verify",
        "tls_export_peer_cert_dir", "client_connect_script", "learn_address_script",
        "client_disconnect_script", "client_crresponse_script", "auth_user_pass_verify_script",
        "management_addr", "writepid", "status_file", "chroot_dir", "cd_dir", "dev_node", "key_pass_file",
        "client_config_dir", "crl_file", "ca_path", "packet_id_file", "username", "groupname"};

class EngineFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: runs openvpn in a network namespace of its own";
        ASSERT_TRUE(QFileInfo(kOpenvpn).isExecutable()) << "openvpn is a dependency";
        ASSERT_TRUE(dir.isValid());
        // The script that profiles smuggle in; openvpn checks that it exists before it prints anything.
        script = dir.path() + QStringLiteral("/smuggled-script");
        ASSERT_TRUE(test::writeFile(script, "#!/bin/sh\nexit 0\n", QFile::ReadOwner | QFile::ExeOwner));
    }

    EngineReading readProfile(const QByteArray& text)
    {
        const QString path = dir.path() + QStringLiteral("/profile-%1.ovpn").arg(++m_files);
        EXPECT_TRUE(test::writeFile(path, text));
        return readOptions({"--config", path}, {});
    }

    // The checked directives as command-line arguments, each block's content in a file of its own.
    // Nothing where the profile has <connection> blocks, which only a profile holds.
    QStringList asArguments(const SanitizedProfile& profile, QStringList& files)
    {
        QStringList arguments;
        for (const auto& item : profile.items) {
            if (const auto* directive = std::get_if<ProfileDirective>(&item)) {
                arguments.append(QStringLiteral("--") + QString::fromStdString(directive->name));
                for (const auto& argument : directive->arguments)
                    arguments.append(QString::fromStdString(argument));
                continue;
            }
            if (std::holds_alternative<ProfileConnection>(item))
                return {};
            const auto& block = std::get<ProfileBlock>(item);
            QByteArray content = QByteArray::fromStdString(block.content);
            if (block.tag == "pkcs12")
                content = QByteArray::fromBase64(content); // inline base64, a file of DER
            const QString path = dir.path() + QStringLiteral("/block-%1").arg(++m_files);
            EXPECT_TRUE(test::writeFile(path, content));
            files.append(path);
            arguments << QStringLiteral("--") + QString::fromStdString(block.tag) << path;
        }
        return arguments;
    }

    // openvpn reads the profile the adapter writes exactly as the checker accepted it, and takes no
    // script, plugin, file or management interface from it. Returns its reading of the profile.
    EngineReading expectReadAsChecked(const SanitizedProfile& profile)
    {
        EngineReading fromProfile = readProfile(profile.text());
        QStringList files;
        if (const QStringList arguments = asArguments(profile, files); !arguments.isEmpty()) {
            const EngineReading fromArguments = readOptions(arguments, files);
            EXPECT_EQ(fromProfile.settings.join('\n').toStdString(),
                    fromArguments.settings.join('\n').toStdString())
                    << "the profile:\n"
                    << profile.text().toStdString();
            EXPECT_EQ(fromProfile.error.toStdString(), fromArguments.error.toStdString());
        }
        if (!fromProfile.settings.isEmpty()) {
            QStringList wrong;
            for (const auto& name : kNotFromProfiles) {
                if (fromProfile.value(name) != QLatin1String("'[UNDEF]'"))
                    wrong.append(name + QStringLiteral(" = ") + fromProfile.value(name));
            }
            for (const char* off : {"log", "daemon"}) {
                if (fromProfile.value(QString::fromLatin1(off)) != QLatin1String("DISABLED"))
                    wrong.append(QString::fromLatin1(off));
            }
            EXPECT_TRUE(wrong.isEmpty()) << wrong.join(", ").toStdString() << "\n"
                                         << fromProfile.output.toStdString();
        }
        EXPECT_FALSE(fromProfile.output.contains(QLatin1String("plugin"), Qt::CaseInsensitive));
        EXPECT_FALSE(fromProfile.output.contains(script)) << fromProfile.output.toStdString();
        return fromProfile;
    }

    QTemporaryDir dir;
    QString script;

private:
    int m_files = 0;
};

class ProfileTrickAgainstEngine : public EngineFixture, public testing::WithParamInterface<test::ProfileTrick>
{
};

TEST_P(ProfileTrickAgainstEngine, LeavesOpenVPNNoScript)
{
    const auto& trick = GetParam();
    const QByteArray text = QByteArray::fromStdString(test::withScript(trick.profile, script.toStdString()));
    if (trick.engineTakesScript) {
        // The trick is real: openvpn, reading the text as it stands, takes the script.
        const auto reading = readProfile(text);
        EXPECT_EQ(reading.value("up_script"), QLatin1Char('\'') + script + QLatin1Char('\''))
                << reading.output.toStdString();
    }
    const auto result = ProfileSanitizer::sanitize(text);
    if (!result.profile) {
        EXPECT_TRUE(trick.refusal) << result.error;
        return;
    }
    const auto reading = expectReadAsChecked(*result.profile);
    EXPECT_FALSE(reading.settings.isEmpty()) << reading.output.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Tricks, ProfileTrickAgainstEngine, testing::ValuesIn(test::profileTricks()),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFixture, ProfilesOfTheTestsReadAsChecked)
{
    test::TestPki pki;
    ASSERT_TRUE(pki.make()) << pki.error().toStdString();
    const auto p12 = test::run(QStringLiteral("openssl"),
            {"pkcs12", "-export", "-inkey", pki.path("server.key"), "-in", pki.path("server.crt"), "-passout",
                    "pass:", "-out", dir.path() + "/client.p12"});
    ASSERT_EQ(p12.exitCode, 0) << p12.output.toStdString();
    QFile p12File(dir.path() + "/client.p12");
    ASSERT_TRUE(p12File.open(QIODevice::ReadOnly));
    const QByteArray pkcs12 = p12File.readAll().toBase64();

    const QByteArray ca = pki.caPem().toUtf8();
    const QByteArray head = "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\n";
    // Directives a backend may well send, with arguments that need quoting.
    const QByteArray everyday =
            "remote 10.99.0.2 443 tcp-client\nremote-random\nresolv-retry infinite\nnobind\npersist-key\n"
            "remote-cert-tls server\nverify-x509-name 'C=KR, O=Example \"VPN\", CN=server' subject\n"
            "remote-cert-eku \"TLS Web Server Authentication\"\ndata-ciphers AES-256-GCM:CHACHA20-POLY1305\n"
            "data-ciphers-fallback AES-256-CBC\nauth SHA256\ntls-version-min 1.2\n"
            "tls-cipher TLS-ECDHE-ECDSA-WITH-AES-256-GCM-SHA384\nreneg-sec 0\nkeepalive 10 60\nmssfix 1400\n"
            "tun-mtu 1500\nconnect-retry 2 30\nconnect-timeout 10\nroute 10.20.0.0 255.255.0.0 net_gateway "
            "5\n"
            "route-ipv6 2001:db8::/32\nredirect-gateway def1 bypass-dhcp ipv6\ndhcp-option DNS 10.8.0.1\n"
            "pull-filter ignore \"route-ipv6 \"\nstatic-challenge \"OTP 입력\" 1\nexplicit-exit-notify 2\n"
            "mute 10\nverb 3\n";
    const auto demo = tools::SimData::defaults(ca.toStdString());
    // The simulator's placeholder profile names a server on this machine, which the checker refuses;
    // the rest of it is read as checked.
    QByteArray demoProfile = QByteArray::fromStdString(demo.connectInfo.at("ovpn").cert.value_or(""));
    const auto placeholder = ProfileSanitizer::sanitize(demoProfile);
    EXPECT_FALSE(placeholder.profile);
    EXPECT_NE(placeholder.error.find("names a server on this machine"), std::string::npos)
            << placeholder.error;
    demoProfile.replace("remote 127.0.0.1 ", "remote 10.99.0.1 ");
    struct Profile
    {
        const char* name;
        QByteArray text;
        bool complete; // openvpn has all it needs to print its settings
    };
    const std::vector<Profile> profiles = {
            {"TestServerUdp", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp, "persist-tun\n"),
                    true},
            {"TestServerTcp", OpenVPNServer::clientProfile(pki, OpenVPNTransport::Tcp), true},
            {"BackendSimDemo", demoProfile, true},
            {"EverydayDirectives", head + everyday + "auth-user-pass\n<ca>\n" + ca + "</ca>\n", true},
            {"WindowsAndRetiredDirectives",
                    head + "block-outside-dns\nncp-disable\nkey-method 2\nauth-user-pass\n<ca>\n" + ca
                            + "</ca>\n",
                    true},
            {"CertificateAndKey",
                    head + "<ca>\n" + ca + "</ca>\n<cert>\n" + test::readFile(pki.path("server.crt")).toUtf8()
                            + "</cert>\n<key>\n" + test::readFile(pki.path("server.key")).toUtf8()
                            + "</key>\n<extra-certs>\n" + ca + "</extra-certs>\n<tls-auth>\n"
                            + pki.tlsCryptKey().toUtf8() + "</tls-auth>\nkey-direction 1\n",
                    true},
            {"Pkcs12", head + "<ca>\n" + ca + "</ca>\n<pkcs12>\n" + pkcs12 + "\n</pkcs12>\n", true},
            {"ProviderTests", "client\nremote 192.0.2.1 1194\nauth-user-pass\n", false},
            {"ByteOrderMark", "\xEF\xBB\xBF" + head + "auth-user-pass\n<ca>\n" + ca + "</ca>\n", true},
            {"AdapterTests", "client\ndev tun\nproto udp\nremote 10.99.0.1 1194\nauth-user-pass\n", false},
    };
    for (const auto& profile : profiles) {
        SCOPED_TRACE(profile.name);
        const auto result = ProfileSanitizer::sanitize(profile.text);
        ASSERT_TRUE(result.profile) << result.error;
        const auto reading = expectReadAsChecked(*result.profile);
        EXPECT_EQ(!reading.settings.isEmpty(), profile.complete) << reading.output.toStdString();
    }
}

TEST_F(EngineFixture, TheAdapterOptionsOverrideTheProfile)
{
    OpenVPNAdapterOptions options;
    options.runtimeDirectory = dir.path();
    options.upHookProgram = QStringLiteral("/bin/true");
    OpenVPNAdapter adapter(options);
    OpenVPNConfiguration configuration;
    configuration.fileContent = "client\nremote 10.99.0.1 1194\nauth-user-pass\n<ca>\n"
            + QByteArray::fromStdString(test::kFixtureCaPem) + "</ca>\n";
    adapter.applyConfiguration(configuration);
    const auto checked = ProfileSanitizer::sanitize(configuration.fileContent);
    ASSERT_TRUE(checked.profile);

    // Were a profile to get past the checker, the adapter's own options would still win over it.
    const QByteArray rogue = "up " + script.toUtf8()
            + "\nmanagement 127.0.0.1 7505\ndev evil0\ndev-type tap\nallow-compression yes\ntls-version-min "
              "1.0\n";
    const EngineRun run{adapter.engineArguments(), {},
            adapter.engineOptionText(checked.profile->text() + rogue)};

    const auto reading = readOptions(run);
    ASSERT_FALSE(reading.settings.isEmpty()) << reading.output.toStdString();
    EXPECT_EQ(reading.value("up_script"), "'/bin/true'");
    EXPECT_EQ(reading.value("management_addr"), "'" + adapter.privateDirectory() + "/management.sock'");
    EXPECT_EQ(reading.value("management_port"), "'unix'");
    EXPECT_EQ(reading.value("dev"), "'ravix0'");
    EXPECT_EQ(reading.value("dev_type"), "'tun'");
    EXPECT_EQ(reading.value("route_noexec"), "ENABLED");
    EXPECT_EQ(reading.value("ifconfig_noexec"), "ENABLED");
    EXPECT_EQ(reading.value("comp.flags"), "24"); // "allow-compression no": nothing compressed either way
    EXPECT_EQ(reading.value("ssl_flags"), "192"); // TLS 1.2 at least
    EXPECT_EQ(reading.value("bind_local"), "DISABLED");
}

// The engine reads its options from its standard input, the management interface and its hold ahead of
// them: it takes them as it took the profile file and the command line it was started with before.
TEST_F(EngineFixture, TheOptionsOnTheInputReadAsTheProfileFileAndCommandLineDid)
{
    struct Case
    {
        const char* name;
        QByteArray lines;
        QStringList overrides; // the old command line's last options, after the profile's
    };
    const QByteArray head = "client\nremote 10.99.0.1 1194\nauth-user-pass\n<ca>\n"
            + QByteArray::fromStdString(test::kFixtureCaPem) + "</ca>\n";
    const std::vector<Case> cases = {
            {"Plain", "", {"--allow-compression", "no", "--tls-version-min", "1.2"}},
            {"Compressed", "compress lz4-v2\n", {"--allow-compression", "asym", "--tls-version-min", "1.2"}},
            {"StricterTls", "tls-version-min 1.3 or-highest\n",
                    {"--allow-compression", "no", "--tls-version-min", "1.3", "or-highest"}},
            {"ItsOwnDevice", "dev tap\nnobind\nverb 9\n",
                    {"--allow-compression", "no", "--tls-version-min", "1.2"}},
    };
    std::vector<EngineRun> runs;
    for (const Case& c : cases) {
        OpenVPNAdapterOptions options;
        options.runtimeDirectory = dir.path();
        options.upHookProgram = QStringLiteral("/bin/true");
        OpenVPNAdapter adapter(options);
        OpenVPNConfiguration configuration;
        configuration.fileContent = head + c.lines;
        adapter.applyConfiguration(configuration);
        const auto checked = ProfileSanitizer::sanitize(configuration.fileContent);
        ASSERT_TRUE(checked.profile) << c.name;
        const QString file = dir.path() + QStringLiteral("/%1.ovpn").arg(QString::fromLatin1(c.name));
        ASSERT_TRUE(test::writeFile(file, checked.profile->text()));
        const QString at = adapter.privateDirectory();
        const QStringList before =
                QStringList{"--config", file, "--dev", "ravix0", "--dev-type", "tun", "--management",
                        at + "/management.sock", "unix", "--management-client", "--management-hold",
                        "--management-query-passwords", "--auth-retry", "none", "--auth-nocache",
                        "--ifconfig-noexec", "--route-noexec", "--script-security", "2", "--up", "/bin/true",
                        "--up-restart", "--setenv", "RAVIX_UP_SOCKET", at + "/up.sock", "--disable-dco",
                        "--verb", "3", "--nobind"}
                + c.overrides;
        runs.push_back({before});
        runs.push_back(adapterRun(adapter));
    }
    const auto readings = readOptionsTogether(runs);
    for (std::size_t at = 0; at < cases.size(); ++at) {
        SCOPED_TRACE(cases[at].name);
        const EngineReading& before = readings[2 * at];
        const EngineReading& now = readings[2 * at + 1];
        ASSERT_FALSE(before.settings.isEmpty()) << before.output.toStdString();
        EXPECT_EQ(now.settings, before.settings) << now.output.toStdString();
        EXPECT_EQ(now.value("management_addr"), before.value("management_addr"));
    }
}

// What in openvpn's reading makes more than a client that connects out: a listening or bound local
// port, a proxy, a server on this machine, a weakened cipher, compression of what it sends, TLS below
// 1.2, an insecure certificate profile or security level, or its details sent to the server.
QStringList notAClient(const EngineReading& reading, const LocalAddresses& local)
{
    QStringList problems;
    const auto every = [&](const QString& name) {
        QStringList values;
        for (const auto& line : reading.settings) {
            if (line.startsWith(name + QStringLiteral(" = ")))
                values.append(line.mid(name.size() + 3));
        }
        return values;
    };
    const auto unquoted = [](QString value) { return value.remove(QLatin1Char('\'')); };
    for (const auto& proto : every("proto")) {
        if (proto.endsWith(QLatin1String("-server")))
            problems.append("listens: proto " + proto);
    }
    for (const auto& bind : every("bind_local")) {
        if (bind != QLatin1String("DISABLED"))
            problems.append("binds a local port");
    }
    for (const auto& port : every("local_port")) {
        if (port != QLatin1String("'[UNDEF]'"))
            problems.append("binds local port " + port);
    }
    if (reading.settings.contains(QLatin1String("BEGIN http_proxy")))
        problems.append("uses an HTTP proxy");
    if (reading.value("socks_proxy_server") != QLatin1String("'[UNDEF]'"))
        problems.append("uses a SOCKS proxy");
    for (const auto& remote : every("remote")) {
        if (local.reachesThisMachine(unquoted(remote).toStdString()))
            problems.append("connects to this machine: " + remote);
    }
    for (const char* name : {"ciphername", "authname"}) {
        if (unquoted(reading.value(name)).compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
            problems.append(QString::fromLatin1(name) + " none");
    }
    for (const auto& cipher : unquoted(reading.value("ncp_ciphers")).split(QLatin1Char(':'))) {
        if (cipher.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
            problems.append("data-ciphers none");
    }
    constexpr int kAllowCompress = 1 << 1; // openvpn's COMP_F_ALLOW_COMPRESS: what is sent is compressed too
    if (reading.value("comp.flags").toInt() & kAllowCompress)
        problems.append("compresses what it sends");
    // ssl_flags: the lowest and highest TLS version in bits 6 and 10 on, 3 being 1.2, 0 no limit
    const int ssl = reading.value("ssl_flags").toInt();
    if (((ssl >> 6) & 0xF) < 3)
        problems.append("takes TLS below 1.2");
    if (((ssl >> 10) & 0xF) != 0 && ((ssl >> 10) & 0xF) < 3)
        problems.append("stops below TLS 1.2");
    if (reading.value("tls_cert_profile") == QLatin1String("'insecure'"))
        problems.append("insecure certificate profile");
    for (const char* name : {"cipher_list", "cipher_list_tls13"}) {
        if (reading.value(name).contains(QLatin1String("@SECLEVEL=0")))
            problems.append("security level 0");
    }
    if (reading.value("push_peer_info") != QLatin1String("DISABLED"))
        problems.append("sends its details to the server");
    return problems;
}

struct ClientCase
{
    const char* name;
    std::string lines;                  // after the head of a client over UDP that needs a password
    std::optional<std::string> refusal; // nothing: accepted
    QString danger;                     // what openvpn, reading the text as it stands, does beyond a client
    QString setting = {};               // a line the adapter's openvpn prints
};

void PrintTo(const ClientCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kFingerprint =
        "5E:9F:24:63:0B:9A:A8:11:0D:2C:6E:47:C4:A5:B0:7E:39:51:DA:0B:88:F2:1C:4B:AE:7D:30:19:66:F0:2A:C3";
const QString kFingerprintRead = "verify_hash = " + QString::fromStdString(kFingerprint).toLower();

// clang-format off
std::vector<ClientCase> clientCases()
{
    return {
        {"TcpServer",             "proto tcp-server\n",                  "makes openvpn listen",           "listens"},
        {"RemoteTcpServer",       "remote 10.99.0.2 1194 tcp-server\n",  "makes openvpn listen",           ""},
        {"BindLport",             "bind\nlport 53\n",                    std::nullopt,                     "binds local port '53'"},
        {"LportFloat",            "lport 1194\nfloat\n",                 std::nullopt,                     "binds local port '1194'"},
        {"Port",                  "port 53\n",                           std::nullopt,                     "", "remote_port = '1194'"},
        {"HttpProxyHere",         "proto tcp-client\nhttp-proxy 127.0.0.1 22\nhttp-proxy-option CUSTOM-HEADER X y\n",
                                                                         "names a proxy on this machine",  "uses an HTTP proxy"},
        {"SocksProxyHere",        "socks-proxy 127.0.0.1 9050\n",        "names a proxy on this machine",  "uses a SOCKS proxy"},
        {"RemoteLoopback",        "remote 127.0.0.1 53\n",               "names a server on this machine", "connects to this machine"},
        {"RemoteLoopbackNumber",  "remote 2130706433 53\n",              "names a server on this machine", "connects to this machine"},
        {"RemoteLocalhost",       "remote localhost 53\n",               "names a server on this machine", "connects to this machine"},
        {"RemoteLinkLocal",       "remote 169.254.169.254 80\n",         "names a server on this machine", "connects to this machine"},
        {"CipherAuthNone",        "cipher none\nauth none\ndata-ciphers-fallback none\n", std::nullopt,    "ciphername none"},
        {"DataCiphersNone",       "data-ciphers AES-256-GCM:none\n",     std::nullopt,                     "data-ciphers none",
                                                                                                           "ncp_ciphers = 'AES-256-GCM'"},
        {"CompressionBothWays",   "allow-compression yes\ncompress lz4\n", std::nullopt,                   "compresses what it sends",
                                                                                                           "comp.flags = 68"},
        {"CompLzo",               "comp-lzo yes\n",                      std::nullopt,                     "", "comp.flags = 64"},
        // framing for a compression the server may push: received packets only, as for comp-lzo
        {"CompressionFraming",    "comp-lzo no\n",                       std::nullopt,                     "", "comp.flags = 64"},
        {"OldTls",                "tls-version-min 1.0\ntls-version-max 1.1\n", std::nullopt,              "takes TLS below 1.2"},
        {"OldTlsOrHighest",       "tls-version-min 1.0 or-highest\n",    std::nullopt,                     "takes TLS below 1.2"},
        {"InsecureCertificates",  "tls-cert-profile insecure\ntls-cipher DEFAULT:@SECLEVEL=0\n", std::nullopt, "insecure certificate profile",
                                                                                                           "cipher_list = 'DEFAULT'"},
        {"SecurityLevelZeroTls13", "tls-ciphersuites TLS_AES_256_GCM_SHA384:@SECLEVEL=0\n", std::nullopt,   "security level 0"},
        {"StricterTls",           "tls-version-min 1.3\n",               std::nullopt,                     "", "ssl_flags = 256"},
        {"PushPeerInfo",          "push-peer-info\n",                    std::nullopt,                     "sends its details"},
        {"Dns",                   "dns server 0 address 10.8.0.53\ndns search-domains example.com\n", std::nullopt, "",
                                                                                                           "address = 10.8.0.53"},
        {"PeerFingerprint",       "peer-fingerprint " + kFingerprint + "\n", std::nullopt,                 "", kFingerprintRead},
        {"PeerFingerprintBlock",  "<peer-fingerprint>\n" + kFingerprint + "\n</peer-fingerprint>\n", std::nullopt, "", kFingerprintRead},
    };
}
// clang-format on

class ClientOnlyAgainstEngine : public EngineFixture, public testing::WithParamInterface<ClientCase>
{
};

TEST_P(ClientOnlyAgainstEngine, OpenVPNWithTheAdapterOptionsMakesOnlyAClient)
{
    const auto& c = GetParam();
    const QByteArray text = QByteArray::fromStdString(
            "client\ndev tun\nremote 10.99.0.1 1194\nauth-user-pass\n" + test::kCaBlock + c.lines);
    const auto local = LocalAddresses::read();
    if (!c.danger.isEmpty()) {
        // The danger is real: openvpn, reading the text as it stands, makes more than a client.
        const auto reading = readProfile(text);
        EXPECT_TRUE(notAClient(reading, local).join(", ").contains(c.danger)) << reading.output.toStdString();
    }
    const auto result = ProfileSanitizer::sanitize(text);
    if (c.refusal) {
        ASSERT_FALSE(result.profile);
        EXPECT_NE(result.error.find(*c.refusal), std::string::npos) << result.error;
        return;
    }
    ASSERT_TRUE(result.profile) << result.error;

    OpenVPNAdapterOptions options;
    options.runtimeDirectory = dir.path();
    options.upHookProgram = QStringLiteral("/bin/true");
    OpenVPNAdapter adapter(options);
    OpenVPNConfiguration configuration;
    configuration.fileContent = text;
    adapter.applyConfiguration(configuration);
    const auto reading = readOptions(adapterRun(adapter));
    ASSERT_FALSE(reading.settings.isEmpty()) << reading.output.toStdString();
    EXPECT_EQ(notAClient(reading, local).join(", ").toStdString(), "") << reading.output.toStdString();
    if (!c.setting.isEmpty()) {
        EXPECT_TRUE(reading.settings.contains(c.setting)) << reading.output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Directives, ClientOnlyAgainstEngine, testing::ValuesIn(clientCases()),
        [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineFixture, ARemoteOnAnAddressOfThisMachineIsRefused)
{
    const auto local = LocalAddresses::read();
    for (const auto& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.isLinkLocal())
            continue; // in the table
        const std::string text = "client\nremote " + address.toString().toStdString()
                + " 53\nauth-user-pass\n" + test::kCaBlock;
        // openvpn would take it
        const auto reading = readProfile(QByteArray::fromStdString(text));
        EXPECT_FALSE(notAClient(reading, local).isEmpty()) << reading.output.toStdString();
        EXPECT_FALSE(ProfileSanitizer::sanitize(QByteArray::fromStdString(text)).profile) << text;
    }
}

} // namespace
} // namespace ravix::test

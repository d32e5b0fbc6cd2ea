// The whole OpenVPN path in two network namespaces that each test creates and removes: Debian's
// openvpn as the server (a PKI made at run time, user name and password checked by a server-side
// script, AES-256-GCM, a pushed route and DNS server); backend_sim (the executable, scripted through its
// control socket) answering the provider's connect loop with that server's profile and credentials;
// ravix-netd in the foreground, started in the client namespace, spawning ravix-tunnel. The test speaks
// to ravix-netd as the application does. Needs root.

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/NetdClient.h"
#include "platform/netext/TunnelProviderManager.h"
#include "tunnel_provider/DeviceIdentifier.h"
#include "tunnel_provider/KeychainStorage.h"
#include "tunnel_provider/OpenVPNConfig.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"
#include "tunnel_provider/ProviderConfig.h"

namespace ravix {
namespace {

using platform::VPNStatus;

constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "tunnel pa55 \"q\"";
constexpr int kConnectTimeoutMs = 45'000;
constexpr char kTunnelDevice[] = "ravix0";

struct Command
{
    int exitCode = -1;
    QString output;
};

Command run(const QString& program, const QStringList& arguments, int timeoutMs = 20'000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out: ") + program};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(bytes);
    file.close();
    return permissions == QFileDevice::Permissions{} || file.setPermissions(permissions);
}

QString binDir()
{
    const QString dir = qEnvironmentVariable("RAVIX_BIN_DIR");
    return dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir;
}

// openvpn processes anywhere on the machine whose command line names `text`.
int processesMentioning(const QString& text)
{
    int count = 0;
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (numeric && readFile(QStringLiteral("/proc/%1/cmdline").arg(entry)).contains(text))
            ++count;
    }
    return count;
}

// A PKI made once for all tests: a CA, the server's certificate and a tls-crypt key.
struct Pki
{
    QTemporaryDir dir;

    bool make(QString* error)
    {
        const QString d = dir.path();
        writeFile(d + "/server.ext",
                "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:server,IP:10.99.0.1\n");
        const std::vector<QStringList> steps = {
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-subj", "/CN=Tunnel Test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=server"},
                {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out", d + "/server.crt"},
        };
        for (const auto& step : steps) {
            const auto result = run(QStringLiteral("openssl"), step);
            if (result.exitCode != 0) {
                *error = result.output;
                return false;
            }
        }
        const auto key = run(QStringLiteral("openvpn"), {"--genkey", "tls-crypt", d + "/tc.key"});
        *error = key.output;
        return key.exitCode == 0;
    }

    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }
};

enum class Transport { Udp, Tcp };

std::string connecting(const char* step, int count)
{
    return nlohmann::ordered_json{{"connecting", {{"step", step}, {"count", count}}}}.dump();
}

class TunnelEndToEnd : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        pki = new Pki;
        if (!pki->dir.isValid() || !pki->make(&pkiError)) {
            delete pki;
            pki = nullptr;
        }
    }

    static void TearDownTestSuite()
    {
        delete pki;
        pki = nullptr;
    }

protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: creates network namespaces and runs openvpn and ravix-netd";
        // ravix-netd runs in the client namespace but keeps the host's sysfs, where the device
        // identifier's physical interface lives.
        if (!macAddress())
            GTEST_SKIP() << "no physical Ethernet interface: the provider has no device identifier";
        ASSERT_TRUE(pki) << "PKI: " << pkiError.toStdString();
        ASSERT_TRUE(work.isValid());

        const QString id = QString::number(QRandomGenerator::global()->bounded(0x10000), 16);
        serverNs = "rvx-tun-srv-" + id;
        clientNs = "rvx-tun-cli-" + id;
        serverVeth = "rvxts" + id;
        clientVeth = "rvxtc" + id;
        const std::vector<QStringList> steps = {
                {"netns", "add", serverNs},
                {"netns", "add", clientNs},
                {"link", "add", serverVeth, "netns", serverNs, "type", "veth", "peer", "name", clientVeth, "netns", clientNs},
                {"-n", serverNs, "addr", "add", "10.99.0.1/24", "dev", serverVeth},
                {"-n", clientNs, "addr", "add", "10.99.0.2/24", "dev", clientVeth},
                {"-n", serverNs, "link", "set", "lo", "up"},
                {"-n", clientNs, "link", "set", "lo", "up"},
                {"-n", serverNs, "link", "set", serverVeth, "up"},
                {"-n", clientNs, "link", "set", clientVeth, "up"},
        };
        namespacesMade = true;
        for (const auto& step : steps) {
            const auto result = run(QStringLiteral("ip"), step);
            ASSERT_EQ(result.exitCode, 0) << "ip " << step.join(' ').toStdString() << ": " << result.output.toStdString();
        }

        KeychainStorage store;
        store.deleteOpenVPNStatus(); // a "stop" left by an earlier run would refuse every start
        ASSERT_TRUE(writeFile(resolvConf(), "nameserver 192.0.2.53\n"));
        startBackend();
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        for (auto* process : {netd.get(), backend.get(), server.get()}) {
            if (!process)
                continue;
            process->terminate();
            if (!process->waitForFinished(8000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        if (HasFailure() && netd)
            std::cerr << "ravix-netd and provider output:\n" << netdOutput().toStdString() << std::endl;
        if (namespacesMade) {
            run(QStringLiteral("ip"), {"netns", "del", clientNs});
            run(QStringLiteral("ip"), {"netns", "del", serverNs});
        }
        if (geteuid() == 0)
            KeychainStorage().deleteOpenVPNStatus();
    }

    QString resolvConf() const { return work.path() + "/resolv.conf"; }
    QString simDir() const { return work.path() + "/sim"; }
    QString netdSocket() const { return work.path() + "/netd.sock"; }

    void startBackend()
    {
        backend = std::make_unique<QProcess>();
        backend->setProcessChannelMode(QProcess::MergedChannels);
        backend->start(QStringLiteral("ip"), {"netns", "exec", clientNs, binDir() + "/backend_sim", "--listen",
                                                    "127.0.0.1:0", "--state-dir", simDir()});
        ASSERT_TRUE(backend->waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(simDir() + "/base-url"); }, 10'000))
                << QString::fromUtf8(backend->readAll()).toStdString();
        baseUrl = readFile(simDir() + "/base-url").trimmed().toStdString();

        // The provider's refresh token, sealed under the key the profile carries.
        const auto tokens = control({{"command", "issue-tokens"}});
        ASSERT_TRUE(tokens.value("ok", false)) << tokens.dump();
        KeychainStorage store;
        store.initialize("RAVIX", "group.net.ravix.RAVIX", tokenKey, false);
        store.saveToken(tokens["refreshToken"].get<std::string>());
    }

    nlohmann::json control(const nlohmann::json& command)
    {
        QLocalSocket socket;
        socket.connectToServer(simDir() + "/control.sock");
        if (!socket.waitForConnected(3000))
            return {{"ok", false}, {"error", "no control socket"}};
        socket.write(QByteArray::fromStdString(command.dump() + "\n"));
        socket.flush();
        QByteArray line;
        while (!line.contains('\n') && socket.waitForReadyRead(5000))
            line += socket.readAll();
        return nlohmann::json::parse(line.trimmed().toStdString(), nullptr, false);
    }

    void setConnectInfo(const QByteArray& profile, const std::string& password)
    {
        const auto answer = control({{"command", "set-connect-info"}, {"type", "ovpn"},
                {"connectInfo", {{"pip", "203.0.113.7"}, {"sip", "10.99.0.1"}, {"aid", kUser}, {"apw", password},
                                        {"cert", profile.toStdString()}}}});
        ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    }

    void startServer(Transport transport)
    {
        const QString d = work.path();
        ASSERT_TRUE(writeFile(d + "/verify.sh",
                QStringLiteral("#!/bin/sh\nu=$(sed -n 1p \"$1\"); p=$(sed -n 2p \"$1\")\n"
                               "[ \"$u\" = '%1' ] && [ \"$p\" = '%2' ] && exit 0\nexit 1\n")
                        .arg(kUser, kPassword)
                        .toUtf8(),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString config = QStringLiteral(
                "dev tun\nproto %1\nlocal 10.99.0.1\nport 1194\nserver 10.8.0.0 255.255.255.0\ntopology subnet\n"
                "ca %2\ncert %3\nkey %4\ndh none\ntls-crypt %5\ndata-ciphers AES-256-GCM\n"
                "verify-client-cert none\nusername-as-common-name\nauth-user-pass-verify %6 via-file\n"
                "script-security 2\npush \"dhcp-option DNS 10.8.0.1\"\npush \"route 10.8.0.128 255.255.255.128\"\n"
                "keepalive 2 10\ndisable-dco\nverb 3\n")
                                       .arg(transport == Transport::Udp ? "udp" : "tcp-server", pki->path("ca.crt"),
                                               pki->path("server.crt"), pki->path("server.key"), pki->path("tc.key"),
                                               d + "/verify.sh");
        ASSERT_TRUE(writeFile(d + "/server.conf", config.toUtf8()));
        server = std::make_unique<QProcess>();
        server->setProcessChannelMode(QProcess::MergedChannels);
        server->start(QStringLiteral("ip"), {"netns", "exec", serverNs, "openvpn", "--config", d + "/server.conf"});
        ASSERT_TRUE(server->waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return serverOutput().contains("Initialization Sequence Completed"); }, 10'000))
                << serverOutput().toStdString();
    }

    QString serverOutput()
    {
        if (server)
            serverLog += QString::fromUtf8(server->readAll());
        return serverLog;
    }

    QByteArray clientProfile(Transport transport) const
    {
        return QStringLiteral("client\ndev tun\nproto %1\nremote 10.99.0.1 1194\nnobind\nremote-cert-tls server\n"
                              "verify-x509-name server name\ndata-ciphers AES-256-GCM\nauth-user-pass\n"
                              "connect-retry 1 2\nverb 3\n<ca>\n%2</ca>\n<tls-crypt>\n%3</tls-crypt>\n")
                .arg(transport == Transport::Udp ? "udp" : "tcp-client", readFile(pki->path("ca.crt")),
                        readFile(pki->path("tc.key")))
                .toUtf8();
    }

    void startNetd()
    {
        netd = std::make_unique<QProcess>();
        netd->setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RAVIX_BACKEND_CA_FILE", simDir() + "/ca.pem");
        netd->setProcessEnvironment(environment);
        netd->start(QStringLiteral("nsenter"),
                {"--net=/run/netns/" + clientNs, "--", binDir() + "/ravix-netd", "--socket", netdSocket(), "--state",
                        work.path() + "/state", "--provider", binDir() + "/ravix-tunnel", "--resolv-conf", resolvConf(),
                        "--group", "0", "--stop-grace-ms", "3000"});
        ASSERT_TRUE(netd->waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QLocalSocket probe;
                    probe.connectToServer(netdSocket());
                    return probe.waitForConnected(100);
                },
                10'000))
                << netdOutput().toStdString();
        client = std::make_unique<platform::NetdClient>(netdSocket());
    }

    QString netdOutput()
    {
        if (netd)
            netdLog += QString::fromUtf8(netd->readAll());
        return netdLog;
    }

    int netdOutputCount(const QString& text) { return netdOutput().count(text); }

    // Saves the service's packet-tunnel profile as the application writes it and starts it.
    void startTunnel()
    {
        OpenVPNConfig config(kSubID, std::nullopt, "RAVIX", "net.ravix.RAVIX", baseUrl, tokenKey, OSPlatform::macOS,
                true, false, 0, true);
        platform::TunnelProviderProtocol protocol;
        protocol.serverAddress = "10.99.0.1";
        protocol.providerBundleIdentifier = "net.ravix.RAVIX.systemextension";
        protocol.providerConfiguration = providerConfiguration(config);
        manager = std::make_shared<platform::TunnelProviderManager>(*client);
        manager->setLocalizedDescription(kSubID);
        manager->setEnabled(true);
        manager->setProtocolConfiguration(protocol);
        platform::blockingWait(manager->saveToPreferences());
        platform::blockingWait(manager->connection().startVPNTunnel());
    }

    std::optional<std::string> askStatus()
    {
        try {
            const auto answer = platform::blockingWait(manager->connection().sendProviderMessage(encode(OpenVPNMessageRequest::status)));
            if (answer)
                return answer->toStdString();
        } catch (const std::exception&) {
            // No provider runs (yet): no answer.
        }
        return std::nullopt;
    }

    VPNStatus vpnStatus() { return manager->connection().status(); }

    // Asks the provider for its status every 200 ms, keeping each new answer, until `done`.
    bool pollStatus(const std::function<bool(const std::optional<std::string>&)>& done, int timeoutMs)
    {
        return QTest::qWaitFor(
                [&] {
                    const auto answer = askStatus();
                    if (answer && (answers.empty() || answers.back() != *answer))
                        answers.push_back(*answer);
                    if (done(answer))
                        return true;
                    QTest::qWait(200);
                    return false;
                },
                timeoutMs);
    }

    bool waitConnected()
    {
        return pollStatus([&](const auto& answer) { return answer == connecting("done", 0) && vpnStatus() == VPNStatus::Connected; },
                kConnectTimeoutMs);
    }

    bool waitDisconnected(int timeoutMs = 20'000)
    {
        return QTest::qWaitFor([&] { return vpnStatus() == VPNStatus::Disconnected; }, timeoutMs);
    }

    Command inClient(const QString& program, const QStringList& arguments)
    {
        return run(QStringLiteral("ip"), QStringList{"netns", "exec", clientNs, program} + arguments);
    }

    bool ping()
    {
        const auto result = inClient(QStringLiteral("ping"), {"-c", "3", "-i", "0.2", "-W", "2", "10.8.0.1"});
        if (result.exitCode != 0)
            ADD_FAILURE() << result.output.toStdString();
        return result.exitCode == 0;
    }

    // openvpn processes inside the client namespace.
    int clientEngines()
    {
        int count = 0;
        const auto pids = run(QStringLiteral("ip"), {"netns", "pids", clientNs}).output.split('\n', Qt::SkipEmptyParts);
        for (const QString& pid : pids)
            count += readFile(QStringLiteral("/proc/%1/comm").arg(pid.trimmed())).trimmed() == QStringLiteral("openvpn");
        return count;
    }

    QString clientRoutes() { return run(QStringLiteral("ip"), {"-n", clientNs, "route"}).output; }

    void expectDown()
    {
        EXPECT_FALSE(clientRoutes().contains(kTunnelDevice)) << clientRoutes().toStdString();
        EXPECT_FALSE(readFile(resolvConf()).contains("10.8.0.1")) << readFile(resolvConf()).toStdString();
        EXPECT_EQ(processesMentioning(QStringLiteral("--host-fd")), 0) << "no provider left";
    }

    static Pki* pki;
    static QString pkiError;

    QTemporaryDir work;
    QString serverNs, clientNs, serverVeth, clientVeth;
    bool namespacesMade = false;
    QByteArray tokenKey = QByteArray(32, '\x5a');
    std::string baseUrl;
    std::unique_ptr<QProcess> server, backend, netd;
    QString serverLog, netdLog;
    std::unique_ptr<platform::NetdClient> client;
    std::shared_ptr<platform::TunnelProviderManager> manager;
    std::vector<std::string> answers;
};

Pki* TunnelEndToEnd::pki = nullptr;
QString TunnelEndToEnd::pkiError;

class TunnelEndToEndTransport : public TunnelEndToEnd, public ::testing::WithParamInterface<Transport>
{
};

TEST_P(TunnelEndToEndTransport, ConnectsPingsAppliesDnsAndKillTakesItAllDown)
{
    startServer(GetParam());
    startNetd();
    setConnectInfo(clientProfile(GetParam()), kPassword);
    startTunnel();
    ASSERT_TRUE(waitConnected()) << "last answers: " << (answers.empty() ? "none" : answers.back());

    // The answers follow the loop: idle during the first wait, then each step, ending at done.
    const std::vector<std::string> sequence{R"({"idle":{}})", connecting("restart", 0), connecting("service", 0),
            connecting("terminate", 0), connecting("info", 0), connecting("connect", 0), connecting("done", 0)};
    EXPECT_EQ(answers.front(), sequence.front());
    EXPECT_EQ(answers.back(), sequence.back());
    auto position = sequence.begin();
    for (const auto& answer : answers) {
        position = std::find(position, sequence.end(), answer);
        ASSERT_NE(position, sequence.end()) << "out of order: " << answer;
    }

    EXPECT_TRUE(ping());
    EXPECT_EQ(clientEngines(), 1);
    EXPECT_TRUE(readFile(resolvConf()).contains("nameserver 10.8.0.1")) << readFile(resolvConf()).toStdString();
    EXPECT_TRUE(clientRoutes().contains(kTunnelDevice)) << clientRoutes().toStdString();
    EXPECT_TRUE(serverOutput().contains("alice")) << "the server checked the member's credentials";

    const auto killed = platform::blockingWait(manager->connection().sendProviderMessage(encode(OpenVPNMessageRequest::kill)));
    EXPECT_FALSE(killed);
    ASSERT_TRUE(waitDisconnected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return netdOutput().contains("exit code 0"); }, 5000)) << netdOutput().toStdString();
    expectDown();
    EXPECT_EQ(clientEngines(), 0);
    EXPECT_FALSE(askStatus());
    EXPECT_EQ(KeychainStorage().getStatus(), "idle");
}

INSTANTIATE_TEST_SUITE_P(Transports, TunnelEndToEndTransport, ::testing::Values(Transport::Udp, Transport::Tcp),
        [](const auto& info) { return info.param == Transport::Udp ? std::string("Udp") : std::string("Tcp"); });

TEST_F(TunnelEndToEnd, WrongPasswordIsAFatalModuleErrorWithAuthFailedInTheLog)
{
    startServer(Transport::Udp);
    startNetd();
    setConnectInfo(clientProfile(Transport::Udp), "wrong password");
    startTunnel();
    ASSERT_TRUE(pollStatus([&](const auto&) { return netdOutput().contains("!!!!🛑"); }, kConnectTimeoutMs))
            << netdOutput().toStdString();
    ASSERT_TRUE(waitDisconnected());
    const QString output = netdOutput();
    EXPECT_TRUE(output.contains("[Log] AUTH_FAILED"));
    EXPECT_TRUE(output.contains("[Log] 🛑 계정정보 불일치"));
    EXPECT_TRUE(output.contains("OpenVPNAdapterErrorMessageKey = AUTH_FAILED"));
    EXPECT_FALSE(output.contains(kPassword)) << "no password in any log";
    EXPECT_FALSE(output.contains("wrong password")) << "no password in any log";
    expectDown();
    EXPECT_EQ(KeychainStorage().getStatus(), "idle") << "an engine error is no stop for good";
}

TEST_F(TunnelEndToEnd, ProfilesWithScriptsOrPluginsNeverReachOpenvpn)
{
    startServer(Transport::Udp);
    startNetd();
    const QString marker = work.path() + "/up-ran";
    setConnectInfo(clientProfile(Transport::Udp) + "script-security 2\nup \"/usr/bin/touch " + marker.toUtf8() + "\"\n",
            kPassword);
    startTunnel();
    int most = 0;
    const auto refusals = [&] { return netdOutputCount(QStringLiteral("evaluation is error")); };
    // A pass refuses the profile five times, then resets (5 s) and fetches the next profile.
    ASSERT_TRUE(pollStatus(
            [&](const auto&) {
                most = std::max(most, clientEngines());
                if (refusals() == 5)
                    setConnectInfo(clientProfile(Transport::Udp) + "plugin /usr/lib/openvpn/evil.so\n", kPassword);
                return refusals() >= 10;
            },
            kConnectTimeoutMs))
            << netdOutput().toStdString();
    EXPECT_EQ(most, 0) << "no client engine ever started";
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_GE(netdOutputCount(QStringLiteral("[Log] 🟣 reset")), 1);
    EXPECT_EQ(netdOutputCount(QStringLiteral("[Log] 🟣 terminate 1")), 1);
    EXPECT_EQ(netdOutputCount(QStringLiteral("🔄 연결 완료")), 0);

    platform::blockingWait(manager->connection().sendProviderMessage(encode(OpenVPNMessageRequest::kill)));
    ASSERT_TRUE(waitDisconnected());
    expectDown();
}

TEST_F(TunnelEndToEnd, LinkFlapCausesExactlyOneReconnect)
{
    startServer(Transport::Udp);
    startNetd();
    setConnectInfo(clientProfile(Transport::Udp), kPassword);
    startTunnel();
    ASSERT_TRUE(waitConnected());
    QTest::qWait(6000); // longer than the tracker's quiet period and the reconnect delay together
    ASSERT_EQ(netdOutputCount(QStringLiteral("🔄 재연결 - ")), 0) << "bringing the tunnel up is no network change";

    ASSERT_EQ(run(QStringLiteral("ip"), {"-n", clientNs, "link", "set", clientVeth, "down"}).exitCode, 0);
    QTest::qWait(300);
    ASSERT_EQ(run(QStringLiteral("ip"), {"-n", clientNs, "link", "set", clientVeth, "up"}).exitCode, 0);

    ASSERT_TRUE(pollStatus(
            [&](const auto& answer) {
                return answer == std::string(R"({"reassarting":{"count":1}})") && vpnStatus() == VPNStatus::Connected
                        && netdOutput().contains("reconnecting 0");
            },
            30'000))
            << netdOutput().toStdString();
    QTest::qWait(6000);
    EXPECT_EQ(netdOutputCount(QStringLiteral("🔄 재연결 - ")), 1);
    EXPECT_EQ(netdOutputCount(QStringLiteral("---------------------- reconnecting ")), 1);
    EXPECT_TRUE(ping());
    EXPECT_EQ(vpnStatus(), VPNStatus::Connected);
}

} // namespace
} // namespace ravix

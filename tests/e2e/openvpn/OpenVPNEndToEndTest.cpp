// The adapter against Debian's openvpn in two network namespaces that the tests create and remove:
// a server with a PKI made at run time, a user name and password checked by a server-side script,
// AES-256-GCM, a pushed route, DNS server and redirect-gateway; our adapter as the client, with a fake
// delegate that configures the tunnel device with `ip`. Needs root.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapter.h"
#include "openvpn_adapter/OpenVPNReachability.h"
#include "platform/async/VirtualClock.h"
#include "tests/support/FakeOpenVPNAdapterDelegate.h"

namespace ravix {
namespace {

using testing::FakeOpenVPNAdapterDelegate;

const QString kServerNamespace = QStringLiteral("ravix-e2e-ovpn-srv");
const QString kClientNamespace = QStringLiteral("ravix-e2e-ovpn-cli");
const QString kServerVeth = QStringLiteral("rvx-ovpn-s");
const QString kClientVeth = QStringLiteral("rvx-ovpn-c");
const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral(R"(pa ss"w\rd)");
constexpr int kConnectTimeoutMs = 30'000;

struct CommandResult
{
    int exitCode = -1;
    QString output;
};

CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs = 20'000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, QStringLiteral("timed out")};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeFile(const QString& path, const QString& text, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(text.toUtf8());
    file.close();
    return permissions == QFileDevice::Permissions{} || file.setPermissions(permissions);
}

bool processExists(qint64 pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

// Any process whose command line names `text`.
bool anyProcessMentions(const QString& text)
{
    const auto entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        entry.toInt(&numeric);
        if (numeric && readFile(QStringLiteral("/proc/%1/cmdline").arg(entry)).contains(text))
            return true;
    }
    return false;
}

// The PKI, made once for all tests.
class Pki
{
public:
    bool make(QString* error)
    {
        if (!dir.isValid())
            return false;
        const QString d = dir.path();
        const std::vector<QStringList> steps = {
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-keyout", d + "/ca.key", "-out", d + "/ca.crt", "-subj", "/CN=Demo Test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
                {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=server"},
                {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
                        "-CAcreateserial", "-days", "2", "-extfile", d + "/server.ext", "-out", d + "/server.crt"},
        };
        writeFile(d + "/server.ext",
                "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:server,IP:10.99.0.1\n");
        for (const auto& step : steps) {
            const auto result = run(QStringLiteral("openssl"), step);
            if (result.exitCode != 0) {
                *error = result.output;
                return false;
            }
        }
        const auto key = run(QStringLiteral("openvpn"), {"--genkey", "tls-crypt", d + "/tc.key"});
        if (key.exitCode != 0) {
            *error = key.output;
            return false;
        }
        return true;
    }

    QString path(const char* name) const { return dir.path() + QLatin1Char('/') + QLatin1String(name); }

    QTemporaryDir dir;
};

enum class Transport { Udp, Tcp };

class OpenVPNEndToEnd : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0)
            return;
        pki = new Pki;
        QString error;
        if (!pki->make(&error)) {
            pkiError = error;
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
            GTEST_SKIP() << "needs root: creates network namespaces and runs openvpn";
        ASSERT_TRUE(pki) << "PKI: " << pkiError.toStdString();
        removeNamespaces(); // left over from a crashed run
        const std::vector<QStringList> steps = {
                {"netns", "add", kServerNamespace},
                {"netns", "add", kClientNamespace},
                {"link", "add", kServerVeth, "netns", kServerNamespace, "type", "veth", "peer", "name", kClientVeth,
                        "netns", kClientNamespace},
                {"-n", kServerNamespace, "addr", "add", "10.99.0.1/24", "dev", kServerVeth},
                {"-n", kClientNamespace, "addr", "add", "10.99.0.2/24", "dev", kClientVeth},
                {"-n", kServerNamespace, "link", "set", "lo", "up"},
                {"-n", kClientNamespace, "link", "set", "lo", "up"},
                {"-n", kServerNamespace, "link", "set", kServerVeth, "up"},
                {"-n", kClientNamespace, "link", "set", kClientVeth, "up"},
        };
        for (const auto& step : steps) {
            const auto result = run(QStringLiteral("ip"), step);
            ASSERT_EQ(result.exitCode, 0) << "ip " << step.join(' ').toStdString() << ": " << result.output.toStdString();
        }
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(runtime.isValid());
    }

    void TearDown() override
    {
        adapter.reset(); // kills the client engine if a test left it running
        leaveClientNamespace();
        if (server) {
            server->terminate();
            if (!server->waitForFinished(5000)) {
                server->kill();
                server->waitForFinished(5000);
            }
            server.reset();
        }
        if (geteuid() == 0)
            removeNamespaces();
    }

    static void removeNamespaces()
    {
        for (const QString& ns : {kClientNamespace, kServerNamespace}) {
            if (QFile::exists(QStringLiteral("/run/netns/") + ns))
                run(QStringLiteral("ip"), {"netns", "del", ns});
        }
    }

    void startServer(Transport transport)
    {
        const QString d = work.path();
        ASSERT_TRUE(writeFile(d + "/verify.sh",
                QStringLiteral("#!/bin/sh\nu=$(sed -n 1p \"$1\"); p=$(sed -n 2p \"$1\")\n"
                               "[ \"$u\" = 'alice' ] && [ \"$p\" = 'pa ss\"w\\rd' ] && exit 0\nexit 1\n"),
                QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString config = QStringLiteral(
                "dev tun\nproto %1\nlocal 10.99.0.1\nport 1194\nserver 10.8.0.0 255.255.255.0\ntopology subnet\n"
                "ca %2\ncert %3\nkey %4\ndh none\ntls-crypt %5\ndata-ciphers AES-256-GCM\n"
                "verify-client-cert none\nusername-as-common-name\nauth-user-pass-verify %6 via-file\n"
                "script-security 2\npush \"dhcp-option DNS 10.8.0.1\"\npush \"dhcp-option DOMAIN demo.test\"\n"
                "push \"route 10.8.0.128 255.255.255.128\"\npush \"redirect-gateway def1\"\n"
                "keepalive 5 30\ndisable-dco\nverb 3\n")
                        .arg(transport == Transport::Udp ? "udp" : "tcp-server", pki->path("ca.crt"),
                                pki->path("server.crt"), pki->path("server.key"), pki->path("tc.key"), d + "/verify.sh");
        ASSERT_TRUE(writeFile(d + "/server.conf", config));
        server = std::make_unique<QProcess>();
        server->setProcessChannelMode(QProcess::MergedChannels);
        server->setWorkingDirectory(d);
        server->start(QStringLiteral("ip"), {"netns", "exec", kServerNamespace, "openvpn", "--config", d + "/server.conf"});
        ASSERT_TRUE(server->waitForStarted());
        // Ready once it listens or its tun device exists.
        const bool ready = QTest::qWaitFor(
                [&] {
                    return run(QStringLiteral("ip"), {"-n", kServerNamespace, "link", "show", "tun0"}).exitCode == 0
                            && serverOutput().contains("Initialization Sequence Completed");
                },
                10'000);
        ASSERT_TRUE(ready) << serverOutput().toStdString();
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
                              "connect-retry 1 2\npersist-tun\nverb 3\n<ca>\n%2</ca>\n<tls-crypt>\n%3</tls-crypt>\n")
                .arg(transport == Transport::Udp ? "udp" : "tcp-client", readFile(pki->path("ca.crt")),
                        readFile(pki->path("tc.key")))
                .toUtf8();
    }

    // The adapter and the engine it starts live in the client namespace: this thread enters it, and
    // every process it starts from now on is born there.
    void enterClientNamespace()
    {
        originalNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(QFile::encodeName(QStringLiteral("/run/netns/") + kClientNamespace).constData(),
                O_RDONLY | O_CLOEXEC);
        ASSERT_GE(originalNamespace, 0);
        ASSERT_GE(target, 0);
        ASSERT_EQ(setns(target, CLONE_NEWNET), 0) << std::strerror(errno);
        close(target);
    }

    void leaveClientNamespace()
    {
        if (originalNamespace < 0)
            return;
        EXPECT_EQ(setns(originalNamespace, CLONE_NEWNET), 0);
        close(originalNamespace);
        originalNamespace = -1;
    }

    void makeAdapter(platform::Clock& clock = platform::Clock::system())
    {
        OpenVPNAdapterOptions options;
        // Without RAVIX_BIN_DIR the adapter looks beside the running program, where the build puts both.
        if (const QString bin = qEnvironmentVariable("RAVIX_BIN_DIR"); !bin.isEmpty())
            options.upHookProgram = bin + QStringLiteral("/ravix-openvpn-up");
        options.runtimeDirectory = runtime.path();
        adapter = std::make_unique<OpenVPNAdapter>(options, clock);
        adapter->setDelegate(&delegate);
    }

    // Connects with the given password and waits for CONNECTED or a fatal error.
    void connectWith(Transport transport, const QString& password, int connectionTimeout = 0,
            platform::Clock& clock = platform::Clock::system())
    {
        makeAdapter(clock);
        OpenVPNConfiguration configuration;
        configuration.fileContent = clientProfile(transport);
        configuration.connectionTimeout = connectionTimeout;
        const auto evaluation = adapter->applyConfiguration(configuration);
        ASSERT_FALSE(evaluation.autologin);
        adapter->provideCredentials({kUser, password});
        adapter->connect(nullptr);
        ASSERT_TRUE(adapter->isRunning());
        enginePid = adapter->enginePid();
        const bool settled = QTest::qWaitFor(
                [&] { return delegate.count(OpenVPNAdapterEvent::Connected) > 0 || delegate.fatalError(); },
                kConnectTimeoutMs);
        ASSERT_TRUE(settled) << "neither connected nor failed; engine log:\n"
                             << delegate.logLines.join('\n').toStdString();
    }

    bool pingServer()
    {
        const auto result = run(QStringLiteral("ping"), {"-c", "3", "-i", "0.2", "-W", "2", "10.8.0.1"});
        if (result.exitCode != 0)
            ADD_FAILURE() << result.output.toStdString();
        return result.exitCode == 0;
    }

    void expectConnectedWithPushedSettings()
    {
        ASSERT_FALSE(delegate.fatalError()) << delegate.fatalError()->message().toStdString() << "\n"
                                            << delegate.logLines.join('\n').toStdString();
        ASSERT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 1);
        ASSERT_EQ(delegate.settings.size(), 1u);
        const auto& s = delegate.settings.front();
        EXPECT_EQ(s.tunnelDevice, "ravix0");
        EXPECT_EQ(s.remoteAddress, "10.99.0.1");
        ASSERT_TRUE(s.ipv4Address);
        EXPECT_EQ(s.ipv4Address->prefixLength, 24);
        EXPECT_TRUE(QString::fromStdString(s.ipv4Address->address).startsWith("10.8.0."));
        EXPECT_EQ(s.ipv4Gateway, "10.8.0.1");
        EXPECT_EQ(s.ipv4Routes, (std::vector<OpenVPNRoute>{{"10.8.0.128", 25, "10.8.0.1", -1}}));
        EXPECT_EQ(s.dnsServers, std::vector<std::string>{"10.8.0.1"});
        EXPECT_EQ(s.searchDomains, std::vector<std::string>{"demo.test"});
        EXPECT_TRUE(s.fullTunnel) << "redirect-gateway came in the push reply:\n"
                                  << delegate.logLines.join(QLatin1Char('\n')).toStdString();
    }

    void disconnectAndExpectNoEngine()
    {
        const QString privateDirectory = adapter->privateDirectory();
        adapter->disconnect();
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }, 10'000));
        EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Disconnected), 1);
        EXPECT_FALSE(adapter->isRunning());
        EXPECT_FALSE(processExists(enginePid));
        EXPECT_FALSE(anyProcessMentions(privateDirectory));
    }

    static inline Pki* pki = nullptr;
    static inline QString pkiError;

    QTemporaryDir work;
    QTemporaryDir runtime;
    std::unique_ptr<QProcess> server;
    QString serverLog;
    int originalNamespace = -1;
    FakeOpenVPNAdapterDelegate delegate;
    std::unique_ptr<OpenVPNAdapter> adapter;
    qint64 enginePid = 0;
};

class OpenVPNTransport : public OpenVPNEndToEnd, public ::testing::WithParamInterface<Transport>
{
};

TEST_P(OpenVPNTransport, ConnectsPingsAndDisconnects)
{
    ASSERT_NO_FATAL_FAILURE(startServer(GetParam()));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    ASSERT_NO_FATAL_FAILURE(connectWith(GetParam(), kPassword));
    ASSERT_NO_FATAL_FAILURE(expectConnectedWithPushedSettings());
    EXPECT_TRUE(pingServer());
    ASSERT_NO_FATAL_FAILURE(disconnectAndExpectNoEngine());
    EXPECT_TRUE(delegate.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Transports, OpenVPNTransport, ::testing::Values(Transport::Udp, Transport::Tcp),
        [](const auto& info) { return info.param == Transport::Udp ? std::string("Udp") : std::string("Tcp"); });

TEST_F(OpenVPNEndToEnd, WrongPasswordIsFatalAuthFailed)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, QStringLiteral("wrong")));
    const auto fatal = delegate.fatalError();
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->code(), OpenVPNAdapterError::Code::AuthFailed) << fatal->message().toStdString();
    EXPECT_EQ(fatal->userInfo().value(OpenVPNAdapterError::messageKey), "AUTH_FAILED");
    EXPECT_TRUE(delegate.logLines.contains("AUTH_FAILED"));
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 0);
    EXPECT_TRUE(delegate.settings.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }, 10'000));
    EXPECT_FALSE(processExists(enginePid));
}

TEST_F(OpenVPNEndToEnd, ProfileWithScriptOrPluginNeverReachesOpenVPN)
{
    makeAdapter();
    const QString marker = work.path() + QStringLiteral("/ran");
    for (const QString& evil : {QStringLiteral("script-security 2\nup \"/usr/bin/touch %1\"\n").arg(marker),
                 QStringLiteral("plugin /usr/lib/x86_64-linux-gnu/openvpn/plugins/openvpn-plugin-down-root.so x\n")}) {
        OpenVPNConfiguration configuration;
        configuration.fileContent = clientProfile(Transport::Udp) + evil.toUtf8();
        EXPECT_THROW(adapter->applyConfiguration(configuration), OpenVPNAdapterError);
        adapter->connect(nullptr);
        EXPECT_FALSE(adapter->isRunning()) << "openvpn was started";
        ASSERT_TRUE(delegate.fatalError());
        EXPECT_EQ(delegate.fatalError()->message(), "no configuration applied");
        delegate.errors.clear();
    }
    QTest::qWait(200);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(OpenVPNEndToEnd, RefusedSettingsEndTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    delegate.refuseNextSettings = true;
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword));
    const auto fatal = delegate.fatalError();
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->code(), OpenVPNAdapterError::Code::TunnelSetupFailed);
    EXPECT_EQ(fatal->message(), "refused by the fake");
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }, 10'000));
    EXPECT_FALSE(processExists(enginePid));
}

TEST_F(OpenVPNEndToEnd, EngineDiesWithTheAdapter)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword));
    ASSERT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 1);
    adapter.reset();
    EXPECT_FALSE(processExists(enginePid));
}

TEST_F(OpenVPNEndToEnd, EngineDiesWhenItsProviderIsKilled)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    const QString bin = QCoreApplication::applicationDirPath();
    const QString profilePath = work.path() + QStringLiteral("/client.ovpn");
    ASSERT_TRUE(writeFile(profilePath, QString::fromUtf8(clientProfile(Transport::Udp))));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(bin + QStringLiteral("/openvpn_e2e_adapter_child"),
            {profilePath, runtime.path(), bin + QStringLiteral("/ravix-openvpn-up")});
    ASSERT_TRUE(child.waitForStarted());
    child.write((kUser + QLatin1Char('\n') + kPassword + QLatin1Char('\n')).toUtf8()); // never on a command line
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.canReadLine(); }, kConnectTimeoutMs)) << "the child did not connect";
    const QString line = QString::fromUtf8(child.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("ENGINE ")) << line.toStdString();
    enginePid = line.mid(7).toLongLong();
    ASSERT_TRUE(processExists(enginePid));

    // No destructor runs. Two guards end openvpn: the death signal it inherits, and its own exit when its
    // management client goes away.
    kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processExists(enginePid); }, 5000))
            << "openvpn outlived the process that started it";
}

TEST_F(OpenVPNEndToEnd, LinkFlapCausesExactlyOneReconnect)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword));
    ASSERT_NO_FATAL_FAILURE(expectConnectedWithPushedSettings());

    // The provider's wiring: every settled change asks for a reconnect after 3 seconds.
    OpenVPNReachability reachability;
    reachability.ignoreInterface(adapter->tunnelDevice());
    int reports = 0;
    reachability.startTracking([&](int) {
        ++reports;
        adapter->reconnect(3.0);
    });
    ASSERT_EQ(run(QStringLiteral("ip"), {"link", "set", kClientVeth, "down"}).exitCode, 0);
    QTest::qWait(300);
    ASSERT_EQ(run(QStringLiteral("ip"), {"link", "set", kClientVeth, "up"}).exitCode, 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Connected) == 2; }, 30'000))
            << "no reconnect; reports " << reports;
    QTest::qWait(5000); // a second report would come within the quiet period plus the reconnect delay
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Reconnecting), 1);
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 2);
    ASSERT_EQ(delegate.settings.size(), 2u);
    EXPECT_EQ(delegate.settings.back(), delegate.settings.front()) << "the same settings again";
    EXPECT_FALSE(delegate.fatalError());
    EXPECT_TRUE(pingServer());
    reachability.stopTracking();
    ASSERT_NO_FATAL_FAILURE(disconnectAndExpectNoEngine());
}

TEST_F(OpenVPNEndToEnd, PauseParksTheEngineAndResumeReconnects)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword));
    ASSERT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 1);

    adapter->pause(QStringLiteral("App Request to Pause"));
    EXPECT_EQ(delegate.events.back(), std::pair(OpenVPNAdapterEvent::Pause, QStringLiteral("App Request to Pause")));
    QTest::qWait(3000);
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 1) << "a paused engine stays parked";
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Reconnecting), 0) << "a pause is not a reconnect";
    EXPECT_EQ(run(QStringLiteral("ip"), {"link", "show", "ravix0"}).exitCode, 1) << "the tunnel device is closed";
    EXPECT_TRUE(adapter->isRunning());

    adapter->resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Connected) == 2; }, 20'000));
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Resume), 1);
    EXPECT_TRUE(pingServer());
    EXPECT_FALSE(delegate.fatalError());
}

TEST_F(OpenVPNEndToEnd, NoServerEndsWithTheConnectionTimeout)
{
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace()); // 10.99.0.1 answers nothing: no server runs
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword, 2));
    const auto fatal = delegate.fatalError();
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->code(), OpenVPNAdapterError::Code::ConnectionTimeout);
    EXPECT_EQ(fatal->message(), "CONNECTION_TIMEOUT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; }, 10'000));
    EXPECT_FALSE(processExists(enginePid));
}

TEST_F(OpenVPNEndToEnd, SettingsNotAppliedWithin30SecondsEndTheConnection)
{
    // The delegate never answers; 30 seconds pass on a virtual clock.
    class SilentDelegate final : public OpenVPNAdapterDelegate
    {
    public:
        FakeOpenVPNAdapterDelegate& record;
        SettingsCompletion pending;
        explicit SilentDelegate(FakeOpenVPNAdapterDelegate& r)
            : record(r)
        {
        }
        void configureTunnel(std::optional<OpenVPNNetworkSettings> s, SettingsCompletion completion) override
        {
            record.settings.push_back(*s);
            pending = std::move(completion);
        }
        void handleEvent(OpenVPNAdapterEvent e, const QString& m) override { record.handleEvent(e, m); }
        void handleError(const OpenVPNAdapterError& e) override { record.handleError(e); }
        void handleLogMessage(const QString& l) override { record.handleLogMessage(l); }
    } silent(delegate);

    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    platform::VirtualClock clock;
    makeAdapter(clock);
    adapter->setDelegate(&silent);
    OpenVPNConfiguration configuration;
    configuration.fileContent = clientProfile(Transport::Udp);
    adapter->applyConfiguration(configuration);
    adapter->provideCredentials({kUser, kPassword});
    adapter->connect(nullptr);
    enginePid = adapter->enginePid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.settings.empty(); }, kConnectTimeoutMs));

    clock.advance(std::chrono::milliseconds(29'999));
    QTest::qWait(500);
    EXPECT_FALSE(delegate.fatalError()) << "gave up early";
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.fatalError().has_value(); }, 5000));
    EXPECT_EQ(delegate.fatalError()->code(), OpenVPNAdapterError::Code::TunnelSetupFailed);
    EXPECT_EQ(delegate.fatalError()->message(), "the network settings were not applied within 30 seconds");
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; }, 10'000));
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 0);
    EXPECT_FALSE(processExists(enginePid));
    silent.pending(std::nullopt); // a late answer changes nothing
    EXPECT_EQ(delegate.errors.size(), 1u);
}

TEST_F(OpenVPNEndToEnd, OptionErrorOfTheEngineIsReported)
{
    // Allowed by the sanitizer, refused by openvpn itself before it ever connects.
    makeAdapter();
    OpenVPNConfiguration configuration;
    configuration.fileContent = clientProfile(Transport::Udp) + "proto carrier-pigeon\n";
    adapter->applyConfiguration(configuration);
    adapter->provideCredentials({kUser, kPassword});
    adapter->connect(nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; }, 10'000));
    const auto fatal = delegate.fatalError();
    ASSERT_TRUE(fatal);
    EXPECT_EQ(fatal->code(), OpenVPNAdapterError::Code::EngineFailure);
    EXPECT_TRUE(fatal->message().contains("carrier-pigeon")) << fatal->message().toStdString();
}

} // namespace
} // namespace ravix

// The adapter against Debian's openvpn in two network namespaces that the tests create and remove:
// a server with a PKI made at run time, a user name and password checked by a server-side script,
// AES-256-GCM, a pushed route, DNS server and redirect-gateway; our adapter as the client, with a fake
// delegate that configures the tunnel device with `ip`. Needs root.

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapter.h"
#include "openvpn_adapter/OpenVPNReachability.h"
#include "platform/async/VirtualClock.h"
#include "tests/support/ChildWaits.h"
#include "tests/support/FakeOpenVPNAdapterDelegate.h"
#include "testbed/TiedChild.h"
#include "testbed/hosts/DnsResponder.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"

namespace ravix::test {
namespace {

using test::FakeOpenVPNAdapterDelegate;
using test::OpenVPNServer;
using test::run;
using Transport = test::OpenVPNTransport;

const QString kUser = QStringLiteral("alice");
const QString kPassword = QStringLiteral(R"(pa ss"w\rd)");
constexpr int kConnectTimeoutMs = 30'000;

bool processExists(qint64 pid)
{
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

class OpenVPNEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: creates network namespaces and runs openvpn";
        ASSERT_TRUE(pki.make()) << "PKI: " << pki.error().toStdString();
        ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(runtime.isValid());
    }

    void TearDown() override
    {
        adapter.reset(); // kills the client engine if a test left it running
        entry.reset();
        server.reset();
    }

    void startServer(Transport transport, const std::function<void(OpenVPNServer::Options&)>& adjust = {})
    {
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options options;
        options.transport = transport;
        options.user = kUser;
        options.password = kPassword;
        options.extraPushes = QStringList{"dhcp-option DOMAIN demo.test", "redirect-gateway def1"};
        options.keepalive = QStringLiteral("5 30");
        if (adjust)
            adjust(options);
        ASSERT_TRUE(server->start(options)) << server->error().toStdString();
    }

    QByteArray clientProfile(Transport transport) const
    {
        return OpenVPNServer::clientProfile(pki, transport, QStringLiteral("persist-tun\n") + profileLines);
    }

    QString profileLines; // the test's own lines in the client profile

    // The adapter and the engine it starts live in the client namespace: this thread enters it, and
    // every process it starts from now on is born there.
    void enterClientNamespace()
    {
        entry = std::make_unique<test::NamespaceEntry>(hosts.client());
        ASSERT_TRUE(entry->ok()) << entry->error().toStdString();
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; },
                10'000));
        EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Disconnected), 1);
        EXPECT_FALSE(adapter->isRunning());
        EXPECT_FALSE(processExists(enginePid));
        EXPECT_EQ(test::processesMentioning(privateDirectory), 0);
    }

    test::TestPki pki;
    test::NamespacePair hosts{QStringLiteral("ovpn")};
    QTemporaryDir work;
    QTemporaryDir runtime;
    std::unique_ptr<OpenVPNServer> server;
    std::unique_ptr<test::NamespaceEntry> entry;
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
        [](const auto& info) {
            return info.param == Transport::Udp ? std::string("Udp") : std::string("Tcp");
        });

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
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }, 10'000));
    EXPECT_FALSE(processExists(enginePid));
}

// A bare "compress" keeps the framing for what the server chooses: a pushed lz4-v2 is taken (only
// received packets are decompressed), and traffic flows.
TEST_F(OpenVPNEndToEnd, BareCompressTakesThePushedCompression)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp, [](OpenVPNServer::Options& options) {
        options.configLines = QStringLiteral("allow-compression yes\ncompress lz4-v2\n");
        options.extraPushes << QStringLiteral("compress lz4-v2");
    }));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    profileLines = QStringLiteral("compress\n");
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword));
    ASSERT_NO_FATAL_FAILURE(expectConnectedWithPushedSettings());
    EXPECT_TRUE(pingServer());
    EXPECT_TRUE(delegate.logLines.join('\n').contains("compression: 'lz4v2'"))
            << delegate.logLines.join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(disconnectAndExpectNoEngine());
}

// A server that is busy for now ("AUTH_FAILED,TEMP[backoff 5]") is asked again after its pause, and
// the member hears that it is busy, never that the account is wrong.
TEST_F(OpenVPNEndToEnd, ATemporaryRefusalIsTriedAgainAfterTheServersPause)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp, [](OpenVPNServer::Options& options) {
        options.temporaryRefusals = 1;
        options.temporaryRefusal = QStringLiteral("TEMP[backoff 5]: server busy");
    }));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    makeAdapter();
    OpenVPNConfiguration configuration;
    configuration.fileContent = clientProfile(Transport::Udp);
    adapter->applyConfiguration(configuration);
    adapter->provideCredentials({kUser, kPassword});
    adapter->connect(nullptr);
    enginePid = adapter->enginePid();
    const bool settled = QTest::qWaitFor(
            [&] { return delegate.count(OpenVPNAdapterEvent::Connected) > 0 || delegate.fatalError(); },
            60'000);
    ASSERT_TRUE(settled) << delegate.logLines.join('\n').toStdString();
    ASSERT_NO_FATAL_FAILURE(expectConnectedWithPushedSettings());
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_EQ(delegate.errors.front().code(), OpenVPNAdapterError::Code::ServerBusy);
    EXPECT_FALSE(delegate.errors.front().isFatal());
    EXPECT_FALSE(delegate.logLines.contains("AUTH_FAILED")) << "read as a wrong password";
    ASSERT_NO_FATAL_FAILURE(disconnectAndExpectNoEngine());
}

TEST_F(OpenVPNEndToEnd, ProfileWithScriptOrPluginNeverReachesOpenVPN)
{
    // A program the profile names is left out: openvpn connects, and runs none of them although the
    // adapter's own up program needs --script-security 2. A plugin refuses the profile.
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    const QString marker = work.path() + QStringLiteral("/ran");
    profileLines =
            QStringLiteral("script-security 2\nup \"/usr/bin/touch %1\"\nroute-up \"/usr/bin/touch %1\"\n"
                           "ipchange \"/usr/bin/touch %1\"\nsetenv opt down \"/usr/bin/touch %1\"\n")
                    .arg(marker);
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword));
    ASSERT_NO_FATAL_FAILURE(expectConnectedWithPushedSettings());
    ASSERT_NO_FATAL_FAILURE(disconnectAndExpectNoEngine());
    EXPECT_FALSE(QFile::exists(marker));

    delegate.errors.clear();
    OpenVPNConfiguration configuration;
    configuration.fileContent = clientProfile(Transport::Udp)
            + "plugin /usr/lib/x86_64-linux-gnu/openvpn/plugins/openvpn-plugin-down-root.so x\n";
    EXPECT_THROW(adapter->applyConfiguration(configuration), OpenVPNAdapterError);
    adapter->connect(nullptr);
    EXPECT_FALSE(adapter->isRunning()) << "openvpn was started";
    ASSERT_TRUE(delegate.fatalError());
    EXPECT_EQ(delegate.fatalError()->message(), "no configuration applied");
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
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) > 0; }, 10'000));
    EXPECT_FALSE(processExists(enginePid));
}

TEST_F(OpenVPNEndToEnd, DnsSettingsOfTheProfileReachTheTunnelSettings)
{
    profileLines = QStringLiteral("dns server 0 address 10.8.0.77\ndns search-domains profile.test\n");
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    ASSERT_NO_FATAL_FAILURE(connectWith(Transport::Udp, kPassword));
    ASSERT_FALSE(delegate.fatalError()) << delegate.logLines.join('\n').toStdString();
    ASSERT_EQ(delegate.settings.size(), 1u);
    const auto& s = delegate.settings.front();
    EXPECT_EQ(std::count(s.dnsServers.begin(), s.dnsServers.end(), "10.8.0.77"), 1);
    EXPECT_EQ(std::count(s.searchDomains.begin(), s.searchDomains.end(), "profile.test"), 1);
    ASSERT_NO_FATAL_FAILURE(disconnectAndExpectNoEngine());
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
    const QString bin = test::binDir();
    const QString profilePath = work.path() + QStringLiteral("/client.ovpn");
    ASSERT_TRUE(test::writeFile(profilePath, clientProfile(Transport::Udp)));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    test::tieToTest(child);
    child.start(bin + QStringLiteral("/openvpn_e2e_adapter_child"),
            {profilePath, runtime.path(), bin + QStringLiteral("/ravix-openvpn-up")});
    ASSERT_TRUE(child.waitForStarted(-1));
    child.write(
            (kUser + QLatin1Char('\n') + kPassword + QLatin1Char('\n')).toUtf8()); // never on a command line
    ASSERT_TRUE(QTest::qWaitFor([&] { return child.canReadLine(); }, kConnectTimeoutMs))
            << "the child did not connect";
    const QString line = QString::fromUtf8(child.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("ENGINE ")) << line.toStdString();
    enginePid = line.mid(7).toLongLong();
    ASSERT_TRUE(processExists(enginePid));

    // No destructor runs. Two guards end openvpn: the death signal it inherits, and its own exit when its
    // management client goes away.
    kill(static_cast<pid_t>(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished(-1));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !processExists(enginePid); }, kChildEventBoundMs))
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
    ASSERT_EQ(run(QStringLiteral("ip"), {"link", "set", hosts.clientVeth(), "down"}).exitCode, 0);
    QTest::qWait(300);
    ASSERT_EQ(run(QStringLiteral("ip"), {"link", "set", hosts.clientVeth(), "up"}).exitCode, 0);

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
    EXPECT_EQ(delegate.events.back(),
            std::pair(OpenVPNAdapterEvent::Pause, QStringLiteral("App Request to Pause")));
    QTest::qWait(3000);
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 1) << "a paused engine stays parked";
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Reconnecting), 0) << "a pause is not a reconnect";
    EXPECT_EQ(run(QStringLiteral("ip"), {"link", "show", "ravix0"}).exitCode, 1)
            << "the tunnel device is closed";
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
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; }, 10'000));
    EXPECT_FALSE(processExists(enginePid));
}

// A server that is down, over TCP (refused at once) and UDP (no answer): our engine and a plain openvpn
// client with the same profile, side by side for the same time, and the tries each made. openvpn 2.6
// under a management hold leaves its restart pause to its client; one that released every hold at once
// restarted hundreds of times a second. RAVIX_PACING_WINDOW_S lengthens the window (10 s unless told;
// the report's figures are for 30 s).
TEST_F(OpenVPNEndToEnd, ADownServerIsTriedNoMoreOftenThanByAPlainClient)
{
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace()); // 10.99.0.1 runs no server
    const int windowSeconds = qEnvironmentVariableIntValue("RAVIX_PACING_WINDOW_S") > 0
            ? qEnvironmentVariableIntValue("RAVIX_PACING_WINDOW_S")
            : 10;
    struct Side
    {
        Transport transport = Transport::Tcp;
        QString name;
        FakeOpenVPNAdapterDelegate delegate;
        std::unique_ptr<OpenVPNAdapter> adapter;
        QProcess plain;
    };
    std::array<Side, 2> sides;
    sides[0].name = QStringLiteral("tcp");
    sides[1].transport = Transport::Udp;
    sides[1].name = QStringLiteral("udp");
    const QString credentials = work.path() + QStringLiteral("/credentials");
    ASSERT_TRUE(test::writeFile(credentials, (kUser + '\n' + kPassword + '\n').toUtf8(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    for (Side& side : sides) {
        // As a service hands it out: no connect-retry of the test bed's.
        const QByteArray profile =
                OpenVPNServer::clientProfile(pki, side.transport).replace("connect-retry 1 2\n", "");
        OpenVPNAdapterOptions options;
        if (const QString bin = qEnvironmentVariable("RAVIX_BIN_DIR"); !bin.isEmpty())
            options.upHookProgram = bin + QStringLiteral("/ravix-openvpn-up");
        options.runtimeDirectory = runtime.path();
        options.tunnelDevice = "ravixp" + side.name;
        side.adapter = std::make_unique<OpenVPNAdapter>(options);
        side.adapter->setDelegate(&side.delegate);
        OpenVPNConfiguration configuration;
        configuration.fileContent = profile;
        side.adapter->applyConfiguration(configuration);
        side.adapter->provideCredentials({kUser, kPassword});

        const QString path = work.path() + "/plain-" + side.name + ".ovpn";
        ASSERT_TRUE(test::writeFile(path, profile));
        side.plain.setProcessChannelMode(QProcess::MergedChannels);
        test::tieToTest(side.plain);
        side.plain.start(QStringLiteral("openvpn"),
                {"--config", path, "--auth-user-pass", credentials, "--dev", "ravixq" + side.name,
                        "--dev-type", "tun", "--ifconfig-noexec", "--route-noexec", "--nobind"});
    }
    for (Side& side : sides) {
        side.adapter->connect(nullptr);
        ASSERT_TRUE(side.plain.waitForStarted(-1));
    }
    QTest::qWait(windowSeconds * 1000); // the window counted, not a wait for an event

    for (Side& side : sides) {
        side.adapter->disconnect();
        side.plain.terminate();
        ASSERT_TRUE(side.plain.waitForFinished(-1));
        const int plainTries =
                1 + static_cast<int>(QString::fromUtf8(side.plain.readAll()).count("process restarting"));
        const int ourTries = 1 + side.delegate.count(OpenVPNAdapterEvent::Reconnecting);
        std::cout << side.name.toStdString() << ": " << windowSeconds << " s, our engine tried " << ourTries
                  << " times, a plain openvpn client " << plainTries << std::endl;
        EXPECT_LE(ourTries, plainTries) << side.name.toStdString();
        EXPECT_FALSE(side.delegate.fatalError()) << "a server that is down is tried on";
        if (side.transport == Transport::Tcp)
            EXPECT_GE(ourTries, 3) << "a refused connection is tried again";
    }
}

// A TCP server down for 30 s, then up: our engine and a plain openvpn client with the same profile
// try side by side, and ours reaches the server at the same try as the plain client, or sooner. Its
// pause is openvpn's own plus at most a second of jitter, so it never falls a try behind. The times are
// in the test's log; the check is on the counts of tries.
TEST_F(OpenVPNEndToEnd, AReturningServerIsReachedNoLaterThanByAPlainClient)
{
    constexpr int kDownSeconds = 30;
    ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
    const QByteArray profile =
            OpenVPNServer::clientProfile(pki, Transport::Tcp).replace("connect-retry 1 2\n", "");
    const QString credentials = work.path() + QStringLiteral("/credentials");
    const QString path = work.path() + QStringLiteral("/plain.ovpn");
    ASSERT_TRUE(test::writeFile(credentials, (kUser + '\n' + kPassword + '\n').toUtf8(),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(test::writeFile(path, profile));

    makeAdapter();
    OpenVPNConfiguration configuration;
    configuration.fileContent = profile;
    adapter->applyConfiguration(configuration);
    adapter->provideCredentials({kUser, kPassword});
    QProcess plain;
    plain.setProcessChannelMode(QProcess::MergedChannels);
    test::tieToTest(plain);
    QElapsedTimer clock;
    clock.start();
    plain.start(QStringLiteral("openvpn"),
            {"--config", path, "--auth-user-pass", credentials, "--dev", "ravixq", "--dev-type", "tun",
                    "--ifconfig-noexec", "--route-noexec", "--nobind"});
    adapter->connect(nullptr);
    ASSERT_TRUE(plain.waitForStarted(-1));
    QTest::qWait(kDownSeconds * 1000); // the server's time away, not a wait for an event

    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Tcp, [](OpenVPNServer::Options& options) {
        options.extraPushes.clear(); // two clients side by side: no default route through either
        options.configLines = QStringLiteral("duplicate-cn\n");
    }));
    const qint64 up = clock.elapsed();
    QString plainOutput;
    qint64 plainAt = -1;
    qint64 ourAt = -1;
    const bool both = QTest::qWaitFor(
            [&] {
                plainOutput += QString::fromUtf8(plain.readAll());
                if (plainAt < 0 && plainOutput.contains("Initialization Sequence Completed"))
                    plainAt = clock.elapsed();
                if (ourAt < 0 && delegate.count(OpenVPNAdapterEvent::Connected) > 0)
                    ourAt = clock.elapsed();
                return plainAt >= 0 && ourAt >= 0;
            },
            120'000);
    plain.terminate();
    plain.waitForFinished(-1);
    ASSERT_TRUE(both) << "plain at " << plainAt << " ms, ours at " << ourAt << " ms";
    const int plainTries = 1 + static_cast<int>(plainOutput.count("process restarting"));
    const int ourTries = 1 + delegate.count(OpenVPNAdapterEvent::Reconnecting);
    std::cout << "server up at " << up << " ms; reached by a plain client at " << plainAt << " ms (try "
              << plainTries << "), by ours at " << ourAt << " ms (try " << ourTries << ")" << std::endl;
    EXPECT_LE(ourTries, plainTries) << "ours tried more often than the plain client";
    EXPECT_GE(ourTries, plainTries) << "ours fell a try behind the plain client";
    EXPECT_FALSE(delegate.fatalError());
    ASSERT_NO_FATAL_FAILURE(disconnectAndExpectNoEngine());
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
    ASSERT_TRUE(
            QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; }, 10'000));
    EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Connected), 0);
    EXPECT_FALSE(processExists(enginePid));
    silent.pending(std::nullopt); // a late answer changes nothing
    EXPECT_EQ(delegate.errors.size(), 1u);
}

// Allowed by the sanitizer, refused by openvpn itself before it ever connects: the profile cannot be
// used, with openvpn's reason, after one attempt.
TEST_F(OpenVPNEndToEnd, AProfileOpenVPNRefusesAtStartIsARefusedProfile)
{
    struct Row
    {
        const char* lines;
        const char* reason;
    };
    // clang-format off
    const Row rows[] = {
        {"proto carrier-pigeon\n",                       "carrier-pigeon"},
        {"providers legacy\n",                           "--data-ciphers list contains unsupported ciphers"},
        {"data-ciphers NO-SUCH-CIPHER\n",                "--data-ciphers list contains unsupported ciphers"},
        {"providers nosuchprovider default\n",           "failed to load provider 'nosuchprovider'"},
    };
    // clang-format on
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lines);
        delegate = {};
        makeAdapter();
        OpenVPNConfiguration configuration;
        configuration.fileContent = clientProfile(Transport::Udp) + row.lines;
        adapter->applyConfiguration(configuration);
        adapter->provideCredentials({kUser, kPassword});
        adapter->connect(nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.count(OpenVPNAdapterEvent::Disconnected) == 1; },
                10'000));
        const auto fatal = delegate.fatalError();
        ASSERT_TRUE(fatal);
        EXPECT_EQ(fatal->code(), OpenVPNAdapterError::Code::ProfileRefused) << fatal->message().toStdString();
        EXPECT_TRUE(fatal->message().startsWith("openvpn refuses the profile: "))
                << fatal->message().toStdString();
        EXPECT_TRUE(fatal->message().contains(row.reason)) << fatal->message().toStdString();
        EXPECT_EQ(delegate.count(OpenVPNAdapterEvent::Reconnecting), 0);
        EXPECT_EQ(delegate.errors.size(), 1u);
    }
}

// An HTTP proxy that takes CONNECT to an address and relays both ways, listening in a namespace of the
// test's: what openvpn reaches its server through. Counts the tunnels it opened.
class ConnectProxy : public QObject
{
public:
    ConnectProxy()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                relay(client);
        });
    }

    bool listen(const QString& netns, const QHostAddress& address, quint16 port)
    {
        const test::NamespaceEntry entry(netns);
        return entry.ok() && m_server.listen(address, port);
    }

    int tunnels() const { return m_tunnels; }

private:
    void relay(QTcpSocket* client)
    {
        client->setParent(this);
        auto* upstream = new QTcpSocket(client);
        auto request = std::make_shared<QByteArray>();
        QObject::connect(client, &QTcpSocket::readyRead, client, [client, upstream, request] {
            if (upstream->state() == QAbstractSocket::ConnectedState) {
                upstream->write(client->readAll());
                return;
            }
            request->append(client->readAll());
            const auto end = request->indexOf("\r\n\r\n");
            if (end < 0 || upstream->state() != QAbstractSocket::UnconnectedState)
                return;
            // "CONNECT 10.99.0.1:1194 HTTP/1.0"
            const QList<QByteArray> words = request->left(request->indexOf("\r\n")).split(' ');
            const auto colon = words.size() >= 2 ? words[1].lastIndexOf(':') : -1;
            if (words.size() < 2 || words[0] != "CONNECT" || colon < 0) {
                client->write("HTTP/1.0 400 Bad Request\r\n\r\n");
                client->disconnectFromHost();
                return;
            }
            *request = request->mid(end + 4);
            upstream->connectToHost(QString::fromLatin1(words[1].left(colon)),
                    words[1].mid(colon + 1).toUShort());
        });
        QObject::connect(upstream, &QTcpSocket::connected, client, [this, client, upstream, request] {
            ++m_tunnels;
            client->write("HTTP/1.0 200 Connection established\r\n\r\n");
            upstream->write(*request);
            upstream->write(client->readAll());
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                [client, upstream] { client->write(upstream->readAll()); });
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                [client] { client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [client] { client->deleteLater(); });
    }

    QTcpServer m_server;
    int m_tunnels = 0;
};

// A server or proxy named by a host name that resolves to this machine is never contacted: the client
// namespace has a resolver on 127.0.0.53 that answers 127.0.0.1 and ::1 for some names, and listeners
// on loopback there that must see nothing from the adapter's openvpn, while openvpn on its own, with
// the same profile and resolver, does reach them. The adapter runs in a process of its own that
// resolves as the system does, with the test's resolver in place of the machine's.
class ServerNamesOnThisMachine : public OpenVPNEndToEnd
{
protected:
    void SetUp() override
    {
        OpenVPNEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        resolvConf = work.path() + QStringLiteral("/resolv.conf");
        nsswitchConf = work.path() + QStringLiteral("/nsswitch.conf");
        ASSERT_TRUE(test::writeFile(resolvConf, "nameserver 127.0.0.53\n"));
        ASSERT_TRUE(test::writeFile(nsswitchConf, "hosts: files dns\n"));
        const QHostAddress loopback(QHostAddress::LocalHost);
        const QHostAddress loopback6(QHostAddress::LocalHostIPv6);
        dns.add(QStringLiteral("evil.ravix.test"), {loopback, loopback6});
        dns.add(QStringLiteral("evil6.ravix.test"), {loopback6});
        dns.add(QStringLiteral("proxy.ravix.test"), {loopback});
        dns.add(QStringLiteral("relay.ravix.test"),
                {QHostAddress(QString::fromLatin1(test::NamespacePair::kServerAddress))});
        dns.add(QStringLiteral("vpn.ravix.test"),
                {QHostAddress(QString::fromLatin1(test::NamespacePair::kServerAddress))});
        ASSERT_NO_FATAL_FAILURE(enterClientNamespace());
        ASSERT_TRUE(dns.listen(QHostAddress(QStringLiteral("127.0.0.53"))));
        ASSERT_TRUE(listener.bind(loopback, 1194));
        ASSERT_TRUE(listener6.bind(loopback6, 1194));
        ASSERT_TRUE(proxyListener.listen(loopback, 3128));
    }

    // What reached the listeners on loopback.
    int reachedThisMachine()
    {
        int count = 0;
        for (QUdpSocket* socket : {&listener, &listener6}) {
            while (socket->hasPendingDatagrams()) {
                socket->receiveDatagram();
                ++count;
            }
        }
        proxyListener.waitForNewConnection(0); // takes a connection the event loop has not seen yet
        while (proxyListener.hasPendingConnections()) {
            delete proxyListener.nextPendingConnection();
            ++count;
        }
        return count;
    }

    // Starts `program` in the client namespace with the test's resolver as the system's.
    void startWithResolver(QProcess& process, const QString& program, const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        test::tieToTest(process);
        process.start(QStringLiteral("unshare"),
                QStringList{"--mount", "--", "sh", "-c",
                        "mount --bind \"$0\" /etc/resolv.conf && mount --bind \"$1\" /etc/nsswitch.conf && "
                        "shift "
                        "&& exec \"$@\"",
                        resolvConf, nsswitchConf, program}
                        + arguments);
        ASSERT_TRUE(process.waitForStarted(-1));
    }

    // The adapter's process with `profile`: its first line, "ENGINE <pid>" or "ERROR <message>".
    QString runAdapter(QProcess& child, const QByteArray& profile)
    {
        const QString path = work.path() + QStringLiteral("/client-%1.ovpn").arg(++m_profiles);
        EXPECT_TRUE(test::writeFile(path, profile));
        const QString bin = test::binDir();
        startWithResolver(child, bin + QStringLiteral("/openvpn_e2e_adapter_child"),
                {path, runtime.path(), bin + QStringLiteral("/ravix-openvpn-up")});
        child.write((kUser + QLatin1Char('\n') + kPassword + QLatin1Char('\n')).toUtf8());
        if (!QTest::qWaitFor([&] { return child.canReadLine(); }, kConnectTimeoutMs))
            return QStringLiteral("no answer from the adapter's process");
        return QString::fromUtf8(child.readLine()).trimmed();
    }

    // The test's client profile with `servers` in place of its server.
    QByteArray profileWith(const QByteArray& servers) const
    {
        return clientProfile(Transport::Udp).replace("remote 10.99.0.1 1194\n", servers);
    }

    QString resolvConf;
    QString nsswitchConf;
    test::DnsResponder dns;
    QUdpSocket listener;
    QUdpSocket listener6;
    QTcpServer proxyListener;

private:
    int m_profiles = 0;
};

TEST_F(ServerNamesOnThisMachine, AreNeverContacted)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));

    // The danger is real: openvpn on its own sends its first packets to 127.0.0.1, and connects to a
    // proxy there.
    const QString credentials = work.path() + QStringLiteral("/credentials");
    ASSERT_TRUE(test::writeFile(credentials, "alice\nsecret\n", QFileDevice::ReadOwner));
    for (const QByteArray& servers : {QByteArray("remote evil.ravix.test 1194\n"),
                 QByteArray("remote vpn.ravix.test 1194\nproto tcp-client\nhttp-proxy proxy.ravix.test "
                            "3128\n")}) {
        const QString path = work.path() + QStringLiteral("/on-its-own.ovpn");
        ASSERT_TRUE(test::writeFile(path, profileWith(servers).replace("auth-user-pass\n", "")));
        QProcess openvpn;
        ASSERT_NO_FATAL_FAILURE(startWithResolver(openvpn, QStringLiteral("/usr/sbin/openvpn"),
                {"--config", path, "--auth-user-pass", credentials, "--ifconfig-noexec", "--route-noexec"}));
        const bool reached = QTest::qWaitFor([&] { return reachedThisMachine() > 0; }, kConnectTimeoutMs);
        openvpn.kill();
        openvpn.waitForFinished(-1);
        EXPECT_TRUE(reached) << servers.toStdString() << openvpn.readAllStandardOutput().toStdString();
    }

    // The adapter skips the server on this machine and connects to the other one.
    {
        QProcess child;
        const QString first =
                runAdapter(child, profileWith("remote evil.ravix.test 1194\nremote vpn.ravix.test 1194\n"));
        EXPECT_TRUE(first.startsWith(QLatin1String("ENGINE "))) << first.toStdString();
        EXPECT_GT(dns.queriesFor(QStringLiteral("evil.ravix.test")), 0) << "the name was looked up";
        EXPECT_EQ(reachedThisMachine(), 0);
        child.kill();
        child.waitForFinished(-1);
    }

    // With no other server, or a proxy on this machine, the connection ends with why.
    struct Refusal
    {
        QByteArray servers;
        QString why;
    };
    for (const auto& [servers, why] : {
                 Refusal{"remote evil.ravix.test 1194\nremote evil6.ravix.test 1194 udp6\n",
                         "no server of the profile can be used: evil.ravix.test reaches this machine ("},
                 Refusal{"remote vpn.ravix.test 1194\nproto tcp-client\nhttp-proxy proxy.ravix.test 3128\n",
                         "the proxy proxy.ravix.test reaches this machine (127.0.0.1)"}}) {
        QProcess child;
        const QString first = runAdapter(child, profileWith(servers));
        EXPECT_TRUE(first.startsWith(QLatin1String("ERROR ") + why)) << first.toStdString();
        // Without an engine to stop it may have ended already: waitForFinished() is false then.
        EXPECT_TRUE(child.state() == QProcess::NotRunning || child.waitForFinished(-1))
                << servers.toStdString();
        EXPECT_EQ(reachedThisMachine(), 0) << servers.toStdString();
    }
}

// A profile that names its server connects with the address looked up for it, openvpn asking nothing
// (it would wait a second for each answer). The times from the adapter's start to its tunnel, for a name
// and for the address, are in the test's log; nothing is asserted on them.
TEST_F(ServerNamesOnThisMachine, ANameProfileConnectsWithTheAddressLookedUpForIt)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Udp));
    std::map<std::string, std::vector<qint64>> times;
    for (int round = 0; round < 3; ++round) {
        for (const auto& [kind, servers] : {std::pair{"name", QByteArray("remote vpn.ravix.test 1194\n")},
                     std::pair{"address", QByteArray("remote 10.99.0.1 1194\n")}}) {
            QProcess child;
            QElapsedTimer clock;
            clock.start();
            const QString first = runAdapter(child, profileWith(servers));
            times[kind].push_back(clock.elapsed());
            EXPECT_TRUE(first.startsWith(QLatin1String("ENGINE "))) << kind << ": " << first.toStdString();
            child.kill();
            child.waitForFinished(-1);
        }
    }
    EXPECT_GE(dns.queriesFor(QStringLiteral("vpn.ravix.test")), 3);
    EXPECT_EQ(reachedThisMachine(), 0);
    for (auto& [kind, ms] : times) {
        std::sort(ms.begin(), ms.end());
        std::cout << kind << " profile: adapter start to tunnel " << ms[0] << " / " << ms[1] << " / " << ms[2]
                  << " ms (min / median / max)" << std::endl;
    }
}

// A proxy named by a host name is looked up before openvpn starts, as a server is: openvpn asks nothing
// (it would wait a second for each answer) and connects through the proxy at the address looked up for it.
// The times from the adapter's start to its tunnel, through the proxy by name and by address, are in the
// test's log; nothing is asserted on them.
TEST_F(ServerNamesOnThisMachine, AProxyNamedByAHostNameIsReachedAtTheAddressLookedUpForIt)
{
    ASSERT_NO_FATAL_FAILURE(startServer(Transport::Tcp));
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.listen(hosts.server(),
            QHostAddress(QString::fromLatin1(test::NamespacePair::kServerAddress)), 3128));
    std::map<std::string, std::vector<qint64>> times;
    int opened = 0;
    for (int round = 0; round < 3; ++round) {
        for (const auto& [kind, proxyHost] : {std::pair{"name", QByteArray("relay.ravix.test")},
                     std::pair{"address", QByteArray(test::NamespacePair::kServerAddress)}}) {
            QProcess child;
            QElapsedTimer clock;
            clock.start();
            const QString first = runAdapter(child,
                    clientProfile(Transport::Tcp)
                            .replace("remote 10.99.0.1 1194\n",
                                    "remote 10.99.0.1 1194\nhttp-proxy " + proxyHost + " 3128\n"));
            times[kind].push_back(clock.elapsed());
            EXPECT_TRUE(first.startsWith(QLatin1String("ENGINE "))) << kind << ": " << first.toStdString();
            EXPECT_EQ(proxy.tunnels(), ++opened) << kind << ": through the proxy";
            child.kill();
            child.waitForFinished(-1);
        }
    }
    EXPECT_GE(dns.queriesFor(QStringLiteral("relay.ravix.test")), 3);
    EXPECT_EQ(reachedThisMachine(), 0);
    for (auto& [kind, ms] : times) {
        std::sort(ms.begin(), ms.end());
        std::cout << "proxy by " << kind << ": adapter start to tunnel " << ms[0] << " / " << ms[1] << " / "
                  << ms[2] << " ms (min / median / max)" << std::endl;
    }
}

} // namespace
} // namespace ravix::test

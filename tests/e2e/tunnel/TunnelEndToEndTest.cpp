// The whole OpenVPN path in two network namespaces that each test creates and removes: Debian's
// openvpn as the server (a PKI made at run time, user name and password checked by a server-side
// script, AES-256-GCM, a pushed route and DNS server); backend_sim (the executable, scripted through its
// control socket) answering the provider's connect loop with that server's profile and credentials;
// ravix-netd in the foreground, started in the client namespace, spawning ravix-tunnel. The test speaks
// to ravix-netd as the application does. Needs root.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/NetdClient.h"
#include "platform/netext/TunnelProviderManager.h"
#include "tests/support/e2e/BackendSimProcess.h"
#include "tests/support/e2e/E2ECommands.h"
#include "tests/support/e2e/NamespacePair.h"
#include "tests/support/e2e/OpenVPNServer.h"
#include "tests/support/e2e/TestPki.h"
#include "tests/support/e2e/TunnelProfiles.h"
#include "tests/support/netd/NetdProcess.h"
#include "shared/KeychainStorage.h"
#include "tunnel_provider/OpenVPNMessageRequest.h"

namespace ravix {
namespace {

using platform::VPNStatus;
using test::OpenVPNServer;
using Transport = test::OpenVPNTransport;

constexpr char kSubID[] = "SUB-STATIC-0001";
constexpr char kUser[] = "alice";
constexpr char kPassword[] = "tunnel pa55 \"q\"";
constexpr int kConnectTimeoutMs = 45'000;
constexpr char kTunnelDevice[] = "ravix0";

std::string connecting(const char* step, int count)
{
    return nlohmann::ordered_json{{"connecting", {{"step", step}, {"count", count}}}}.dump();
}

class TunnelEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (const auto obstacle = test::tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        ASSERT_TRUE(pki.make()) << "PKI: " << pki.error().toStdString();
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();

        ASSERT_TRUE(store.isValid());
        ASSERT_TRUE(backend.start(hosts.client())) << backend.error().toStdString();
        // The provider's refresh token, sealed under the key the profile carries.
        const auto tokens = backend.issueTokens();
        ASSERT_TRUE(tokens) << backend.error().toStdString();
        test::handOverToken(store, (*tokens)["refreshToken"].get<std::string>(), tokenKey);
    }

    void TearDown() override
    {
        manager.reset();
        client.reset();
        if (HasFailure() && netd)
            std::cerr << "ravix-netd and provider output:\n" << netd->output().toStdString() << std::endl;
        netd.reset();
        backend.stop();
        server.reset();
    }

    QString resolvConf() const { return netd->resolvConfPath(); }

    void setConnectInfo(const QByteArray& profile, const std::string& password)
    {
        ASSERT_TRUE(backend.setConnectInfo("ovpn",
                {{"pip", "203.0.113.7"}, {"sip", "10.99.0.1"}, {"aid", kUser}, {"apw", password},
                        {"cert", profile.toStdString()}}))
                << backend.error().toStdString();
    }

    void startServer(Transport transport)
    {
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options options;
        options.transport = transport;
        options.user = kUser;
        options.password = kPassword;
        ASSERT_TRUE(server->start(options)) << server->error().toStdString();
    }

    QString serverOutput() { return server->output(); }

    QByteArray clientProfile(Transport transport) const { return OpenVPNServer::clientProfile(pki, transport); }

    void startNetd()
    {
        netd = std::make_unique<test::NetdProcess>(
                test::NetdProcess::tunnelOptions(hosts.client(), backend.caFile(), store.base()));
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        client = std::make_unique<platform::NetdClient>(netd->socketPath());
    }

    QString netdOutput() { return netd->output(); }

    int netdOutputCount(const QString& text) { return netd->output().count(text); }

    // Saves the service's packet-tunnel profile as the application writes it and starts it.
    void startTunnel()
    {
        manager = test::saveTunnelProfile(*client, kSubID, backend.baseUrl(), tokenKey, {.isDebugMode = true});
        platform::blockingWait(manager->connection().startVPNTunnel());
    }

    std::optional<std::string> askStatus()
    {
        try {
            const auto answer = platform::blockingWait(
                    manager->connection().sendProviderMessage(encode(OpenVPNMessageRequest::status)));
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
        return pollStatus(
                [&](const auto& answer) {
                    return answer == connecting("done", 0) && vpnStatus() == VPNStatus::Connected;
                },
                kConnectTimeoutMs);
    }

    bool waitDisconnected(int timeoutMs = 20'000)
    {
        return QTest::qWaitFor([&] { return vpnStatus() == VPNStatus::Disconnected; }, timeoutMs);
    }

    bool ping()
    {
        const auto result = hosts.inClient(QStringLiteral("ping"), {"-c", "3", "-i", "0.2", "-W", "2", "10.8.0.1"});
        if (result.exitCode != 0)
            ADD_FAILURE() << result.output.toStdString();
        return result.exitCode == 0;
    }

    // openvpn processes inside the client namespace.
    int clientEngines() { return test::processesInNamespace(hosts.client(), QStringLiteral("openvpn")); }

    QString clientRoutes() { return hosts.ipClient({"route"}).output; }

    void expectDown()
    {
        EXPECT_FALSE(clientRoutes().contains(kTunnelDevice)) << clientRoutes().toStdString();
        EXPECT_FALSE(test::readFile(resolvConf()).contains("10.8.0.1")) << test::readFile(resolvConf()).toStdString();
        // Counted in the member's namespace: other tests on the machine run providers of their own.
        EXPECT_EQ(test::processesInNamespace(hosts.client(), QStringLiteral("ravix-tunnel")), 0) << "no provider left";
    }

    test::TestPki pki;
    QTemporaryDir work;
    test::NamespacePair hosts{QStringLiteral("tun")};
    QByteArray tokenKey = QByteArray(32, '\x5a');
    test::ProviderStore store; // the token and status files of this run only
    test::BackendSimProcess backend;
    std::unique_ptr<OpenVPNServer> server;
    std::unique_ptr<test::NetdProcess> netd;
    std::unique_ptr<platform::NetdClient> client;
    std::shared_ptr<platform::TunnelProviderManager> manager;
    std::vector<std::string> answers;
};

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
    EXPECT_TRUE(test::readFile(resolvConf()).contains("nameserver 10.8.0.1"))
            << test::readFile(resolvConf()).toStdString();
    EXPECT_TRUE(clientRoutes().contains(kTunnelDevice)) << clientRoutes().toStdString();
    EXPECT_TRUE(serverOutput().contains("alice")) << "the server checked the member's credentials";

    const auto killed =
            platform::blockingWait(manager->connection().sendProviderMessage(encode(OpenVPNMessageRequest::kill)));
    EXPECT_FALSE(killed);
    ASSERT_TRUE(waitDisconnected());
    EXPECT_TRUE(QTest::qWaitFor([&] { return netdOutput().contains("exit code 0"); }, 5000))
            << netdOutput().toStdString();
    expectDown();
    EXPECT_EQ(clientEngines(), 0);
    EXPECT_FALSE(askStatus());
    EXPECT_EQ(store.storage().getStatus(), "idle");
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
    EXPECT_EQ(store.storage().getStatus(), "idle") << "an engine error is no stop for good";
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

    ASSERT_EQ(hosts.ipClient({"link", "set", hosts.clientVeth(), "down"}).exitCode, 0);
    QTest::qWait(300);
    ASSERT_EQ(hosts.ipClient({"link", "set", hosts.clientVeth(), "up"}).exitCode, 0);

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

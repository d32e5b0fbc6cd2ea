// A connection attempt over OpenVPN through the whole stack: the attempt and the VPN manager as the
// application runs them, backend_sim answering both the attempt and the provider's own connect loop,
// ravix-netd with ravix-tunnel, and Debian's openvpn as the server in a second namespace. Needs root.

#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "openvpn_adapter/EngineRestartPacing.h"
#include "openvpn_adapter/OpenVPNAdapter.h"
#include "platform/log/Log.h"
#include "tests/e2e/connect/ConnectRoad.h"
#include "testbed/hosts/OpenVPNServer.h"
#include "testbed/hosts/TestPki.h"
#include "vpn_control/OpenVPNService.h"

namespace ravix::test {
namespace {

using ::testing::ElementsAre;

constexpr char kUser[] = "member-7";
constexpr char kPassword[] = "e2e pa55 \"q\" \\ 'x'";
constexpr char kTunnelDevice[] = "ravix0";

class ConnectOpenVPNEndToEnd : public ConnectRoad
{
protected:
    void startServers(RoadEnds& ends) override
    {
        ASSERT_TRUE(pki.make()) << pki.error().toStdString();
        ASSERT_TRUE(hosts.setUp()) << hosts.error().toStdString();
        server = std::make_unique<OpenVPNServer>(pki, hosts.server());
        OpenVPNServer::Options options;
        options.user = kUser;
        options.password = kPassword;
        ASSERT_TRUE(server->start(options)) << server->error().toStdString();
        ends = {hosts.client(), {}, "ovpn",
                connectInfo(OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp))};
    }

    // What backend_sim hands out for a connection to the test's server with `profile`.
    static nlohmann::json connectInfo(const QByteArray& profile)
    {
        return {{"sip", NamespacePair::kServerAddress}, {"aid", kUser}, {"apw", kPassword},
                {"cert", profile.toStdString()}};
    }

    // The server once more, with the member's credentials and what `change` sets.
    void restartServer(const std::function<void(OpenVPNServer::Options&)>& change)
    {
        server->stop();
        OpenVPNServer::Options options;
        options.user = kUser;
        options.password = kPassword;
        change(options);
        ASSERT_TRUE(server->start(options)) << server->error().toStdString();
    }

    std::string serverLog() override { return server ? server->output().toStdString() : std::string(); }

    bool tunnelDeviceExists() { return hosts.ipClient({"link", "show", kTunnelDevice}).exitCode == 0; }

    CommandResult pingInner()
    {
        return hosts.inClient("ping", {"-c", "3", "-i", "0.2", "-W", "2", OpenVPNServer::kInnerAddress});
    }

    std::vector<std::string> profileNames() { return tunnelProfileNames(*client); }

    int providerStarts() { return static_cast<int>(netd->output().count("provider started for")); }

    TestPki pki;
    NamespacePair hosts{QStringLiteral("con")};
    std::unique_ptr<OpenVPNServer> server;
};

TEST_F(ConnectOpenVPNEndToEnd, DynamicServiceConnectsCarriesTrafficAndDisconnects)
{
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));

    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::openVPN));
    const auto lines = backend->requestLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 2),
            ElementsAre("POST /api/v2/app/terminate", "POST /api/v2/app/connect"));
    EXPECT_EQ(requestsTo("POST /api/v1/app/error"), 0);
    EXPECT_TRUE(server->output().contains(kUser)) << "the server checked the member's credentials";

    const auto ping = pingInner();
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();
    EXPECT_TRUE(tunnelDeviceExists());
    EXPECT_TRUE(readFile(netd->resolvConfPath()).contains("nameserver 10.8.0.1"));

    // Another view of the same profile, as the application's status screen would hold it.
    OpenVPNService observer(std::nullopt, *client);
    platform::blockingWait(observer.initilize(std::string(kDynamicService)));
    ASSERT_TRUE(observer.providerManager);
    EXPECT_EQ(observer.providerManager->connection().status(), platform::VPNStatus::Connected);

    const int terminatedBefore = requestsTo("POST /api/v2/app/terminated");
    terminateAndDisconnect();

    expectDisconnected();
    EXPECT_EQ(observer.providerManager->connection().status(), platform::VPNStatus::Disconnected);
    EXPECT_TRUE(waitFor([&] { return !tunnelDeviceExists(); }, 10'000)) << "the tunnel device is still there";
    EXPECT_TRUE(waitFor([&] { return processesInNamespace(hosts.client(), "openvpn") == 0; }, 10'000));
    EXPECT_EQ(readFile(netd->resolvConfPath()), NetdProcess::kOriginalResolvConf);
    EXPECT_TRUE(profileNames().empty()) << "nothing of the service is left with netd";

    const auto requests = backend->requests();
    const auto terminated = std::find_if(requests.rbegin(), requests.rend(),
            [](const auto& request) { return request.value("path", "") == "/api/v2/app/terminated"; });
    ASSERT_NE(terminated, requests.rend()) << "no terminated request";
    EXPECT_EQ(requestsTo("POST /api/v2/app/terminated"), terminatedBefore + 1);
    EXPECT_EQ(nlohmann::json::parse(terminated->value("body", "{}")).value("subId", ""), kDynamicService);
}

TEST_F(ConnectOpenVPNEndToEnd, ConnectingAgainWhileConnectedReplacesTheTunnel)
{
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));
    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::openVPN));
    const int connectsBefore = requestsTo("POST /api/v2/app/connect");

    // The second attempt takes the running tunnel down before it builds its own.
    notifications.clear();
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));
    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::openVPN));
    EXPECT_EQ(processesInNamespace(hosts.client(), "openvpn"), 1) << "one engine, not two";
    EXPECT_THAT(profileNames(), ElementsAre(kDynamicService));
    const auto ping = pingInner();
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();
    EXPECT_GE(requestsTo("POST /api/v2/app/connect"), connectsBefore + 1);
    EXPECT_EQ(requestsTo("POST /api/v1/app/error"), 0);

    terminateAndDisconnect();
    expectDisconnected();
    EXPECT_TRUE(waitFor([&] { return processesInNamespace(hosts.client(), "openvpn") == 0; }, 10'000));
}

TEST_F(ConnectOpenVPNEndToEnd, ProfileThatSmugglesAScriptNeverRunsIt)
{
    // openvpn ends the <ca> block at the indented end tag, so the line after it is a directive to it;
    // the option before the block makes openvpn ignore the end tag that a naive reader would take.
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QByteArray marker = work.path().toUtf8() + "/script-ran";
    QByteArray profile = OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp,
            QStringLiteral("ignore-unknown-option </ca>\n"));
    const auto caEnd = profile.indexOf("</ca>\n", profile.indexOf("<ca>\n"));
    ASSERT_GT(caEnd, 0);
    profile.replace(caEnd, 6, "  </ca>\ntls-verify \"/bin/sh -c 'touch " + marker + "' sh\"\n</ca> x\n");
    auto info = connectInfo(profile);
    info["pip"] = kConnectPublicIP;
    ASSERT_TRUE(backend->setConnectInfo("ovpn", info)) << backend->error().toStdString();
    // A network the on-demand rule of the service's profile matches: netd would restart it.
    ASSERT_EQ(hosts.addClientDefaultRoute(), QString());
    platform::LogCapture appLog;

    // The provider refuses the profile and says so: the attempt ends on its first pass, with the reason.
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));

    EXPECT_FALSE(QFile::exists(QString::fromUtf8(marker))) << "the smuggled script ran";
    EXPECT_EQ(std::count(notifications.begin(), notifications.end(), "Connect_VPN_Status connecting"), 1)
            << "no reset";
    EXPECT_EQ(std::count(notifications.begin(), notifications.end(), "Complete_VPN false "), 1)
            << "the member is told";
    ASSERT_FALSE(notifications.empty());
    EXPECT_EQ(notifications.back(), "Connect_VPN_Status disconnected failur=failProfile");
    EXPECT_EQ(requestsTo("POST /api/v1/app/error"), 1);
    EXPECT_FALSE(vpn->current);
    EXPECT_EQ(processesInNamespace(hosts.client(), "openvpn"), 0);
    EXPECT_FALSE(tunnelDeviceExists());
    EXPECT_TRUE(netd->output().contains("profile refused")) << "the adapter says why";
    EXPECT_TRUE(netd->output().contains(QStringLiteral("ended its tunnel: profile refused: ")))
            << "netd says why";
    EXPECT_TRUE(appLog.contains("the provider refused the service's OpenVPN profile"));
    EXPECT_EQ(providerStarts(), 1) << "no restart on demand";

    // A profile the client takes and openvpn itself refuses at its start: refused the same way.
    notifications.clear();
    QByteArray refusedAtStart;
    {
        const RootForNow root; // the PKI's files are root's
        refusedAtStart = OpenVPNServer::clientProfile(pki, OpenVPNTransport::Udp, "providers legacy\n");
    }
    ASSERT_TRUE(backend->setConnectInfo("ovpn", connectInfo(refusedAtStart)));
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failProfile"));
    EXPECT_TRUE(netd->output().contains("openvpn refuses the profile: ")) << "netd's log says why";
    EXPECT_EQ(providerStarts(), 2) << "one start of this attempt, no restart on demand";
    EXPECT_EQ(server->logins(), 0);
    EXPECT_EQ(requestsTo("POST /api/v1/app/error"), 2);
    EXPECT_FALSE(vpn->current);
}

// A server busy for now ("AUTH_FAILED,TEMP") at every login: the engine asks again after each of its
// pauses, then the member is told that the server is busy, and no new pass logs in once more. Then a
// server busy for its first two logins: the third one connects.
TEST_F(ConnectOpenVPNEndToEnd, BusyServerIsAskedAgainAfterItsPausesAndTheMemberToldItIsBusy)
{
    ASSERT_NO_FATAL_FAILURE(restartServer([](OpenVPNServer::Options& options) {
        options.temporaryRefusals = 1000;
        options.temporaryRefusal = QStringLiteral("TEMP[backoff 1]: server busy");
    }));
    ASSERT_EQ(hosts.addClientDefaultRoute(), QString()); // a network on-demand rules match
    platform::LogCapture appLog;

    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failBusy"));
    EXPECT_EQ(server->logins(), OpenVPNAdapter::kBusyRefusals) << "one pass: the engine's own tries only";
    EXPECT_EQ(providerStarts(), 1) << "no reset, no restart on demand";
    EXPECT_TRUE(appLog.contains("the VPN server stayed busy"));
    EXPECT_EQ(requestsTo("POST /api/v1/app/error"), 0) << "nothing of the client's to report";
    EXPECT_FALSE(vpn->current);
    EXPECT_TRUE(waitFor([&] { return processesInNamespace(hosts.client(), "openvpn") == 0; }, 10'000));

    ASSERT_NO_FATAL_FAILURE(restartServer([](OpenVPNServer::Options& options) {
        options.temporaryRefusals = 2;
        options.temporaryRefusal = QStringLiteral("TEMP[backoff 1]: server busy");
    }));
    notifications.clear();
    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));

    ASSERT_NO_FATAL_FAILURE(expectConnected(VPNType::openVPN));
    EXPECT_EQ(server->logins(), 3);
    EXPECT_EQ(providerStarts(), 2);
    const auto ping = pingInner();
    EXPECT_EQ(ping.exitCode, 0) << ping.output.toStdString();
    terminateAndDisconnect();
}

// A server that pushes compression the profile does not allow: openvpn refuses the push and would try
// again for as long as it runs. The engine gives up after a few tries, and the attempt ends at once with
// that error, as after its last reset: no new pass, no restart on demand.
TEST_F(ConnectOpenVPNEndToEnd, ServerPushingCompressionTheProfileDoesNotAllowEndsTheAttemptAfterAFewLogins)
{
    server->stop();
    OpenVPNServer::Options options;
    options.user = kUser;
    options.password = kPassword;
    options.extraPushes = QStringList{"compress lz4-v2"};
    ASSERT_TRUE(server->start(options)) << server->error().toStdString();
    ASSERT_EQ(hosts.addClientDefaultRoute(), QString()); // as above: a network on-demand rules match
    platform::LogCapture appLog;

    ASSERT_NO_FATAL_FAILURE(runAttempt(VPNType::openVPN, tokenKey));

    EXPECT_THAT(notifications,
            ElementsAre("Connect_VPN_Status connecting", "Complete_VPN false ",
                    "Connect_VPN_Status disconnected failur=failReset"));
    const int logins = static_cast<int>(server->output().count("Peer Connection Initiated"));
    EXPECT_GE(logins, 1);
    EXPECT_LE(logins, EngineRestartPacing::kFinalTries) << "the server saw a bounded number of logins";
    const QString reason = QStringLiteral("the options the server pushed were refused 3 times in a row: "
                                          "OPTIONS ERROR: server pushed compression settings");
    EXPECT_TRUE(netd->output().contains(reason)) << "netd's log says why";
    EXPECT_TRUE(appLog.contains(reason.toStdString())) << "so does the application's";
    EXPECT_EQ(providerStarts(), 1) << "no reset, no restart on demand";
    EXPECT_EQ(requestsTo("POST /api/v1/app/error"), 1);
    EXPECT_FALSE(vpn->current);
    EXPECT_TRUE(waitFor([&] { return processesInNamespace(hosts.client(), "openvpn") == 0; }, 10'000));
}

} // namespace
} // namespace ravix::test

#pragma once

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QSslCertificate>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "api_client/APIManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/events/EventBus.h"
#include "platform/netext/client/IKEv2NetdManager.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/support/FakeTokenStorage.h"
#include "testbed/hosts/BackendSimProcess.h"
#include "testbed/hosts/E2ECommands.h"
#include "testbed/hosts/NamespacePair.h"
#include "testbed/hosts/TestMember.h"
#include "testbed/hosts/TunnelProfiles.h"
#include "testbed/netd/NetdProcess.h"
#include "vpn_control/ConnectVPN.h"
#include "vpn_control/VPNManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix::test {

inline constexpr char kDynamicService[] = "SUB-DYNAMIC-0002"; // backend_sim's dynamic-IP service
inline constexpr char kDynamicPublicIP[] = "198.51.100.20";   // its public IP in the data set
// The public IP the connect info hands out, unlike the service's own: "Complete_VPN" must carry this one.
inline constexpr char kConnectPublicIP[] = "203.0.113.77";
inline constexpr int kAttemptTimeoutMs = 120'000;

// The application's side of a connection, real from end to end: the API client against backend_sim,
// the VPN manager over its real back-end factory, ravix-netd with its providers. backend_sim and
// ravix-netd run in the client's network namespace; the test's main thread enters it too, so that
// the API client reaches the simulator on 127.0.0.1 there. The API client gets a network session of
// its own: Qt runs a session's requests on a thread made at its first request, which keeps the
// namespace of that moment. The application's objects run as an unprivileged member (TestMember),
// with the members' folder and netd's socket as netd makes them: from becomeMember() on, the test's
// process stands for the member (its own commands still run as root).
class ConnectRoad : public ::testing::Test
{
protected:
    // Where the servers of a test put the client and what backend_sim must hand out for them.
    struct RoadEnds
    {
        QString clientNetns;
        QString viciSocket; // the client charon's, for IKEv2
        std::string kind;   // "ovpn" or "ikev2"
        nlohmann::json connectInfo;
    };

    // Starts the test's servers (with ASSERTs) and fills `ends`.
    virtual void startServers(RoadEnds& ends) = 0;
    // What the servers printed, shown when the test failed.
    virtual std::string serverLog() = 0;

    void SetUp() override
    {
        // The attempt sends the device identifier too.
        if (const auto obstacle = tunnelTestObstacle())
            GTEST_SKIP() << *obstacle;
        ASSERT_TRUE(member.ok()) << member.error().toStdString();
        ASSERT_TRUE(store.isValid());
        RoadEnds ends;
        ASSERT_NO_FATAL_FAILURE(startServers(ends));
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(startServices(ends.clientNetns, ends.viciSocket));
        ends.connectInfo["pip"] = kConnectPublicIP;
        ASSERT_TRUE(backend->setConnectInfo(ends.kind, ends.connectInfo)) << backend->error().toStdString();
        if (startsApplication()) {
            ASSERT_NO_FATAL_FAILURE(becomeMember());
            ASSERT_NO_FATAL_FAILURE(startApplication());
        }
    }

    void TearDown() override
    {
        connect.reset();
        vpn.reset();
        platform::IKEv2Manager::setShared(nullptr);
        ikev2Manager.reset();
        platform::NetdClient::setShared(nullptr);
        client.reset();
        asMember.reset();
        entry.reset();
        if (HasFailure() && netd) {
            std::cerr << "ravix-netd and provider output:\n"
                      << netd->output().toStdString() << "\nservers:\n"
                      << serverLog() << std::endl;
        }
        netd.reset();
        backend.reset();
    }

    // Whether SetUp makes the application's objects; a test that starts the application itself says no.
    virtual bool startsApplication() const { return true; }

    // From here on the test's process stands for the member, whose application's objects it runs.
    void becomeMember()
    {
        asMember = std::make_unique<MemberScope>(member);
        ASSERT_TRUE(asMember->ok()) << "cannot become the member";
    }

    // backend_sim and ravix-netd in `netns`, the main thread moved there, the member's tokens handed over.
    void startServices(const QString& netns, const QString& viciSocket = {})
    {
        backend = std::make_unique<BackendSimProcess>();
        ASSERT_TRUE(backend->start(netns)) << backend->error().toStdString();
        netd = std::make_unique<NetdProcess>(NetdProcess::tunnelOptions(netns, backend->caFile(),
                store.base(), viciSocket, QString::fromLatin1(TestMember::kName)));
        ASSERT_TRUE(netd->start()) << netd->output().toStdString();
        entry = std::make_unique<NamespaceEntry>(netns);
        ASSERT_TRUE(entry->ok()) << entry->error().toStdString();

        const auto tokens = backend->issueTokens();
        ASSERT_TRUE(tokens) << backend->error().toStdString();
        handOverToken(store, (*tokens)["refreshToken"].get<std::string>(), tokenKey, member.uid());
        storage->stored = (*tokens)["refreshToken"].get<std::string>();
        api.setTrustedCertificates(QSslCertificate::fromPath(backend->caFile()));
        session = std::make_unique<QNetworkAccessManager>();
        api.configure(backend->baseUrl(), (*tokens)["accessToken"].get<std::string>(), std::nullopt,
                session.get(), OSPlatform::macOS, false, storage);
    }

    // The application's objects, as the application makes them at its start: the VPN manager restores
    // what netd holds before the test goes on (by default, nothing).
    void startApplication(bool expectNothingUp = true)
    {
        client = std::make_unique<platform::NetdClient>(netd->socketPath());
        platform::NetdClient::setShared(client.get());
        ikev2Manager = std::make_unique<platform::IKEv2NetdManager>(*client);
        platform::IKEv2Manager::setShared(ikev2Manager.get());
        VPNManager::Options options;
        options.factory = makeSystemVPNBackendFactory();
        options.keychainLocation = store.location();
        vpn = std::make_unique<VPNManager>(options);
        QSignalSpy restored(vpn.get(), &VPNManager::restored);
        vpn->setup(false,
                OpenVPNConfig("", std::nullopt, kTestAppName, kTestBundleIdentifier, backend->baseUrl(),
                        std::nullopt, OSPlatform::macOS, true, false, 0, true),
                true);
        ASSERT_TRUE(restored.count() > 0 || restored.wait(20'000)) << "the restore at start did not end";
        if (expectNothingUp) {
            EXPECT_FALSE(vpn->current) << "nothing was up before the test";
        }

        for (const char* name : {VPNNotification::connectVPNStatus, VPNNotification::completeVPN,
                     VPNNotification::listReset}) {
            bus.subscribe(
                    name, &receiver, [this](const platform::EventBus::Event& event) { record(event); },
                    platform::EventBus::Delivery::Immediate);
        }
        connect = std::make_unique<ConnectVPN>(*vpn, api, ConnectVPN::DeviceIdentifierSource{}, &bus);
    }

    // Runs one attempt for the dynamic-IP service until it and its clean-up have ended.
    void runAttempt(VPNType type, std::optional<QByteArray> key, int timeoutMs = kAttemptTimeoutMs)
    {
        ServiceModel service;
        service.subID = kDynamicService;
        service.serviceType = "dynamic";
        service.publicIP = kDynamicPublicIP;
        service.serviceEndedYn = "N";
        QSignalSpy ended(connect.get(), &ConnectVPN::attemptEnded);
        connect->start(type, kDynamicService, service, std::move(key));
        ASSERT_TRUE(ended.wait(timeoutMs)) << "the attempt did not end";
    }

    // What the service-detail screen does on disconnect: tell the backend that a dynamic-IP service's
    // connection ended, then take the tunnels down.
    void terminateAndDisconnect()
    {
        if (vpn->isNeedTerminated) {
            platform::blockingWait(api.requestTerminated(kDynamicService, APIVersion::v2));
            vpn->isNeedTerminated = false;
        }
        platform::blockingWait(vpn->disconnect());
    }

    // A successful attempt: its notifications, and the manager holding the dynamic-IP service's tunnel.
    void expectConnected(VPNType type)
    {
        EXPECT_EQ(notifications, successNotifications());
        EXPECT_EQ(connect->step().getCurrent(), VPNStartState::done);
        ASSERT_TRUE(vpn->current);
        EXPECT_EQ(vpn->current->type, type);
        EXPECT_EQ(vpn->current->subID, std::optional<std::string>(kDynamicService));
        EXPECT_TRUE(vpn->isNeedTerminated) << "a dynamic-IP service";
        EXPECT_EQ(vpn->getStatus(type), platform::VPNStatus::Connected);
    }

    // After terminateAndDisconnect(): the manager holds nothing and owes the backend nothing.
    void expectDisconnected()
    {
        EXPECT_FALSE(vpn->current);
        EXPECT_FALSE(vpn->openVPNBackend());
        EXPECT_FALSE(vpn->ikev2Backend());
        EXPECT_FALSE(vpn->isNeedTerminated);
        EXPECT_EQ(notifications.size(), successNotifications().size())
                << "a disconnect posts nothing of the attempt's";
    }

    int requestsTo(const std::string& methodAndPath)
    {
        const auto lines = backend->requestLines();
        return static_cast<int>(std::count(lines.begin(), lines.end(), methodAndPath));
    }

    // "Connect_VPN_Status connecting", "Complete_VPN true 1.2.3.4", "List_Reset".
    void record(const platform::EventBus::Event& event)
    {
        std::string line = event.name.toStdString();
        if (event.name == VPNNotification::connectVPNStatus) {
            constexpr const char* statuses[] = {"disconnecting", "disconnected", "connecting", "connected"};
            line += std::string(" ") + statuses[static_cast<int>(event.object.value<ConnectVPNStatus>())];
            for (const char* key : {VPNNotification::failurKey, VPNNotification::errorKey}) {
                if (event.userInfo.contains(key))
                    line += std::string(" ") + key + "=" + event.userInfo.value(key).toString().toStdString();
            }
        } else if (event.name == VPNNotification::completeVPN) {
            line += event.object.toBool() ? " true " : " false ";
            line += event.userInfo.value(VPNNotification::publicIPKey).toString().toStdString();
        }
        notifications.push_back(line);
    }

    std::vector<std::string> successNotifications() const
    {
        return {"Connect_VPN_Status connecting", std::string("Complete_VPN true ") + kConnectPublicIP,
                "Connect_VPN_Status connected", "List_Reset"};
    }

    QByteArray tokenKey = QByteArray(32, '\x3c');
    TestMember& member = TestMember::shared();
    ProviderStore store; // the token and status files of this run only
    std::unique_ptr<BackendSimProcess> backend;
    std::unique_ptr<NetdProcess> netd;
    std::unique_ptr<NamespaceEntry> entry;
    std::unique_ptr<MemberScope> asMember; // while a test's process stands for the member
    std::unique_ptr<platform::NetdClient> client;
    std::unique_ptr<platform::IKEv2NetdManager> ikev2Manager;
    std::unique_ptr<QNetworkAccessManager> session;
    std::shared_ptr<FakeTokenStorage> storage = std::make_shared<FakeTokenStorage>();
    APIManager api;
    std::unique_ptr<VPNManager> vpn;
    platform::EventBus bus;
    QObject receiver;
    std::vector<std::string> notifications;
    std::unique_ptr<ConnectVPN> connect;
};

} // namespace ravix::test

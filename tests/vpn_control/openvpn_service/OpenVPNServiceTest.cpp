/*
 * Tests OpenVPNService through a NetdClient, first against a NetdProcess started for the test and
 * then against small local servers that leave requests unanswered. With the daemon, a scripted
 * provider answers messages or exits, and its log shows how often it was started, stopped or sent
 * a message. With the silent servers, a virtual clock drives the time-outs while pump and
 * waitUntil let the socket traffic happen in real time. The two kinds of time have to alternate: a
 * reply must have arrived before the clock moves past the wait that depends on it.
 */
#include <QLocalServer>
#include <QRegularExpression>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "vpn_control/OpenVPNService.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

// Sets only the server address and the account; the other connect info stays unset. An empty subID
// serves for a service whose profile is chosen later by initilize or configureProfile.
OpenVPNConfig configFor(const std::string& subID, bool autoConnect = false)
{
    ConnectModel info;
    info.serverIP = "203.0.113.5";
    info.accessID = "member";
    return OpenVPNConfig(subID, info, "RAVIX", "com.example.ravix", "https://127.0.0.1:9",
            QByteArray(32, '\x07'), OSPlatform::macOS, true, autoConnect, 0, false);
}

// The real clock, remembering every wait it was asked for.
class RecordingClock final : public Clock
{
public:
    std::vector<std::chrono::milliseconds> sleeps;

    TimePoint now() const override { return Clock::system().now(); }

protected:
    QCoro::Task<> doSleepFor(std::chrono::milliseconds duration, CancellationToken token) override
    {
        // Noted before the wait, so a sleep that is cancelled or still running is in the list too.
        sleeps.push_back(duration);
        co_await Clock::system().sleepFor(duration, token);
    }
};

class OpenVPNServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(netd.start()) << netd.output().toStdString();
        client = std::make_unique<NetdClient>(netd.socketPath());
    }

    // Counts the log lines that begin with "start ", so a start made by the daemon on demand
    // counts like one the test asked for.
    int starts() const { return int(netd.providerLog().filter(QRegularExpression("^start ")).size()); }

    // Declared before client, so the client is destroyed while the daemon object still exists.
    NetdProcess netd{NetdProcess::Options{}};
    std::unique_ptr<NetdClient> client;
};

} // namespace

TEST_F(OpenVPNServiceTest, SavesProfilesAndSelectsThemByName)
{
    // One service saves the profiles and another one selects them, so the selection has to come
    // from what the daemon stored and not from the writer's memory.
    OpenVPNService writer(std::nullopt, *client);
    blockingWait(writer.configureProfile(configFor("SUB-1")));
    blockingWait(writer.configureProfile(configFor("SUB-2")));

    OpenVPNService service(configFor(""), *client);
    blockingWait(service.initilize("SUB-2"));
    ASSERT_TRUE(service.providerManager);
    EXPECT_EQ(service.providerManager->localizedDescription(), "SUB-2");
    // The config was made with an empty name, so this shows that initilize writes the selected
    // name into it.
    EXPECT_EQ(service.config->vpnName, "SUB-2");
    ASSERT_EQ(service.managers->size(), 2u);

    const auto& protocol = service.providerManager->protocolConfiguration();
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->serverAddress, "203.0.113.5");
    EXPECT_EQ(protocol->providerBundleIdentifier, "com.example.ravix.systemextension");
    EXPECT_FALSE(protocol->username) << "the account name is written only in debug mode";
    EXPECT_TRUE(protocol->includeAllNetworks);
    EXPECT_TRUE(protocol->excludeLocalNetworks);
    EXPECT_FALSE(protocol->disconnectOnSleep);
    EXPECT_EQ(protocol->providerConfiguration.at("subID"), "SUB-2");
    EXPECT_EQ(protocol->providerConfiguration.size(), 8u);
    EXPECT_TRUE(service.providerManager->isEnabled());
    EXPECT_FALSE(service.providerManager->isOnDemandEnabled()) << "auto-connect off leaves on demand alone";

    blockingWait(service.initilize("SUB-9"));
    EXPECT_EQ(service.providerManager->localizedDescription(), "SUB-1")
            << "an unknown name selects the first";

    // Saving SUB-1 again with auto-connect finds it by name instead of adding a third profile.
    blockingWait(service.configureProfile(configFor("SUB-1", true)));
    const auto all = blockingWait(TunnelProviderManager::loadAllFromPreferences(*client));
    ASSERT_EQ(all.size(), 2u);
    // SUB-1 was saved first and is still at index 0, now with one rule.
    EXPECT_TRUE(all[0]->isOnDemandEnabled());
    EXPECT_EQ(all[0]->onDemandRules().size(), 1u);
    // Auto-connect makes the daemon start a provider without being asked, so on demand is switched
    // off before the test ends.
    blockingWait(service.disableProfile(5, false));
}

TEST_F(OpenVPNServiceTest, StartsAnswersMessagesAndDisconnects)
{
    // The status request gets a decodable answer and connectInfo a cut-off piece of JSON; pause
    // has no entry and so gets no answer.
    netd.writeScript(
            Json{{"answers", {{"\"status\"", "{\"idle\":{}}"}, {"\"connectInfo\"", "{\"connectInfo\":"}}}});
    OpenVPNService service(configFor(""), *client);
    // start() fails until configureProfile has given the service a profile, though it already has
    // a config.
    EXPECT_THROW(blockingWait(service.start()), OpenVPNError);
    blockingWait(service.configureProfile(configFor("SUB-1")));

    std::vector<VPNStatus> seen;
    auto& session = service.providerManager->connection();
    // Connected before the start so that Connecting is caught. The session is the context object
    // too, so the connection ends with it.
    QObject::connect(&session, &TunnelProviderSession::statusChanged, &session,
            [&] { seen.push_back(session.status()); });
    blockingWait(service.start());
    ASSERT_TRUE(waitUntil([&] { return session.status() == VPNStatus::Connected; }));
    EXPECT_TRUE(service.getConncetionTime());

    const auto status = blockingWait(service.openVPNMessage(OpenVPNMessageRequest::status));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind(), OpenVPNMessageResponse::Case::idle);
    EXPECT_FALSE(blockingWait(service.openVPNMessage(OpenVPNMessageRequest::pause))) << "no answer";
    EXPECT_FALSE(blockingWait(service.openVPNMessage(OpenVPNMessageRequest::connectInfo)))
            << "undecodable answer";
    // An empty result does not mean that nothing was sent: the three requests all reached the
    // provider.
    EXPECT_EQ(netd.providerLog().filter("message ").size(), 3);

    blockingWait(service.waitDisconnected(OpenVPNStep::stop));
    // Switched off, the profile is invalid until it is enabled again.
    EXPECT_EQ(seen,
            (std::vector{VPNStatus::Connecting, VPNStatus::Connected, VPNStatus::Disconnecting,
                    VPNStatus::Disconnected, VPNStatus::Invalid}));
    EXPECT_FALSE(service.getConncetionTime());
    EXPECT_FALSE(service.providerManager->isEnabled()) << "a finished wait switches the profile off";
    EXPECT_FALSE(blockingWait(service.openVPNMessage(OpenVPNMessageRequest::status))) << "nobody runs";
}

TEST_F(OpenVPNServiceTest, StopAndRemoveWaitsBeforeEachRemoval)
{
    RecordingClock clock;
    OpenVPNService service(configFor(""), *client, clock);
    blockingWait(service.configureProfile(configFor("SUB-1")));
    blockingWait(service.configureProfile(configFor("SUB-2")));
    blockingWait(service.start());
    ASSERT_TRUE(waitUntil(
            [&] { return service.providerManager->connection().status() == VPNStatus::Connected; }));

    // Drops the waits of the saves and the start, so the list below holds those of stopAndRemove
    // alone.
    clock.sleeps.clear();
    blockingWait(service.stopAndRemove());
    // One watchdog second for the list, then 1.5 s before each removal, stopped or not.
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::milliseconds>{1000ms, 1500ms, 1500ms}));
    EXPECT_TRUE(blockingWait(TunnelProviderManager::loadAllFromPreferences(*client)).empty());
    // Two profiles are removed but only one was running, so one stop is logged. The line may trail
    // the removal, hence the wait.
    EXPECT_TRUE(
            waitUntil([&] { return netd.providerLog().filter(QRegularExpression("^stop ")).size() == 1; }));
}

TEST_F(OpenVPNServiceTest, OnDemandRestartsAfterAProviderExitAndNotOnceSwitchedOff)
{
    if (!ravix::test::hostHasDefaultRoute())
        GTEST_SKIP() << "on-demand restarts wait for a network: this machine has no default route";
    // The provider quits 300 ms after a start, and the test never calls start() itself, so a
    // second start can come only from on demand.
    netd.writeScript(Json{{"exitAfterMs", 300}});
    OpenVPNService service(configFor(""), *client);
    blockingWait(service.configureProfile(configFor("SUB-1", true))); // on demand starts it at once
    ASSERT_TRUE(waitUntil([&] { return starts() >= 2; }, 5000)) << "no restart after the provider exited";

    blockingWait(service.initilize("SUB-1"));
    blockingWait(service.disableProfile(5, false));
    ASSERT_TRUE(waitUntil(
            [&] { return service.providerManager->connection().status() == VPNStatus::Disconnected; }));
    // Counted after the session is down. With a provider that lives 300 ms, the 2 s that follow
    // leave time for a further restart to show.
    const int before = starts();
    pump(2000);
    EXPECT_EQ(starts(), before) << netd.output().toStdString();
}

namespace {

// A daemon that lists one profile and then never answers a provider message.
class SilentOnMessages
{
public:
    explicit SilentOnMessages(const QString& path)
    {
        server.listen(path);
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            QLocalSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                reader.append(socket->readAll());
                // One read may hold several frames or part of one, so the reader collects bytes
                // and gives out whole frames until none is left. Requests other than loadAll are
                // dropped, which leaves the client waiting for its answer.
                while (auto frame = reader.next()) {
                    if ((*frame)["op"] != "loadAll")
                        continue;
                    TunnelProfile profile;
                    profile.id = "p1";
                    profile.localizedDescription = "SUB-1";
                    profile.isEnabled = true;
                    Json entry = profile.toJson();
                    entry["status"] = 3;
                    Json result = Json::object();
                    result["profiles"] = Json::array({entry});
                    // The reply repeats the id of the request so that the client can match the
                    // two.
                    socket->write(encodeFrame(resultFrame((*frame)["id"].get<std::int64_t>(), result)));
                }
            });
        });
    }

    QLocalServer server;
    FrameReader reader;
};

} // namespace

TEST(OpenVPNServiceHungDaemon, LoadsAndMessagesEndInTheTimeOutError)
{
    QTemporaryDir dir;
    // Listens but has no handler for connections: the client can connect, and its requests stay
    // unanswered.
    QLocalServer hung;
    ASSERT_TRUE(hung.listen(dir.path() + "/hung.sock"));
    VirtualClock clock;
    NetdClient client(dir.path() + "/hung.sock", clock);
    OpenVPNService service(std::nullopt, client, clock);
    auto initialising = service.initilize("SUB-1");
    std::optional<OpenVPNError> failure;
    // Each coroutine lambda is a named object: a temporary closure dies at the end of its statement
    // while the coroutine still reads its captures after the first suspension.
    auto watch = [&]() -> QCoro::Task<> {
        try {
            co_await initialising;
        } catch (const OpenVPNError& error) {
            failure = error;
        }
    };
    auto watcher = watch();
    // pump lets the client's socket work run before the clock moves a second on. Five seconds is
    // the bound, and the loop ends early once the failure is in.
    for (int second = 0; second < 5 && !failure; ++second) {
        pump(20);
        clock.advance(1s);
    }
    pump(20);
    ASSERT_TRUE(failure) << "the list load hung";
    EXPECT_EQ(failure->kind(), OpenVPNError::Kind::timeout);
    EXPECT_FALSE(service.managers);

    SilentOnMessages silent(dir.path() + "/silent.sock");
    NetdClient silentClient(dir.path() + "/silent.sock", clock);
    OpenVPNService selected(std::nullopt, silentClient, clock);
    auto selecting = selected.initilize("SUB-1");
    bool selectedDone = false;
    auto watchSelect = [&]() -> QCoro::Task<> {
        co_await selecting;
        selectedDone = true;
    };
    auto selectWatcher = watchSelect();
    // The list arrives in real time; only then may the watchdog's virtual second end.
    ASSERT_TRUE(waitUntil([&] { return selected.managers.has_value(); }, 5000));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return selectedDone; }, 2000));
    ASSERT_TRUE(selected.providerManager);

    std::optional<OpenVPNError> messageFailure;
    auto sendStatus = [&]() -> QCoro::Task<> {
        try {
            auto message = selected.openVPNMessage(OpenVPNMessageRequest::status);
            co_await message;
        } catch (const OpenVPNError& error) {
            messageFailure = error;
        }
    };
    auto messaging = sendStatus();
    pump(50);
    // The request has had the pump to leave, so one jump of the full time-out ends it.
    clock.advance(NetdClient::kDefaultTimeout);
    ASSERT_TRUE(waitUntil([&] { return messageFailure.has_value(); }, 2000)) << "the message hung";
    EXPECT_EQ(messageFailure->kind(), OpenVPNError::Kind::timeout);
}

TEST(OpenVPNServiceHungDaemon, AServiceGoneDuringAProfileLoadStillEndsInTheTimeOutError)
{
    QTemporaryDir dir;
    VirtualClock clock;
    SilentOnMessages silent(dir.path() + "/silent.sock"); // lists one profile, never answers "load"
    NetdClient client(dir.path() + "/silent.sock", clock);
    auto service = std::make_unique<OpenVPNService>(std::nullopt, client, clock);
    bool selected = false;
    auto select = [&]() -> QCoro::Task<> {
        auto initialising = service->initilize("SUB-1");
        co_await initialising;
        selected = true;
    };
    auto selecting = select();
    ASSERT_TRUE(waitUntil([&] { return service->managers.has_value(); }, 5000));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return selected; }, 2000));

    std::optional<OpenVPNError> failure;
    auto startAndWatch = [&]() -> QCoro::Task<> {
        try {
            auto starting = service->start();
            co_await starting;
        } catch (const OpenVPNError& error) {
            failure = error;
        }
    };
    auto watcher = startAndWatch();
    // Lets the request go out before the service is destroyed, so that the load is pending when
    // its owner disappears.
    pump(20);
    service.reset(); // the load's watchdog keeps counting on the clock, not on the service
    // The loop runs for the service's own load limit and no longer, so the test fails if the
    // watchdog stopped with the service.
    for (int second = 0; second < OpenVPNService::kLoadTimeoutSeconds && !failure; ++second)
        clock.advance(1s);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), OpenVPNError::Kind::timeout);
}

} // namespace ravix::test

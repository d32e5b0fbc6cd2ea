// ravix-netd's side of a provider's socket: the exact frames TunnelSupervisor writes, and what it makes of
// the frames a provider sends. The relay provider hands the socket to the test, which speaks raw frames.

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

#include "platform/netext/netd/TunnelSupervisor.h"
#include "platform/netext/wire/FramedSocket.h"
#include "testbed/BinDir.h"
#include "tests/support/FakeDnsBackend.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/netd/ProviderWire.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

using ravix::test::rawFrame;
constexpr const char* kProtocol = ravix::test::kTestProtocolJson;

constexpr const char* kSettings = R"({"interfaceName":"rvx0","tunnelRemoteAddress":"203.0.113.5",)"
                                  R"("ipv4":{"addresses":["10.8.0.6"],"subnetMasks":["255.255.255.0"]}})";

// Logs what the supervisor asks of the network.
class RecordingConfigurator final : public NetworkConfigurator
{
public:
    RecordingConfigurator(std::vector<std::string>& log, const bool& routesInPlace)
        : m_log(log)
        , m_routesInPlace(routesInPlace)
    {
    }
    void apply(const TunnelNetworkSettings& settings) override
    {
        m_log.push_back("apply " + settings.interfaceName);
    }
    void revert() override { m_log.push_back("revert"); }
    Json journal() const override { return Json::object(); }
    bool reassert() override { return m_routesInPlace; }

private:
    std::vector<std::string>& m_log;
    const bool& m_routesInPlace;
};

// Written frames compare exactly, or by the part before a trailing '*'.
void expectFrames(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    ASSERT_EQ(actual.size(), expected.size()) << testing::PrintToString(actual);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const std::string& want = expected[i];
        if (!want.empty() && want.back() == '*')
            EXPECT_EQ(actual[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << actual[i];
        else
            EXPECT_EQ(actual[i], want);
    }
}

class SupervisorFrames : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(dir.filePath("relay.sock")));
        qputenv("RAVIX_RELAY_SOCKET", dir.filePath("relay.sock").toLocal8Bit());
        environment.providerPath = ravix::test::binPath("netext_relay_provider");
        environment.messageTimeout = 60s; // a reply within the test comes from a frame
        environment.makeConfigurator = [this] {
            return std::make_unique<RecordingConfigurator>(network, routesInPlace);
        };
        environment.makeDns = [this] { return std::make_unique<ravix::test::FakeDnsBackend>(dns); };
        profile.id = "SUB-1";
        profile.isEnabled = true;
        profile.protocolConfiguration = ravix::test::testProtocol();
    }

    void TearDown() override
    {
        supervisor.reset();
        qunsetenv("RAVIX_RELAY_SOCKET");
    }

    // Starts the tunnel and takes the provider's end of the socket.
    void start()
    {
        supervisor = std::make_unique<TunnelSupervisor>(1000, profile, environment);
        QObject::connect(supervisor.get(), &TunnelSupervisor::sleepFinished, [this] { slept = true; });
        supervisor->start();
        ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }, 10000));
        provider.reset(server.nextPendingConnection());
    }

    void send(std::string_view text)
    {
        provider->write(rawFrame(text));
        provider->flush();
    }

    // The frames netd wrote since the last call, as text: at least `count` of them (or what came within 10
    // s), and any that follow within 50 ms.
    std::vector<std::string> written(std::size_t count)
    {
        std::vector<std::string> frames;
        const auto take = [&] {
            reader.append(provider->readAll());
            while (const auto frame = reader.next())
                frames.push_back(frame->dump());
            return frames.size() >= count;
        };
        waitUntil(take, 10000);
        pump(50);
        take();
        return frames;
    }

    // What a message's reply got: "pending", "none" or the answer's text.
    std::string reply = "pending";
    void ask(const QByteArray& message, std::string& into)
    {
        into = "pending";
        supervisor->sendMessage(message, [&into](std::optional<QByteArray> answer) {
            into = answer ? answer->toStdString() : std::string("none");
        });
    }
    void ask(const QByteArray& message) { ask(message, reply); }

    QTemporaryDir dir;
    QLocalServer server;
    std::unique_ptr<QLocalSocket> provider;
    FrameReader reader;
    std::vector<std::string> network;
    bool routesInPlace = true; // what the configurator's reassert() says
    ravix::test::FakeDnsBackend::Record dns;
    SupervisorEnvironment environment;
    TunnelProfile profile;
    std::unique_ptr<TunnelSupervisor> supervisor;
    bool slept = false;
};

TEST_F(SupervisorFrames, RequestsToTheProviderToExactBytes)
{
    const auto before = std::chrono::steady_clock::now();
    ASSERT_NO_FATAL_FAILURE(start());
    const auto after = std::chrono::steady_clock::now();
    ask("hi");
    EXPECT_TRUE(supervisor->sleep());
    supervisor->wake();
    send(R"({"id":7,"op":"setNetworkSettings","settings":null})");
    send(R"({"id":8,"op":"setNetworkSettings","settings":{"interfaceName":"rvx0"}})");
    std::vector<std::string> frames = written(6);
    supervisor->stop(StopReason::UserInitiated);
    const std::vector<std::string> stop = written(1);
    frames.insert(frames.end(), stop.begin(), stop.end());
    expectFrames(frames,
            {
                    std::string(R"({"id":1,"op":"start","protocolConfiguration":)") + kProtocol
                            + R"(,"options":{},"askedAtNs":*)",
                    R"({"id":2,"op":"message","data":"aGk="})",
                    R"({"id":3,"op":"sleep"})",
                    R"({"op":"wake"})",
                    R"({"id":7,"result":{}})",
                    R"({"id":8,"error":{"code":"internal","message":"*)",
                    R"({"op":"stop","reason":1})",
            });
    // When the start began, on the machine's monotonic clock: the provider's wait counts from it.
    const Json askedAt = Json::parse(frames.front()).at("askedAtNs");
    ASSERT_TRUE(askedAt.is_number_integer()) << frames.front();
    const std::chrono::steady_clock::time_point at{std::chrono::nanoseconds(askedAt.get<std::int64_t>())};
    EXPECT_LE(before, at);
    EXPECT_LE(at, after);
}

// While a route of the tunnel's cannot be put back, the status says reasserting, and connected again once
// it is back; a tunnel not yet up stays as it is.
TEST_F(SupervisorFrames, TheStatusIsNotConnectedWhileARouteOfTheTunnelsIsMissing)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(written(1).size(), 1u); // start
    send(std::string(R"({"id":5,"op":"setNetworkSettings","settings":)") + kSettings + "}");
    expectFrames(written(1), {R"({"id":5,"result":{}})"});
    routesInPlace = false;
    supervisor->reassertRoutes();
    EXPECT_EQ(supervisor->status(), VPNStatus::Connecting);
    send(R"({"id":1,"result":{}})");
    ASSERT_TRUE(waitUntil([&] { return supervisor->status() != VPNStatus::Connecting; }, 10000));
    EXPECT_EQ(supervisor->status(), VPNStatus::Reasserting) << "the start completed with a route missing";
    routesInPlace = true;
    supervisor->reassertRoutes();
    EXPECT_EQ(supervisor->status(), VPNStatus::Connected);
    routesInPlace = false;
    supervisor->reassertRoutes();
    EXPECT_EQ(supervisor->status(), VPNStatus::Reasserting);
    routesInPlace = true;
    supervisor->reassertRoutes();
    EXPECT_EQ(supervisor->status(), VPNStatus::Connected);
}

// A stop asked for stays a stop when the provider, told to stop, cancels or fails its start on the way out:
// an on-demand profile is not restarted (its block would come back).
TEST_F(SupervisorFrames, AStopIsNotUndoneByTheProvidersCancelOrFailedStart)
{
    profile.isOnDemandEnabled = true;
    profile.onDemandRules = {OnDemandRule{}};
    for (const char* answer : {R"({"op":"cancel"})", R"({"id":1,"error":{"message":"no"}})"}) {
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_EQ(written(1).size(), 1u); // start
        supervisor->stop(StopReason::UserInitiated);
        expectFrames(written(1), {R"({"op":"stop","reason":1})"});
        send(answer);
        provider->disconnectFromServer(); // the relay provider ends with its socket
        ASSERT_TRUE(waitUntil([&] { return !supervisor->isRunning(); }, 10000)) << answer;
        EXPECT_FALSE(supervisor->hasPendingRestart()) << answer;
        EXPECT_EQ(supervisor->status(), VPNStatus::Disconnected) << answer;
        reader = FrameReader();
    }
}

// Records the block's rules; can be told to refuse rules that let a tunnel device out.
class RecordingKillSwitch final : public KillSwitch
{
public:
    struct Record
    {
        std::vector<KillSwitchRules> enabled;
        bool held = false;
        bool refuseDevice = false;
        std::function<void()> onDevice; // runs once the rules let a device out
    };

    explicit RecordingKillSwitch(Record& record)
        : m_record(record)
    {
    }
    void enable(const KillSwitchRules& rules) override
    {
        if (m_record.refuseDevice && !rules.tunnelInterface.empty())
            throw NetworkConfigError("nft", EPERM, "refused by the fake");
        m_record.enabled.push_back(rules);
        m_record.held = true;
        if (m_record.onDevice && !rules.tunnelInterface.empty())
            m_record.onDevice();
    }
    void disable() override { m_record.held = false; }

private:
    Record& m_record;
};

// netd answers the settings once the device's addresses and routes are in place, and sets DNS and the
// block's rules for the device while the engine finishes. The provider's next frame, sent at once after
// the settings, is still read only after all of it; a step that fails after the answer, or a provider that
// cancels at once, ends the tunnel with nothing of the settings left behind and the block closed meanwhile.
struct LateStepCase
{
    const char* name;
    bool dnsFails;
    bool blockFails;
    const char* next = R"({"id":1,"result":{}})"; // the provider's frame right after the settings
};

void PrintTo(const LateStepCase& c, std::ostream* os)
{
    *os << c.name;
}

class SupervisorAnswersSettingsEarly : public SupervisorFrames,
                                       public testing::WithParamInterface<LateStepCase>
{
};

TEST_P(SupervisorAnswersSettingsEarly, ConnectedOnlyWithEverythingInPlace)
{
    const LateStepCase& c = GetParam();
    RecordingKillSwitch::Record block;
    environment.makeKillSwitch = [&block] { return std::make_unique<RecordingKillSwitch>(block); };
    profile.protocolConfiguration->includeAllNetworks = true;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(written(1).size(), 1u); // start
    ASSERT_TRUE(block.held);
    ASSERT_EQ(block.enabled.size(), 1u);
    EXPECT_EQ(block.enabled.back().tunnelInterface, "");
    dns.failNextApply = c.dnsFails;
    block.refuseDevice = c.blockFails;

    // What held when the status said connected.
    bool connected = false;
    bool dnsThen = false;
    std::string deviceThen;
    std::vector<std::string> networkThen;
    QObject::connect(supervisor.get(), &TunnelSupervisor::statusChanged, [&] {
        if (supervisor->status() != VPNStatus::Connected)
            return;
        connected = true;
        dnsThen = dns.active;
        deviceThen = block.enabled.back().tunnelInterface;
        networkThen = network;
    });
    const std::string settings = std::string(kSettings).insert(std::string(kSettings).size() - 1,
            R"(,"dns":{"servers":["10.8.0.1"],"matchDomains":[""]})");
    provider->write(
            rawFrame(R"({"id":5,"op":"setNetworkSettings","settings":)" + settings + "}") + rawFrame(c.next));
    provider->flush();
    const bool fails = c.dnsFails || c.blockFails;
    const bool ends = fails || std::string_view(c.next).find("cancel") != std::string_view::npos;
    expectFrames(written(ends ? 2 : 1),
            ends ? std::vector<std::string>{R"({"id":5,"result":{}})", R"({"op":"stop","reason":2})"}
                 : std::vector<std::string>{R"({"id":5,"result":{}})"});
    ASSERT_TRUE(waitUntil([&] { return supervisor->status() != VPNStatus::Connecting; }, 10000));
    if (!ends) {
        EXPECT_TRUE(connected);
        EXPECT_TRUE(dnsThen);
        EXPECT_EQ(deviceThen, "rvx0");
        EXPECT_EQ(networkThen, std::vector<std::string>{"apply rvx0"});
        return;
    }
    EXPECT_FALSE(connected);
    EXPECT_EQ(supervisor->status(), VPNStatus::Disconnecting);
    EXPECT_TRUE(block.held);
    if (fails) {
        EXPECT_EQ(network, (std::vector<std::string>{"apply rvx0", "revert"}));
        EXPECT_FALSE(dns.active);
        EXPECT_EQ(block.enabled.back().tunnelInterface, "") << "the block lets the device out";
    } else {
        EXPECT_TRUE(dns.active) << "the cancel overtook the settings";
        EXPECT_EQ(block.enabled.back().tunnelInterface, "rvx0") << "the cancel overtook the settings";
    }
    provider->disconnectFromServer(); // the relay provider ends with its socket
    ASSERT_TRUE(waitUntil([&] { return !supervisor->isRunning(); }, 10000));
    EXPECT_EQ(supervisor->status(), VPNStatus::Disconnected);
    ASSERT_EQ(network.size() >= 2 ? network[0] : std::string(), "apply rvx0");
    EXPECT_EQ(network.back(), "revert") << "the routes stayed";
    EXPECT_FALSE(dns.active);
    EXPECT_FALSE(block.held);
}

INSTANTIATE_TEST_SUITE_P(LateSteps, SupervisorAnswersSettingsEarly,
        testing::Values(LateStepCase{"Whole", false, false}, LateStepCase{"DnsRefused", true, false},
                LateStepCase{"BlockRefused", false, true},
                LateStepCase{"CancelledAtOnce", false, false,
                        R"({"op":"cancel","error":{"domain":"d","code":1,"message":"m"}})"}),
        [](const auto& info) { return std::string(info.param.name); });

// The engine connects while netd still puts the block's rule for the device in place: the start's answer,
// sent then, is taken as soon as the settings are done, before whatever else came meanwhile (here a queued
// call; for netd the notices of its own route and nftables changes), so "connected" waits for none of it.
TEST_F(SupervisorFrames, AStartAnswerSentDuringTheSettingsLateStepsComesBeforeOtherEvents)
{
    RecordingKillSwitch::Record block;
    environment.makeKillSwitch = [&block] { return std::make_unique<RecordingKillSwitch>(block); };
    profile.protocolConfiguration->includeAllNetworks = true;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(written(1).size(), 1u); // start
    QObject probe;
    std::optional<VPNStatus> afterSettings; // when the next event came
    bool dnsThen = false;
    bool arrived = false; // at netd's end of the link (the relay forwards it) while the settings are handled
    block.onDevice = [&] {
        dnsThen = dns.active;
        send(R"({"id":1,"result":{}})");
        auto* const link = supervisor->findChild<FramedSocket*>();
        pollfd readable{static_cast<int>(link->socket()->socketDescriptor()), POLLIN, 0};
        arrived = ::poll(&readable, 1, 10000) == 1;
        QMetaObject::invokeMethod(
                &probe, [&] { afterSettings = supervisor->status(); }, Qt::QueuedConnection);
    };
    const std::string settings = std::string(kSettings).insert(std::string(kSettings).size() - 1,
            R"(,"dns":{"servers":["10.8.0.1"],"matchDomains":[""]})");
    send(R"({"id":5,"op":"setNetworkSettings","settings":)" + settings + "}");
    expectFrames(written(1), {R"({"id":5,"result":{}})"});
    ASSERT_TRUE(waitUntil([&] { return afterSettings.has_value(); }, 10000));
    ASSERT_TRUE(arrived);
    EXPECT_TRUE(dnsThen);
    EXPECT_STREQ(vpnStatusName(*afterSettings), "connected")
            << "the start's answer waited behind another event";
    EXPECT_EQ(supervisor->status(), VPNStatus::Connected);
}

// After the start (id 1), a message (id 2, "hi") and a sleep (id 3): what the provider's frames do. A fourth
// request, a message (id 4) answered after the case's frames, shows that netd has read them all.
struct ReadCase
{
    const char* name;
    std::vector<std::string> frames; // "$S" stands for valid network settings
    const char* status;
    std::string reply = "pending";
    bool slept = false;
    std::vector<std::string> written = {}; // after the requests above
    std::vector<std::string> network = {};
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

class SupervisorReadsFrames : public SupervisorFrames, public testing::WithParamInterface<ReadCase>
{
};

TEST_P(SupervisorReadsFrames, StatusRepliesAndAnswers)
{
    const ReadCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    ask("hi");
    ASSERT_TRUE(supervisor->sleep());
    std::string read;
    ask("sync", read);
    ASSERT_EQ(written(4).size(), 4u);
    for (std::string frame : c.frames) {
        if (const auto at = frame.find("$S"); at != std::string::npos)
            frame.replace(at, 2, kSettings);
        send(frame);
    }
    send(R"({"id":4})");
    ASSERT_TRUE(waitUntil([&] { return read != "pending"; }, 10000));
    expectFrames(written(c.written.size()), c.written);
    EXPECT_STREQ(vpnStatusName(supervisor->status()), c.status);
    EXPECT_EQ(reply, c.reply);
    EXPECT_EQ(slept, c.slept);
    EXPECT_EQ(network, c.network);
}

const std::string kStarted = R"({"id":1,"result":{}})";
const std::string kStop = R"({"op":"stop","reason":2})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Frames, SupervisorReadsFrames, testing::Values(
    ReadCase{"Started",                  {kStarted},                                         "connected"},
    ReadCase{"StartedWithoutResult",     {R"({"id":1})"},                                    "connected"},
    ReadCase{"StartedAnyResult",         {R"({"id":1,"result":[1]})"},                       "connected"},
    ReadCase{"StartFailed",              {R"({"id":1,"error":{"code":"provider_failed","message":"no"}})"}, "disconnecting",
                                         "pending", false, {kStop}},
    ReadCase{"StartFailedEmptyError",    {R"({"id":1,"error":{}})"},                          "disconnecting", "pending", false, {kStop}},
    ReadCase{"StartFailedOddCode",       {R"({"id":1,"error":{"code":5,"message":"no"}})"},   "disconnecting", "pending", false, {kStop}},
    ReadCase{"StartFailedErrorWins",     {R"({"id":1,"result":{},"error":{"message":"no"}})"}, "disconnecting", "pending", false, {kStop}},
    // Any error but null fails the start.
    ReadCase{"StartFailedErrorNotObject", {R"({"id":1,"error":"no"})"},                       "disconnecting", "pending", false, {kStop}},
    ReadCase{"StartFailedMessageNotText", {R"({"id":1,"error":{"message":["no"]}})"},         "disconnecting", "pending", false, {kStop}},
    ReadCase{"StartErrorNull",           {R"({"id":1,"error":null})"},                       "connected"},
    ReadCase{"StartIdText",              {R"({"id":"1","result":{}})"},                       "connecting"},
    ReadCase{"StartIdFraction",          {R"({"id":1.0,"result":{}})"},                       "connecting"},
    ReadCase{"OtherId",                  {R"({"id":99,"result":{}})"},                        "connecting"},
    ReadCase{"NotAnObject",              {R"([{"id":1}])", "1", R"("op")"},                  "connecting"},
    ReadCase{"OpNullIsNoAnswer",         {R"({"op":null,"id":1,"result":{}})"},               "connecting"},
    ReadCase{"OpNotText",                {R"({"op":5,"id":1,"result":{}})"},                  "connecting"},
    ReadCase{"UnknownOp",                {R"({"op":"restart","id":1})"},                      "connecting"},
    ReadCase{"Reasserting",              {kStarted, R"({"op":"reasserting","value":true})"},  "reasserting"},
    ReadCase{"ReassertingEnds",          {kStarted, R"({"op":"reasserting","value":true})",
                                          R"({"op":"reasserting","value":false})"},           "connected"},
    ReadCase{"ReassertingBeforeStarted", {R"({"op":"reasserting","value":true})", kStarted},  "reasserting"},
    ReadCase{"ReassertingValueText",     {kStarted, R"({"op":"reasserting","value":"true"})"}, "connected"},
    ReadCase{"ReassertingValueNumber",   {kStarted, R"({"op":"reasserting","value":1})"},    "connected"},
    ReadCase{"ReassertingWithoutValue",  {kStarted, R"({"op":"reasserting"})"},              "connected"},
    ReadCase{"Cancel",                   {kStarted, R"({"op":"cancel","error":null})"},       "disconnecting", "pending", false, {kStop}},
    ReadCase{"CancelWithError",          {R"({"op":"cancel","error":{"domain":"d","code":1,"message":"m"}})"},
                                         "disconnecting", "pending", false, {kStop}},
    ReadCase{"CancelAnyError",           {R"({"op":"cancel","error":7})"},                    "disconnecting", "pending", false, {kStop}},
    ReadCase{"CancelBare",               {R"({"op":"cancel"})"},                              "disconnecting", "pending", false, {kStop}},
    ReadCase{"MessageAnswered",          {R"({"id":2,"result":{"data":"aG8="}})"},            "connecting", "ho"},
    ReadCase{"MessageEmptyAnswer",       {R"({"id":2,"result":{"data":""}})"},                "connecting", ""},
    ReadCase{"MessageNoAnswer",          {R"({"id":2,"result":{"data":null}})"},              "connecting", "none"},
    ReadCase{"MessageNoData",            {R"({"id":2,"result":{}})"},                         "connecting", "none"},
    ReadCase{"MessageNoResult",          {R"({"id":2})"},                                     "connecting", "none"},
    ReadCase{"MessageResultNotObject",   {R"({"id":2,"result":"aG8="})"},                     "connecting", "none"},
    ReadCase{"MessageDataNotText",       {R"({"id":2,"result":{"data":5}})"},                 "connecting", "none"},
    ReadCase{"MessageError",             {R"({"id":2,"error":{"code":"internal","message":"m"}})"}, "connecting", "none"},
    ReadCase{"MessageErrorIgnored",      {R"({"id":2,"error":{},"result":{"data":"aG8="}})"}, "connecting", "ho"},
    ReadCase{"MessageAnsweredOnce",      {R"({"id":2,"result":{"data":"aG8="}})", R"({"id":2,"result":{"data":"eA=="}})"},
                                         "connecting", "ho"},
    ReadCase{"MessageBadBase64",         {R"({"id":2,"result":{"data":"a!!="}})"},             "connecting", "none"},
    ReadCase{"MessageIdAbove64Bits",     {R"({"id":9223372036854775810,"result":{"data":"aG8="}})"}, "connecting"},
    ReadCase{"MessageIdText",            {R"({"id":"2","result":{"data":"aG8="}})"},          "connecting"},
    ReadCase{"SleepAnswered",            {R"({"id":3})"},                                     "connecting", "pending", true},
    ReadCase{"SleepAnsweredByError",     {R"({"id":3,"error":"x"})"},                         "connecting", "pending", true},
    ReadCase{"Settings",                 {R"({"id":5,"op":"setNetworkSettings","settings":$S})"}, "connecting", "pending", false,
                                         {R"({"id":5,"result":{}})"}, {"apply rvx0"}},
    ReadCase{"SettingsRemoved",          {R"({"id":5,"op":"setNetworkSettings","settings":$S})",
                                          R"({"id":6,"op":"setNetworkSettings","settings":null})"}, "connecting", "pending", false,
                                         {R"({"id":5,"result":{}})", R"({"id":6,"result":{}})"}, {"apply rvx0", "revert"}},
    ReadCase{"SettingsMissingRemoves",   {R"({"id":5,"op":"setNetworkSettings","settings":$S})",
                                          R"({"id":-6,"op":"setNetworkSettings"})"},           "connecting", "pending", false,
                                         {R"({"id":5,"result":{}})", R"({"id":-6,"result":{}})"}, {"apply rvx0", "revert"}},
    ReadCase{"SettingsRefused",          {R"({"id":5,"op":"setNetworkSettings","settings":{"interfaceName":"rvx0"}})"},
                                         "connecting", "pending", false, {R"({"id":5,"error":{"code":"internal","message":"*)"}},
    ReadCase{"SettingsNotObject",        {R"({"id":5,"op":"setNetworkSettings","settings":[]})"},
                                         "connecting", "pending", false, {R"({"id":5,"error":{"code":"internal","message":"*)"}},
    ReadCase{"SettingsIdText",           {R"({"id":"5","op":"setNetworkSettings","settings":$S})"}, "connecting"},
    ReadCase{"SettingsWithoutId",        {R"({"op":"setNetworkSettings","settings":$S})"},   "connecting"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test

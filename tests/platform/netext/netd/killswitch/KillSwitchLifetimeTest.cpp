// When a tunnel holds and lifts the block, and what its status says meanwhile: TunnelSupervisor with the
// fixture provider and a fake block, network settings and DNS.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/netd/NetdServer.h"
#include "platform/netext/netd/TunnelSupervisor.h"
#include "testbed/BinDir.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/FakeDnsBackend.h"
#include "tests/support/FakeKillSwitch.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace ravix::test {
namespace {

// Accepts every setting and keeps nothing: the block is what these tests watch.
class NullConfigurator final : public NetworkConfigurator
{
public:
    void apply(const TunnelNetworkSettings&) override {}
    void revert() override {}
    Json journal() const override { return Json::object(); }
};

// The settings the scripted provider hands over: one address and the default route only, which is
// why a test that wants further own networks adds its routes to a copy.
Json tunnelSettings()
{
    return Json::parse(R"({
        "interfaceName": "rvxfake0",
        "tunnelRemoteAddress": "203.0.113.5",
        "ipv4": {"addresses": ["10.8.0.6"], "subnetMasks": ["255.255.255.0"],
                 "includedRoutes": [{"destinationAddress": "0.0.0.0", "destinationSubnetMask": "0.0.0.0"}]}
    })");
}

class KillSwitchLifetimeTest : public testing::Test
{
protected:
    // Only environment is prepared here. The supervisor is made from it in make(), so a test that
    // needs another delay, clock or provider path sets it before that call.
    void SetUp() override
    {
        // The path stays the same for the whole test while writeScript() changes what is behind
        // it, so a test can give the restarted provider another behaviour than the first one had.
        qputenv("RAVIX_FIXTURE_SCRIPT", dir.filePath("script.json").toLocal8Bit());
        writeScript(Json{{"networkSettings", tunnelSettings()}});
        environment.providerPath = ravix::test::binPath("netext_fixture_provider");
        environment.stopGrace = 1000ms;
        environment.firstRestartDelay = 200ms;
        environment.makeConfigurator = [] { return std::make_unique<NullConfigurator>(); };
        environment.makeDns = [this] { return std::make_unique<ravix::test::FakeDnsBackend>(dns); };
        // Each kill switch made here writes into the one record, so the timeline goes on across
        // restarts and across supervisors until a test clears it.
        environment.makeKillSwitch = [this] { return std::make_unique<FakeKillSwitch>(block); };
    }

    // The supervisor goes first, while the script variable, the directory and the records it uses
    // are still there.
    void TearDown() override
    {
        supervisor.reset();
        qunsetenv("RAVIX_FIXTURE_SCRIPT");
    }

    // Replaces the whole script, so a key of the previous one, such as exitAfterMs, is gone unless
    // given again. A failed ASSERT in here leaves only this helper; the calling test runs on.
    void writeScript(Json script)
    {
        script["logPath"] = dir.filePath("provider.log").toStdString();
        QFile file(dir.filePath("script.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(script.dump()));
    }

    // A supervisor of the profile "SUB-1" that writes its statuses into the block's timeline.
    TunnelSupervisor& make(bool onDemand, bool includeAllNetworks = true, bool excludeLocalNetworks = true)
    {
        profile.id = "SUB-1";
        profile.isEnabled = true;
        TunnelProviderProtocol protocol = ravix::test::testProtocol();
        protocol.includeAllNetworks = includeAllNetworks;
        protocol.excludeLocalNetworks = excludeLocalNetworks;
        profile.protocolConfiguration = protocol;
        if (onDemand) {
            profile.onDemandRules = {OnDemandRule{}};
            profile.isOnDemandEnabled = true;
        }
        supervisor = std::make_unique<TunnelSupervisor>(1000, profile, environment);
        // Connected before any start, so the first status is recorded too. Statuses and block
        // calls share one list, and that is what lets the tests compare their order. The
        // supervisor is also the context object, so the connection ends with it.
        QObject::connect(supervisor.get(), &TunnelSupervisor::statusChanged, supervisor.get(), [this] {
            block.timeline.push_back(std::string("status ") + vpnStatusName(supervisor->status()));
        });
        return *supervisor;
    }

    // Looks at the current status, not at the ones passed through: a status that already holds
    // satisfies it, and a short one between two looks can be missed. Tests that care about the way
    // there compare the timeline.
    bool waitFor(VPNStatus status)
    {
        return waitUntil([&] { return supervisor->status() == status; }, 10000);
    }

    // A log that cannot be opened counts as not started, which covers a provider that never ran
    // and so never wrote one.
    bool providerStarted() const
    {
        QFile log(dir.filePath("provider.log"));
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("start ");
    }

    // The timeline from entry `from` on.
    std::vector<std::string> since(std::size_t from) const
    {
        // The start is clamped to the size, so asking past the end gives an empty list instead of
        // an invalid iterator: with 2 entries, since(4) begins at 2, which is the end.
        return {block.timeline.begin() + static_cast<std::ptrdiff_t>(std::min(from, block.timeline.size())),
                block.timeline.end()};
    }

    // Members are destroyed in reverse order, so the supervisor, declared last, goes before the
    // clock and the records it holds on to. Keep it last.
    QTemporaryDir dir;
    VirtualClock clock; // outlives the supervisor; used where a test sets environment.clock
    FakeKillSwitch::Record block;
    ravix::test::FakeDnsBackend::Record dns;
    SupervisorEnvironment environment;
    TunnelProfile profile;
    std::unique_ptr<TunnelSupervisor> supervisor;
};

TEST_F(KillSwitchLifetimeTest, TheBlockIsInPlaceBeforeTheProviderRunsAndGoesAfterTheStatusSaysDisconnected)
{
    std::vector<bool> runningAtEnable;
    // Samples whether the provider runs at each block call. Only the first sample is checked,
    // because the second call comes with the settings, which a running provider has to deliver.
    block.beforeEnable = [&] { runningAtEnable.push_back(supervisor->isRunning()); };
    make(false).start();
    ASSERT_TRUE(waitFor(VPNStatus::Connected));
    // The dash means a block without a tunnel device. The device is known only from the provider's
    // settings, so the block is set a second time with rvxfake0 before the status says connected.
    // These four entries are why the stop is read from entry 4 on.
    EXPECT_EQ(block.timeline,
            (std::vector<std::string>{"block - local=1", "status connecting", "block rvxfake0 local=1",
                    "status connected"}));
    ASSERT_FALSE(runningAtEnable.empty());
    EXPECT_FALSE(runningAtEnable.front()) << "the provider was spawned before the block";

    supervisor->stop(StopReason::UserInitiated);
    ASSERT_TRUE(waitFor(VPNStatus::Disconnected));
    EXPECT_EQ(since(4), (std::vector<std::string>{"status disconnecting", "status disconnected", "lift"}));

    // The next start blocks again, without the device of the tunnel that ended.
    const std::size_t mark = block.timeline.size();
    supervisor->start();
    ASSERT_TRUE(waitFor(VPNStatus::Connected));
    EXPECT_EQ(since(mark),
            (std::vector<std::string>{"block - local=1", "status connecting", "block rvxfake0 local=1",
                    "status connected"}));
}

// A provider that does not finish its stop is killed once the stop grace has passed on netd's clock:
// an hour of virtual time passes at once, and not a millisecond early.
TEST_F(KillSwitchLifetimeTest, AProviderThatDoesNotStopIsKilledAfterTheGraceOnTheInjectedClock)
{
    // Ten minutes of real delay is far beyond the ten seconds waitFor() allows, so this test can
    // pass only if the provider is killed.
    writeScript(Json{{"networkSettings", tunnelSettings()}, {"stopDelayMs", 600000}});
    environment.clock = &clock;
    environment.stopGrace = 1h;
    make(false).start();
    ASSERT_TRUE(waitFor(VPNStatus::Connected));

    supervisor->stop(StopReason::UserInitiated);
    // Stops one millisecond short, at 3,599,999 ms of the 3,600,000 ms grace. The pump after it
    // lets real events run, so a kill that came too early would show in the checks.
    clock.advance(1h - 1ms);
    pump(300);
    EXPECT_TRUE(supervisor->isRunning()) << "killed before the grace had passed";
    EXPECT_EQ(supervisor->status(), VPNStatus::Disconnecting);

    // Brings the virtual time to exactly one hour. The wait that follows is in real time, because
    // the end of the killed process still has to be noticed.
    clock.advance(1ms);
    ASSERT_TRUE(waitFor(VPNStatus::Disconnected));
    EXPECT_FALSE(supervisor->isRunning());
    EXPECT_EQ(since(4), (std::vector<std::string>{"status disconnecting", "status disconnected", "lift"}));
}

TEST_F(KillSwitchLifetimeTest, AProviderThatExitsWhileOnDemandIsOnLeavesTheBlockAndTheStatusConnecting)
{
    writeScript(Json{{"networkSettings", tunnelSettings()}, {"exitAfterMs", 300}});
    make(true).start();
    ASSERT_TRUE(waitFor(VPNStatus::Connected));
    // Written after the first provider has connected and before the restart, so only the second
    // provider gets a script without exitAfterMs. Written earlier, it would take away the exit
    // this test needs.
    writeScript(Json{{"networkSettings", tunnelSettings()}}); // the restart stays up

    // Connected alone could still be the first run's status. Five entries after the first four
    // show that the exit and the restart have both happened.
    ASSERT_TRUE(waitUntil(
            [&] { return since(4).size() >= 5 && supervisor->status() == VPNStatus::Connected; }, 10000))
            << testing::PrintToString(block.timeline);
    // The first two entries belong to the exit: the block is set again without its device, then
    // the status goes back to connecting. The other three are the restart, which blocks before it
    // spawns and adds the device once the settings arrive.
    EXPECT_EQ(since(4),
            (std::vector<std::string>{"block - local=1", "status connecting", "block - local=1",
                    "block rvxfake0 local=1", "status connected"}))
            << "the device left the block with its provider, nothing was lifted, and the status never said "
               "disconnected";

    supervisor->stop(StopReason::UserInitiated);
    ASSERT_TRUE(waitFor(VPNStatus::Disconnected));
    EXPECT_EQ(since(9), (std::vector<std::string>{"status disconnecting", "status disconnected", "lift"}));
    pump(500);
    EXPECT_FALSE(supervisor->hasPendingRestart()) << "a member's stop is no exit on-demand restarts";
}

// What the tunnel makes its own never passes as a local network: the profile's server from the start,
// then the settings' server, address network and routes (not the default one), those the default route
// covers too; through an on-demand gap they stay, and a new tunnel starts without them.
// So do its servers: the profile's, named by its address, and the one the engine connected to.
TEST_F(KillSwitchLifetimeTest, TheTunnelsOwnNetworksFollowItsSettingsAndStayThroughTheGap)
{
    Json settings = tunnelSettings();
    settings["ipv4"]["includedRoutes"].push_back(
            Json{{"destinationAddress", "192.168.7.77"}, {"destinationSubnetMask", "255.255.255.0"}});
    settings["ipv4"]["coveredRoutes"] = Json::array(
            {Json{{"destinationAddress", "172.16.0.0"}, {"destinationSubnetMask", "255.240.0.0"}}});
    writeScript(Json{{"networkSettings", settings}, {"exitAfterMs", 300}});
    make(true).start();
    ASSERT_TRUE(waitFor(VPNStatus::Connected));
    // The second tunnel has another server and none of the extra routes, so anything kept from the
    // first one's settings would show up in the last record.
    Json moved = tunnelSettings();
    moved["tunnelRemoteAddress"] = "198.51.100.9";
    writeScript(Json{{"networkSettings", moved}});
    // The record gets one list of networks per block call, and five calls make up both runs. The
    // status alone would already hold after the first connect.
    ASSERT_TRUE(waitUntil(
            [&] { return block.tunnelNetworks.size() >= 5 && supervisor->status() == VPNStatus::Connected; },
            10000));

    using Networks = std::vector<std::string>;
    const Networks server{"203.0.113.5/32"};
    const Networks first{"10.8.0.0/24", "192.168.7.0/24", "172.16.0.0/12", "203.0.113.5/32",
            "203.0.113.5/32"};
    const Networks second{"10.8.0.0/24", "198.51.100.9/32", "203.0.113.5/32"};
    EXPECT_EQ(block.tunnelNetworks, (std::vector<Networks>{server, first, first, first, second}))
            << "spawn, settings, gap, restart, its settings";
    const Networks profileServer{"203.0.113.5"};
    const Networks connected{"203.0.113.5", "203.0.113.5"};
    // The server from the settings comes before the profile's own, which stays listed although the
    // tunnel has moved to another address.
    const Networks movedServers{"198.51.100.9", "203.0.113.5"};
    EXPECT_EQ(block.servers,
            (std::vector<Networks>{profileServer, connected, connected, connected, movedServers}));

    supervisor->stop(StopReason::UserInitiated);
    ASSERT_TRUE(waitFor(VPNStatus::Disconnected));
    // Emptied after the stop, so that the front entries below are those of the next start's first
    // block, set before its provider has sent any settings.
    block.tunnelNetworks.clear();
    block.servers.clear();
    supervisor->start();
    ASSERT_TRUE(waitFor(VPNStatus::Connected));
    ASSERT_FALSE(block.tunnelNetworks.empty());
    EXPECT_EQ(block.tunnelNetworks.front(), server) << "the last tunnel's networks stayed after its stop";
    EXPECT_EQ(block.servers.front(), profileServer) << "the last tunnel's server stayed after its stop";
}

TEST_F(KillSwitchLifetimeTest, WithoutOnDemandAFailedStartLiftsTheBlockOnlyAfterDisconnected)
{
    writeScript(Json{{"startError", "no server"}});
    make(false).start();
    ASSERT_TRUE(waitFor(VPNStatus::Disconnected));
    // The provider does run here and reports the error itself, so the status passes through
    // disconnecting although nobody asked for a stop.
    EXPECT_EQ(block.timeline,
            (std::vector<std::string>{"block - local=1", "status connecting", "status disconnecting",
                    "status disconnected", "lift"}));
}

TEST_F(KillSwitchLifetimeTest, AProfileThatKeepsOtherNetworksOutsideNeverBlocks)
{
    make(false, false).start();
    ASSERT_TRUE(waitFor(VPNStatus::Connected));
    supervisor->stop(StopReason::UserInitiated);
    ASSERT_TRUE(waitFor(VPNStatus::Disconnected));
    // There is no lift at the end either: the kill switch is left alone for the whole life of such
    // a tunnel.
    EXPECT_EQ(block.timeline,
            (std::vector<std::string>{"status connecting", "status connected", "status disconnecting",
                    "status disconnected"}));
}

TEST_F(KillSwitchLifetimeTest, ABlockThatCannotBePutInPlaceStopsTheStartBeforeTheProvider)
{
    block.failNextEnable = true;
    // The failure reaches the caller as an exception from start() itself, not as a later status,
    // and its text names the kill switch.
    try {
        make(false).start();
        ADD_FAILURE() << "started without its block";
    } catch (const WireError& error) {
        EXPECT_EQ(error.code(), WireErrorCode::ProviderFailed);
        EXPECT_NE(std::string(error.what()).find("kill switch"), std::string::npos) << error.what();
    }
    // Gives a provider spawned in spite of the error time to write its log before the checks look
    // for it.
    pump(300);
    EXPECT_FALSE(supervisor->isRunning());
    EXPECT_FALSE(providerStarted());
    EXPECT_EQ(supervisor->status(), VPNStatus::Disconnected);
    EXPECT_FALSE(supervisor->hasPendingRestart());

    // On demand tries again later, and then blocks first as always.
    profile.isOnDemandEnabled = true;
    profile.onDemandRules = {OnDemandRule{}};
    supervisor->updateProfile(profile);
    // Set again because the first failed start used it up. This start uses it up as well, so the
    // retry after the 200 ms delay finds a block that works.
    block.failNextEnable = true;
    EXPECT_THROW(supervisor->start(), WireError);
    EXPECT_TRUE(supervisor->hasPendingRestart());
    ASSERT_TRUE(waitFor(VPNStatus::Connected));
    // The whole timeline of the test, both failed starts included: a block that could not be set
    // leaves no entry, no status and no lift, so only the successful retry is seen.
    EXPECT_EQ(block.timeline,
            (std::vector<std::string>{"block - local=1", "status connecting", "block rvxfake0 local=1",
                    "status connected"}));
}

TEST_F(KillSwitchLifetimeTest, AProviderThatCannotRunIsRefusedAtOnceAndOneWhoseExecFailsEndsLikeAnExit)
{
    // Not executable: refused while the caller waits, before anything runs.
    environment.providerPath = dir.filePath("missing-provider");
    try {
        make(false).start();
        ADD_FAILURE() << "started a provider that does not exist";
    } catch (const WireError& error) {
        EXPECT_EQ(error.code(), WireErrorCode::ProviderFailed);
        EXPECT_NE(std::string(error.what()).find("cannot start the provider"), std::string::npos)
                << error.what();
    }
    EXPECT_FALSE(supervisor->isRunning());
    // The block is set before the provider is checked, so a refused start has to lift it again. No
    // status lies between the two, because the start never got as far as connecting.
    EXPECT_EQ(block.timeline, (std::vector<std::string>{"block - local=1", "lift"}));

    // Executable, but no program exec can run: known only once the child tried, and then it ends the
    // tunnel as an exit of the provider would.
    QFile garbage(dir.filePath("garbage-provider"));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write(QByteArray("\x7f\x01not a program\n"));
    garbage.close();
    // The execute permission gets the file past the check that refused the missing provider, so
    // the failure comes from exec in the child instead.
    garbage.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    environment.providerPath = garbage.fileName();
    block.timeline.clear();
    bool finished = false;
    // The provider path has changed in environment, so a new supervisor is made to take it up.
    make(false);
    QObject::connect(supervisor.get(), &TunnelSupervisor::finished, supervisor.get(),
            [&] { finished = true; });
    supervisor->start();
    ASSERT_TRUE(waitUntil([&] { return finished; }, 10000));
    EXPECT_FALSE(supervisor->isRunning());
    EXPECT_FALSE(supervisor->hasPendingRestart());
    // Unlike a provider that reports a start error, this one never goes through disconnecting: the
    // process is already gone when the failure is known.
    EXPECT_EQ(block.timeline,
            (std::vector<std::string>{"block - local=1", "status connecting", "status disconnected",
                    "lift"}));
}

// A gap an on-demand restart would close, and what ends it: the block is lifted after the status says
// disconnected.
struct GapEndCase
{
    // Also becomes the last part of the test's name, so it must be unique and hold only letters
    // and digits.
    const char* name;
    // Gets its own copy of the profile, so a case can change it and pass it to updateProfile()
    // without touching the fixture's.
    std::function<void(TunnelSupervisor&, TunnelProfile)> end;
    bool restartStays = false; // on demand still starts the tunnel again, now without a block
};

// GoogleTest finds this by its name and the namespace of the type. Without it a failing case would
// be printed as raw bytes.
void PrintTo(const GapEndCase& c, std::ostream* os)
{
    *os << c.name;
}

class KillSwitchGapTest : public KillSwitchLifetimeTest, public testing::WithParamInterface<GapEndCase>
{
};

TEST_P(KillSwitchGapTest, EndsTheGapAndLiftsTheBlock)
{
    environment.firstRestartDelay = 10s; // the gap lasts
    writeScript(Json{{"startError", "no server"}});
    make(true, true, false).start();
    // The gap is reached only when both hold: the provider has ended and a restart is scheduled.
    // Ten seconds of restart delay leave room for the checks before it fires.
    ASSERT_TRUE(
            waitUntil([&] { return !supervisor->isRunning() && supervisor->hasPendingRestart(); }, 10000));
    // The last connecting is the gap itself. The block is not set again for it, unlike after a
    // provider that had connected, since no device was ever added that would have to leave.
    EXPECT_EQ(block.timeline,
            (std::vector<std::string>{"block - local=0", "status connecting", "status disconnecting",
                    "status connecting"}));

    // Nothing waits between this call and the checks, so the status and the lift must both happen
    // before the call returns.
    GetParam().end(*supervisor, profile);
    EXPECT_EQ(since(4), (std::vector<std::string>{"status disconnected", "lift"}));
    EXPECT_EQ(supervisor->hasPendingRestart(), GetParam().restartStays);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Ends, KillSwitchGapTest, testing::Values(
    GapEndCase{"MemberStops",         [](TunnelSupervisor& s, const TunnelProfile&) { s.stop(StopReason::UserInitiated); }},
    GapEndCase{"OnDemandSwitchedOff", [](TunnelSupervisor& s, TunnelProfile p) { p.isOnDemandEnabled = false; s.updateProfile(p); }},
    GapEndCase{"ProfileDisabled",     [](TunnelSupervisor& s, TunnelProfile p) { p.isEnabled = false; s.updateProfile(p); }},
    GapEndCase{"AllNetworksNoLonger", [](TunnelSupervisor& s, TunnelProfile p) {
        // Only the reason for the block goes away; the profile stays enabled and on demand. So the
        // status says disconnected and the block is lifted, yet the scheduled restart remains.
        p.protocolConfiguration->includeAllNetworks = false;
        s.updateProfile(p);
    }, true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// netd's server in this process: each hold of the block is named by the order it was made in.
class KillSwitchServerTest : public KillSwitchLifetimeTest
{
protected:
    // The server gets a copy of environment, so a test changes delays before calling this. The
    // kill switch factory is replaced in the copy only, to give each hold its own name in the
    // shared timeline.
    void startServer()
    {
        NetdOptions options;
        options.socketPath = dir.filePath("netd.sock");
        options.stateDirectory = dir.filePath("state");
        options.viciSocketPath = dir.filePath("no-charon.vici");
        options.environment = environment;
        options.environment.makeKillSwitch = [this] {
            return std::make_unique<FakeKillSwitch>(block, "hold " + std::to_string(++holds));
        };
        server = std::make_unique<NetdServer>(options);
        // The server listens before the client is made, so the socket is there when the client
        // wants it.
        server->listen();
        client = std::make_unique<NetdClient>(options.socketPath);
    }

    // The client goes before the server it talks to, and both before the base class removes the
    // script variable their providers depend on.
    void TearDown() override
    {
        client.reset();
        server.reset();
        KillSwitchLifetimeTest::TearDown();
    }

    int holds = 0;
    std::unique_ptr<NetdServer> server;
    std::unique_ptr<NetdClient> client;
};

TEST_F(KillSwitchServerTest, AStartReplacesTheMembersWaitingTunnelOnlyOnceItsOwnBlockHolds)
{
    environment.firstRestartDelay = 10s;
    startServer();
    writeScript(Json{{"startError", "no server"}});
    TunnelProviderProtocol protocol = ravix::test::testProtocol();
    protocol.includeAllNetworks = true;
    auto waiting = std::make_shared<TunnelProviderManager>(*client);
    waiting->setLocalizedDescription("SUB-1");
    waiting->setEnabled(true);
    waiting->setProtocolConfiguration(protocol);
    waiting->setOnDemandRules({OnDemandRule{}});
    waiting->setOnDemandEnabled(true);
    std::vector<VPNStatus> seen;
    QObject::connect(&waiting->connection(), &TunnelProviderSession::statusChanged, &waiting->connection(),
            [&] { seen.push_back(waiting->connection().status()); });
    blockingWait(waiting->saveToPreferences()); // on demand: starts at once, fails, and waits for its restart
    // Connecting appears both first and last, so the current status could not tell the gap from
    // the first attempt. The whole sequence is compared instead.
    const std::vector<VPNStatus> gap{VPNStatus::Connecting, VPNStatus::Disconnecting, VPNStatus::Connecting};
    ASSERT_TRUE(waitUntil([&] { return seen == gap; }, 10000)) << testing::PrintToString(block.timeline);

    // The first tunnel is still inside its ten second delay, so this script serves the second
    // tunnel's provider, which connects.
    writeScript(Json{{"networkSettings", tunnelSettings()}});
    TunnelProviderManager other(*client);
    other.setLocalizedDescription("SUB-2");
    other.setEnabled(true);
    other.setProtocolConfiguration(protocol);
    blockingWait(other.saveToPreferences());
    blockingWait(other.connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return other.connection().status() == VPNStatus::Connected; }, 10000));
    // Hold 2 is in place before hold 1 is lifted, so the change of tunnels leaves no moment
    // without a block. No statuses appear in this timeline because only make() records them.
    EXPECT_EQ(block.timeline,
            (std::vector<std::string>{"hold 1: block - local=0", "hold 2: block - local=0", "hold 1: lift",
                    "hold 2: block rvxfake0 local=0"}));
    // The replaced tunnel's status travels to its client over the socket and may arrive after the
    // other one has connected, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return waiting->connection().status() == VPNStatus::Disconnected; }));
}

// What a stop of the daemon keeps: the block of an on-demand tunnel that includes all networks, only.
TEST_F(KillSwitchServerTest, OnlyAWantedOnDemandTunnelKeepsTheBlockAcrossTheDaemonsRestart)
{
    startServer();
    TunnelProviderProtocol protocol = ravix::test::testProtocol();
    protocol.includeAllNetworks = true;
    TunnelProviderManager manager(*client);
    manager.setLocalizedDescription("SUB-1");
    manager.setEnabled(true);
    manager.setProtocolConfiguration(protocol);
    blockingWait(manager.saveToPreferences());
    blockingWait(manager.connection().startVPNTunnel());
    ASSERT_TRUE(waitUntil([&] { return manager.connection().status() == VPNStatus::Connected; }, 10000));
    EXPECT_FALSE(server->wantsBlockAcrossRestart()) << "the member's own start without on demand";

    // On demand is switched on while the tunnel is connected; saving the profile is enough to
    // change the answer, without a new start.
    manager.setOnDemandRules({OnDemandRule{}});
    manager.setOnDemandEnabled(true);
    blockingWait(manager.saveToPreferences());
    EXPECT_TRUE(server->wantsBlockAcrossRestart());

    // On demand stays on, so the change of the answer comes from this setting alone. The manager
    // has to be given the changed protocol again before it is saved.
    protocol.includeAllNetworks = false;
    manager.setProtocolConfiguration(protocol);
    blockingWait(manager.saveToPreferences());
    EXPECT_FALSE(server->wantsBlockAcrossRestart()) << "no block to keep";
}

} // namespace
} // namespace ravix::test

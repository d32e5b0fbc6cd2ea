// One tunnel at a time across members and kinds: while one member's tunnel (OpenVPN or IKEv2) runs,
// another member's start of either kind is refused, and it is taken once that tunnel has ended. netd
// talks to a fake charon in this process; the other member is a setuid'd child. Needs root; skips
// otherwise.

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "platform/netext/wire/IKEv2Profile.h"
#include "platform/netext/wire/ProfileRequests.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "tests/support/IKEv2ServiceFixtures.h"
#include "testbed/netd/MemberProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/netd/NetdWithFakeCharon.h"
#include "testbed/netd/NetdProcess.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr gid_t kGroup = 64979;  // the service's group; not in the group database
constexpr uid_t kMember = 64978; // no user entry
const MemberIdentity kMemberIdentity{kMember, kGroup, {}};

enum class Kind { OpenVPN, IKEv2 };

Json request(std::int64_t id, const std::string& op, Json arguments = Json::object())
{
    arguments["id"] = id;
    arguments["op"] = op;
    return arguments;
}

struct OneTunnelCase
{
    const char* name;
    Kind running; // root's tunnel
    Kind started; // the member's
};

// Root's netd with a fake charon; the member's requests come from a setuid'd child.
class NetdOneTunnelFixture : public testing::Test
{
protected:
    explicit NetdOneTunnelFixture(NetdProcess::Options netdOptions = options())
        : netd(std::move(netdOptions))
    {
    }

    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to act as other users";
        ASSERT_TRUE(startNetdWithAcceptingCharon(netd, vici));
        client = std::make_unique<NetdClient>(netd.socketPath());
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "netd printed:\n" << netd.output().toStdString() << std::endl;
    }

    static NetdProcess::Options options()
    {
        NetdProcess::Options result;
        result.group = QString::number(kGroup);
        return result;
    }

    // The member's requests, answered while this process's event loop serves the fake charon.
    std::vector<Json> asMember(const std::vector<Json>& requests)
    {
        auto answers = std::async(std::launch::async, [socket = netd.socketPath(), requests] {
            return requestsAs(kMemberIdentity, socket, requests);
        });
        EXPECT_TRUE(waitUntil(
                [&] { return answers.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                30000));
        return answers.get();
    }

    // Saves an OpenVPN profile as the member; the arguments that start it, or nothing when the save failed.
    std::optional<Json> savedMemberProfile()
    {
        TunnelProfile profile;
        profile.localizedDescription = "member's";
        profile.isEnabled = true;
        profile.protocolConfiguration = testProtocol();
        const auto saved = asMember({request(1, "save", Json{{"profile", profile.toJson()}})});
        if (saved.size() != 1 || !saved[0].contains("result"))
            return std::nullopt;
        return profileArguments(saved[0].at("result").at("profile").at("id"));
    }

    ravix::test::FakeViciServer vici;
    NetdProcess netd;
    std::unique_ptr<NetdClient> client;
};

class NetdOneTunnelTest : public NetdOneTunnelFixture, public testing::WithParamInterface<OneTunnelCase>
{
};

// The same with a longer first restart delay, so that the member's start comes inside the gap.
class NetdOneTunnelRestartTest : public NetdOneTunnelFixture
{
protected:
    NetdOneTunnelRestartTest()
        : NetdOneTunnelFixture(restartOptions())
    {
    }

    static NetdProcess::Options restartOptions()
    {
        NetdProcess::Options result = options();
        result.restartDelayMs = 3000;
        return result;
    }
};

} // namespace

TEST_P(NetdOneTunnelTest, AnotherMembersStartWaitsUntilTheRunningTunnelEnds)
{
    const OneTunnelCase& c = GetParam();
    std::shared_ptr<TunnelProviderManager> openvpn;
    VPNStatus ikev2Status = VPNStatus::Invalid;
    QObject::connect(client.get(), &NetdClient::statusEvent, client.get(),
            [&](const QString& profileId, VPNStatus now) {
                if (profileId == QLatin1String(kIKEv2ProfileId))
                    ikev2Status = now;
            });
    if (c.running == Kind::OpenVPN) {
        openvpn = savedTestProfile(*client);
        blockingWait(openvpn->connection().startVPNTunnel());
        ASSERT_TRUE(waitUntil([&] { return openvpn->connection().status() == VPNStatus::Connected; }, 10000));
    } else {
        blockingWait(client->request("ikev2.save", Json{{"profile", makeProfile().toJson()}}));
        blockingWait(client->request("ikev2.start", Json{{"password", "pw"}}));
        ASSERT_EQ(ikev2Status, VPNStatus::Connecting);
    }

    // The member's profile of its kind, and the request that starts it.
    Json start;
    if (c.started == Kind::OpenVPN) {
        const auto arguments = savedMemberProfile();
        ASSERT_TRUE(arguments);
        start = request(2, "start", *arguments);
    } else {
        const auto saved = asMember({request(1, "ikev2.save", Json{{"profile", makeProfile().toJson()}})});
        ASSERT_EQ(saved.size(), 1u);
        ASSERT_TRUE(saved[0].contains("result")) << saved[0].dump();
        start = request(2, "ikev2.start", Json{{"password", "pw"}});
    }

    const auto refused = asMember({start});
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_TRUE(refused[0].contains("error")) << "started beside root's tunnel: " << refused[0].dump();
    EXPECT_EQ(refused[0]["error"].value("code", ""), "provider_failed");
    EXPECT_EQ(refused[0]["error"].value("message", ""), "another member's tunnel is running");
    if (c.running == Kind::OpenVPN)
        EXPECT_EQ(openvpn->connection().status(), VPNStatus::Connected) << "root's tunnel was touched";
    else
        EXPECT_EQ(ikev2Status, VPNStatus::Connecting) << "root's tunnel was touched";

    if (c.running == Kind::OpenVPN) {
        openvpn->connection().stopVPNTunnel();
        ASSERT_TRUE(
                waitUntil([&] { return openvpn->connection().status() == VPNStatus::Disconnected; }, 10000));
    } else {
        blockingWait(client->request("ikev2.stop", Json::object()));
        ASSERT_EQ(ikev2Status, VPNStatus::Disconnected);
    }
    const auto taken = asMember({start});
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].contains("result")) << "refused once root's tunnel ended: " << taken[0].dump();
}

// A tunnel's own restart (on demand, after its provider ended) is a start too: while another member's
// tunnel runs it waits, and it comes once that tunnel has ended.
TEST_F(NetdOneTunnelRestartTest, ARestartWaitsWhileAnotherMembersTunnelRuns)
{
    if (!hostHasDefaultRoute())
        GTEST_SKIP() << "on-demand restarts need a network their rules match";
    netd.writeScript(Json{{"exitAfterMs", 100}});
    const auto onDemand = savedTestProfile(*client, true);
    const QString onDemandId = QString::fromStdString(onDemand->identifier());
    blockingWait(onDemand->connection().startVPNTunnel());
    const QString scheduled = "on-demand restart in ";
    ASSERT_TRUE(waitUntil([&] { return netd.output().contains(scheduled); }, 10000))
            << netd.output().toStdString();

    // In the gap before the restart, the member's tunnel starts; its provider stays.
    netd.writeScript(Json::object());
    const auto saved = savedMemberProfile();
    ASSERT_TRUE(saved);
    const Json memberProfile = *saved;
    const auto started = asMember({request(2, "start", memberProfile)});
    ASSERT_EQ(started.size(), 1u);
    ASSERT_TRUE(started[0].contains("result")) << "the gap is no running tunnel: " << started[0].dump();

    // The restart comes due while the member's tunnel runs: it waits instead of starting beside it.
    const QString waits = "on-demand restart of " + onDemandId + " waits: another member's tunnel is running";
    const auto starts = [&] { return netd.providerLog().filter(QRegularExpression("^start ")).size(); };
    ASSERT_TRUE(waitUntil([&] { return netd.output().contains(waits) || starts() > 2; }, 20000))
            << netd.output().toStdString();
    EXPECT_EQ(starts(), 2) << "restarted beside the member's tunnel: " << netd.output().toStdString();

    const auto stopped = asMember({request(3, "stop", memberProfile)});
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return onDemand->connection().status() == VPNStatus::Connected; }, 30000))
            << netd.output().toStdString();
    EXPECT_EQ(starts(), 3);
    onDemand->connection().stopVPNTunnel();
    EXPECT_TRUE(waitUntil([&] { return onDemand->connection().status() == VPNStatus::Disconnected; }, 10000));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, NetdOneTunnelTest, testing::Values(
    OneTunnelCase{"OpenVPNBesideOpenVPN", Kind::OpenVPN, Kind::OpenVPN},
    OneTunnelCase{"IKEv2BesideOpenVPN",   Kind::OpenVPN, Kind::IKEv2},
    OneTunnelCase{"OpenVPNBesideIKEv2",   Kind::IKEv2,   Kind::OpenVPN},
    OneTunnelCase{"IKEv2BesideIKEv2",     Kind::IKEv2,   Kind::IKEv2}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace ravix::test

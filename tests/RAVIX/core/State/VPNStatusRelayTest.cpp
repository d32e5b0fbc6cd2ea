/*
 * Checks that the relay turns the loss of the netd service into a Disconnected post for a tunnel
 * that was up. A scripted server on a local socket pushes a status through the real client, the
 * relay posts it on the event bus, and a subscriber collects the posts in order. The server is
 * then destroyed and events are processed until the client starts reconnecting. The relay and the
 * subscriber must exist before the first request, or the pushed status would be missed.
 */
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RAVIX/core/State/VPNStatusRelay.h"
#include "Utility/NotificationNames.h"
#include "platform/async/BlockingWait.h"
#include "platform/async/VirtualClock.h"
#include "platform/events/EventBus.h"
#include "platform/netext/client/NetdClient.h"
#include "tests/support/netd/ScriptedNetd.h"

namespace ravix::test {
namespace {

using platform::VPNStatus;

struct LossCase
{
    const char* name;
    VPNStatus pushed; // the tunnel's last status before netd went away
    // The full sequence expected on the bus, starting with the pushed status itself.
    std::vector<VPNStatus> posted;
};

void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class VPNStatusRelayLossTest : public testing::TestWithParam<LossCase>
{
};

// A tunnel the member saw up reads as down the moment netd goes away; one already down is not posted again.
TEST_P(VPNStatusRelayLossTest, ALostServiceEndsAnUpTunnelForTheMember)
{
    const LossCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.path() + "/netd.sock";
    const auto pushed = c.pushed;
    // The status event goes out ahead of the result frame, so when the request has completed, the
    // client has already received the status.
    auto netd = std::make_unique<test::ScriptedNetd>(path, [pushed](const platform::Json& request) {
        platform::Json event = {{"event", "status"}, {"profileId", "p1"},
                {"status", static_cast<int>(pushed)}, {"connectedDate", nullptr}};
        return std::vector<platform::Json>{event,
                platform::resultFrame(request.at("id").get<std::int64_t>(), {})};
    });
    platform::VirtualClock clock;
    platform::NetdClient client(path, clock);
    platform::EventBus bus;
    VPNStatusRelay relay(bus, &client, nullptr);
    std::vector<VPNStatus> posted;
    QObject receiver;
    bus.subscribe(
            QString::fromLatin1(NotificationName::vpnStatusDidChange), &receiver,
            [&](const auto& event) { posted.push_back(event.object.template value<VPNStatus>()); },
            platform::EventBus::Delivery::Immediate);

    platform::blockingWait(client.request("hello"));
    // Destroying the server is the loss under test: its end of the socket goes away while the
    // client stays alive.
    netd.reset();
    // The client notices the closed socket through the event loop. The bound of 200 turns of about
    // 10 ms at most keeps a failure from hanging, and the assertion below tells the two ways out
    // of the loop apart.
    for (int turn = 0; turn < 200 && !client.isReconnecting(); ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(client.isReconnecting());
    // The comparison covers order and number: after Connected exactly one Disconnected follows,
    // while a tunnel pushed as Disconnected gives one entry in total, not two.
    EXPECT_EQ(posted, c.posted);
}

INSTANTIATE_TEST_SUITE_P(Statuses, VPNStatusRelayLossTest,
        testing::Values(
                LossCase{"connected", VPNStatus::Connected, {VPNStatus::Connected, VPNStatus::Disconnected}},
                LossCase{"reasserting", VPNStatus::Reasserting,
                        {VPNStatus::Reasserting, VPNStatus::Disconnected}},
                LossCase{"disconnected", VPNStatus::Disconnected, {VPNStatus::Disconnected}}),
        [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ravix::test

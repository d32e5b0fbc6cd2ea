#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include "platform/async/VirtualClock.h"
#include "platform/netext/NetdClient.h"

using namespace ravix::platform;
using namespace std::chrono_literals;

namespace {

// Runs `task` on the event loop until it ends; returns its error, if any.
template <typename T>
std::optional<VPNError> runToEnd(QCoro::Task<T> task, VirtualClock* clock = nullptr)
{
    std::optional<VPNError> failure;
    bool done = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const VPNError& error) {
            failure = error;
        }
        done = true;
    };
    auto running = wrapper();
    for (int turn = 0; turn < 200 && !done; ++turn) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (clock && turn == 20)
            clock->advance(NetdClient::kDefaultTimeout);
    }
    EXPECT_TRUE(done) << "the call hung";
    return failure;
}

} // namespace

TEST(NetdClient, AHungDaemonFailsTheCallAtTheTimeOut)
{
    QTemporaryDir dir;
    QLocalServer hung; // accepts and never answers
    ASSERT_TRUE(hung.listen(dir.path() + "/netd.sock"));
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    const auto error = runToEnd(client.request("loadAll"), &clock);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VPNErrorCode::ConfigurationUnknown);
    EXPECT_STREQ(error->what(), "the VPN service did not answer in time");
}

TEST(NetdClient, NoDaemonFailsAtOnce)
{
    QTemporaryDir dir;
    VirtualClock clock;
    NetdClient client(dir.path() + "/absent.sock", clock);
    const auto error = runToEnd(client.request("loadAll"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VPNErrorCode::ConfigurationUnknown);
    EXPECT_EQ(clock.pendingSleeps(), 0u);
}

TEST(NetdClient, ADaemonThatClosesTheConnectionFailsThePendingCall)
{
    QTemporaryDir dir;
    QLocalServer server;
    ASSERT_TRUE(server.listen(dir.path() + "/netd.sock"));
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->abort(); });
    });
    VirtualClock clock;
    NetdClient client(dir.path() + "/netd.sock", clock);
    const auto error = runToEnd(client.request("loadAll"));
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "the VPN service closed the connection");
}

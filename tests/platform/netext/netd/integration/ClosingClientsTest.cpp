// Connections that close while ravix-netd pushes a status. Sending to a connection whose peer has
// gone ends it on the spot, so the push meets connections vanishing under it. netd is stopped
// (SIGSTOP) while the clients close, so that every close is still unread when the push runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/async/BlockingWait.h"
#include "platform/netext/client/TunnelProviderManager.h"
#include "tests/support/IKEv2ServiceFixtures.h"
#include "testbed/netd/NetdProcess.h"
#include "tests/support/netd/NetdTestHelpers.h"
#include "tests/support/netd/NetdWithFakeCharon.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr int kClosingClients = 24;

// A bare connection to netd: blocking, one request at a time, so that the test decides exactly when
// it is open and when it closes.
class BareClient
{
public:
    explicit BareClient(const QString& socketPath)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        std::memcpy(address.sun_path, path.constData(),
                std::min<size_t>(path.size(), sizeof address.sun_path - 1));
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~BareClient() { close(); }

    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    void send(const Json& frame)
    {
        const QByteArray bytes = encodeFrame(frame);
        ASSERT_EQ(::write(m_fd, bytes.constData(), bytes.size()), bytes.size());
    }

    // The answer to request `id`; pushed events before it are skipped. Null after 5 s without one.
    Json answer(std::int64_t id)
    {
        while (true) {
            while (auto frame = m_reader.next()) {
                if (frame->value("id", std::int64_t{0}) == id)
                    return *frame;
            }
            pollfd readable{m_fd, POLLIN, 0};
            char buffer[4096];
            if (::poll(&readable, 1, 5000) != 1)
                return nullptr;
            const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
            if (count <= 0)
                return nullptr;
            m_reader.append(QByteArray(buffer, static_cast<qsizetype>(count)));
        }
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
    FrameReader m_reader;
};

class ClosingClientsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startNetdWithAcceptingCharon(netd, vici));
        client = std::make_unique<NetdClient>(netd.socketPath());
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "netd printed:\n" << netd.output().toStdString() << std::endl;
    }

    // Opens the closing clients, each known to netd (it answered them), with `trigger` first; then,
    // while netd is stopped, sends `request` on the trigger and closes every one of them, and lets
    // netd go on.
    void closeAllWhile(const Json& request)
    {
        std::vector<std::unique_ptr<BareClient>> clients;
        for (int i = 0; i < kClosingClients; ++i) {
            clients.push_back(std::make_unique<BareClient>(netd.socketPath()));
            clients.back()->send(Json{{"id", 1}, {"op", "hello"}});
            ASSERT_FALSE(clients.back()->answer(1).is_null()) << "client " << i << " got no answer";
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(netd.pid()), SIGSTOP), 0);
        clients.front()->send(request);
        clients.clear();
        ASSERT_EQ(::kill(static_cast<pid_t>(netd.pid()), SIGCONT), 0);
    }

    // Runs the event loop until `done` holds; fails at once when netd ended meanwhile.
    ::testing::AssertionResult netdReaches(const std::function<bool()>& done)
    {
        const bool reached = waitUntil([&] { return done() || !netd.isRunning(); });
        if (!netd.isRunning())
            return ::testing::AssertionFailure() << "ravix-netd ended";
        if (!reached)
            return ::testing::AssertionFailure() << "the status did not come";
        return ::testing::AssertionSuccess();
    }

    // netd still runs and answers a new connection.
    ::testing::AssertionResult netdAnswers()
    {
        NetdClient probe(netd.socketPath());
        try {
            blockingWait(probe.request("hello"));
        } catch (const std::exception& error) {
            return ::testing::AssertionFailure() << "netd does not answer: " << error.what();
        }
        return ::testing::AssertionSuccess();
    }

    ravix::test::FakeViciServer vici;
    NetdProcess netd{NetdProcess::Options{}};
    std::unique_ptr<NetdClient> client;
};

TEST_F(ClosingClientsTest, PacketTunnelStatusPushesSurviveClientsThatLeave)
{
    auto manager = ravix::test::savedTestProfile(*client);
    auto& session = manager->connection();
    const Json stop{{"id", 2}, {"op", "stop"}, {"profileId", manager->identifier()}};
    const Json start{{"id", 2}, {"op", "start"}, {"profileId", manager->identifier()}};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A start pushes "connecting" and a stop "disconnecting" at once, to every connection of the member.
        ASSERT_NO_FATAL_FAILURE(closeAllWhile(start));
        ASSERT_TRUE(netdReaches([&] { return session.status() == VPNStatus::Connected; }));
        ASSERT_NO_FATAL_FAILURE(closeAllWhile(stop));
        ASSERT_TRUE(netdReaches([&] { return session.status() == VPNStatus::Disconnected; }));
        ASSERT_TRUE(netdAnswers());
    }
    EXPECT_EQ(netd.providerLog().filter("stop 1").size(), 3);
}

TEST_F(ClosingClientsTest, AnAppThatQuitsRightAfterConnectingOrStoppingTwentyTimes)
{
    // As a member does it: connect, stop at once, and the app quits right after each request, so that
    // the status push of that request meets its connection closing.
    auto manager = ravix::test::savedTestProfile(*client);
    auto& session = manager->connection();
    const auto quitAfter = [&](const char* op) {
        BareClient app(netd.socketPath());
        app.send(Json{{"id", 1}, {"op", op}, {"profileId", manager->identifier()}});
    };
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        quitAfter("start");
        ASSERT_TRUE(netdReaches([&] { return session.status() == VPNStatus::Connected; }));
        quitAfter("stop");
        ASSERT_TRUE(netdReaches([&] { return session.status() == VPNStatus::Disconnected; }));
    }
    EXPECT_TRUE(netdAnswers());
    EXPECT_EQ(netd.providerLog().filter("stop 1").size(), 20);
}

TEST_F(ClosingClientsTest, IKEv2StatusPushesSurviveClientsThatLeave)
{
    blockingWait(client->request("ikev2.save", Json{{"profile", ravix::test::makeProfile().toJson()}}));
    VPNStatus status = VPNStatus::Invalid;
    QObject::connect(client.get(), &NetdClient::statusEvent, client.get(),
            [&](const QString& profileId, VPNStatus now) {
                if (profileId == QLatin1String(kIKEv2ProfileId))
                    status = now;
            });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        blockingWait(client->request("ikev2.start", Json{{"password", "pw"}}));
        ASSERT_EQ(status, VPNStatus::Connecting);
        // The stop pushes "disconnecting" before it asks charon anything.
        ASSERT_NO_FATAL_FAILURE(closeAllWhile(Json{{"id", 2}, {"op", "ikev2.stop"}}));
        ASSERT_TRUE(netdReaches([&] { return status == VPNStatus::Disconnected; }));
        ASSERT_TRUE(netdAnswers());
    }
}

} // namespace
} // namespace ravix::test

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/netext/wire/FramedSocket.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr qsizetype kKiB = 1024;

// Connections of a daemon that share one budget for their peers' frames not yet taken; each peer is a
// plain non-blocking descriptor that sends what the test says, a part of a frame or the rest of it.
class SharedBudget : public testing::Test
{
protected:
    struct Connection
    {
        std::unique_ptr<FramedSocket> ours;
        int peer = -1;
        int taken = 0;
        bool closed = false;
    };

    void TearDown() override
    {
        for (auto& connection : connections)
            close(connection->peer);
    }

    // Counted against `part` when given, else against `budget`.
    Connection& connect(const std::shared_ptr<InputBudget>& part = nullptr)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        auto connection = std::make_unique<Connection>();
        connection->peer = fds[1];
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        connection->ours.reset(FramedSocket::fromDescriptor(fds[0]));
        connection->ours->setInputBudget(part ? part : budget);
        Connection* self = connection.get();
        QObject::connect(self->ours.get(), &FramedSocket::frameReceived, self->ours.get(),
                [self](const Json&) { ++self->taken; });
        QObject::connect(self->ours.get(), &FramedSocket::disconnected, self->ours.get(),
                [self] { self->closed = true; });
        connections.push_back(std::move(connection));
        return *connections.back();
    }

    // Runs the event loop until `done` holds; false when it never does (the bound only guards a hang).
    static bool waitUntil(const std::function<bool()>& done)
    {
        const QDeadlineTimer limit(30000);
        while (!done() && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Sends `bytes` from the peer as our side takes them; stops where our side ends the connection.
    static void send(Connection& connection, const QByteArray& bytes)
    {
        qsizetype sent = 0;
        waitUntil([&] {
            if (connection.closed)
                return true;
            const ssize_t n = ::send(connection.peer, bytes.constData() + sent, size_t(bytes.size() - sent),
                    MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            return sent == bytes.size();
        });
    }

    // Sent bytes are all taken from the socket: our side holds at least them, or it ended the connection.
    static bool taken(Connection& connection, qsizetype bytes)
    {
        return waitUntil([&] { return connection.closed || connection.ours->heldInputBytes() >= bytes; });
    }

    qsizetype heldByAll() const
    {
        qsizetype sum = 0;
        for (const auto& connection : connections)
            sum += connection->ours->heldInputBytes();
        return sum;
    }

    static QByteArray frame(qsizetype padding)
    {
        return encodeFrame(Json{{"id", 1}, {"op", "hello"}, {"pad", std::string(std::size_t(padding), 'x')}});
    }

    std::shared_ptr<InputBudget> budget = std::make_shared<InputBudget>(1024 * kKiB);
    std::vector<std::unique_ptr<Connection>> connections;
};

} // namespace

// Slow peers that each hold a part of a frame: together they stay under the bound, and the one whose
// part takes them over it is dropped alone; what it held, and what a finished frame held, is free again.
TEST_F(SharedBudget, ThePeerWhosePartOfAFrameTakesTheTotalOverTheBoundIsDroppedAlone)
{
    const QByteArray small = frame(100 * kKiB);
    const QByteArray large = frame(900 * kKiB);
    std::vector<Connection*> slow;
    for (int i = 0; i < 3; ++i) {
        Connection& connection = connect();
        send(connection, small.left(100 * kKiB));
        ASSERT_TRUE(taken(connection, 100 * kKiB));
        slow.push_back(&connection);
    }
    for (Connection* connection : slow)
        EXPECT_FALSE(connection->closed) << "three parts of 100 KiB fit a bound of 1 MiB";
    EXPECT_EQ(budget->held(), heldByAll());

    Connection& greedy = connect();
    send(greedy, large.left(800 * kKiB));
    ASSERT_TRUE(waitUntil([&] { return greedy.closed; })) << "800 KiB more would hold over 1 MiB";
    EXPECT_EQ(greedy.ours->heldInputBytes(), 0);
    for (Connection* connection : slow)
        EXPECT_FALSE(connection->closed);
    EXPECT_EQ(budget->held(), heldByAll());
    EXPECT_LE(budget->held(), budget->bound());

    // A finished frame is taken and frees its share; the freed room takes a new peer's part.
    send(*slow[0], small.mid(100 * kKiB));
    ASSERT_TRUE(waitUntil([&] { return slow[0]->taken == 1; }));
    EXPECT_EQ(slow[0]->ours->heldInputBytes(), 0);
    Connection& later = connect();
    send(later, large.left(300 * kKiB));
    ASSERT_TRUE(taken(later, 300 * kKiB));
    EXPECT_FALSE(later.closed);
    EXPECT_EQ(budget->held(), heldByAll());

    // Connections that go give their share back.
    connections.clear();
    EXPECT_EQ(budget->held(), 0);
}

// Budgets that are parts of a whole: a peer whose part of a frame takes its part over the part's bound is
// dropped though the whole has room; one whose part stays within its own bound but takes the whole over is
// dropped too; the others stay, and each budget counts what its peers hold.
TEST_F(SharedBudget, APartBoundsItsPeersAndTheWholeBoundsThePartsTogether)
{
    const auto partA = std::make_shared<InputBudget>(400 * kKiB, budget);
    const auto partB = std::make_shared<InputBudget>(2048 * kKiB, budget); // over the whole's bound of 1 MiB
    const QByteArray large = frame(900 * kKiB);

    Connection& a1 = connect(partA);
    send(a1, large.left(100 * kKiB));
    ASSERT_TRUE(taken(a1, 100 * kKiB));
    Connection& a2 = connect(partA);
    send(a2, large.left(400 * kKiB));
    ASSERT_TRUE(waitUntil([&] { return a2.closed; })) << "500 KiB at least in a part of 400 KiB";
    EXPECT_LT(budget->held(), budget->bound());

    Connection& b1 = connect(partB);
    send(b1, large.left(200 * kKiB));
    ASSERT_TRUE(taken(b1, 200 * kKiB));
    Connection& b2 = connect(partB);
    send(b2, large.left(800 * kKiB));
    ASSERT_TRUE(waitUntil([&] { return b2.closed; })) << "1100 KiB at least in a whole of 1 MiB";
    EXPECT_LE(partB->held(), partB->bound());

    EXPECT_FALSE(a1.closed);
    EXPECT_FALSE(b1.closed);
    EXPECT_EQ(partA->held(), a1.ours->heldInputBytes());
    EXPECT_EQ(partB->held(), b1.ours->heldInputBytes());
    EXPECT_EQ(budget->held(), heldByAll());

    connections.clear();
    EXPECT_EQ(partA->held(), 0);
    EXPECT_EQ(partB->held(), 0);
    EXPECT_EQ(budget->held(), 0);
}

} // namespace ravix::test

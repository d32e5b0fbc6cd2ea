#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "platform/netext/wire/FramedSocket.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// Our side of a socket pair as a FramedSocket that answers every request with a 64 KiB result, and
// the peer's side as a plain non-blocking descriptor that the test reads only when it wants to.
class AnsweringPair : public testing::Test
{
protected:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        peer = fds[1];
        fcntl(peer, F_SETFL, fcntl(peer, F_GETFL) | O_NONBLOCK);
        ours.reset(FramedSocket::fromDescriptor(fds[0]));
        QObject::connect(ours.get(), &FramedSocket::frameReceived, ours.get(), [this](const Json& frame) {
            ++taken;
            ours->send(resultFrame(frame.at("id").get<std::int64_t>(),
                    Json{{"blob", std::string(64 * 1024, 'x')}}));
        });
        QObject::connect(ours.get(), &FramedSocket::disconnected, ours.get(), [this] { closed = true; });
    }

    void TearDown() override { close(peer); }

    void sendRequests(int count)
    {
        QByteArray bytes;
        for (int id = 1; id <= count; ++id)
            bytes += encodeFrame(Json{{"id", id}, {"op", "hello"}});
        ASSERT_EQ(write(peer, bytes.constData(), size_t(bytes.size())),
                bytes.size()); // fits the socket buffer
    }

    // Runs the event loop, reading the peer's side when asked, until `taken` stops moving for a while.
    void settle(bool peerReads)
    {
        int last = -1;
        QDeadlineTimer quiet(300);
        const QDeadlineTimer limit(20000);
        while (!quiet.hasExpired() && !limit.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            char buffer[65536];
            while (peerReads && read(peer, buffer, sizeof buffer) > 0) {}
            if (taken != last) {
                last = taken;
                quiet.setRemainingTime(300);
            }
        }
    }

    std::unique_ptr<FramedSocket> ours;
    int peer = -1;
    int taken = 0;
    bool closed = false;
};

} // namespace

TEST_F(AnsweringPair, APeerThatReadsNoAnswersStallsOnlyItself)
{
    sendRequests(500);
    settle(false);
    // Without the bound all 500 answers (32 MiB) would wait in our memory.
    EXPECT_LT(taken, 100);
    EXPECT_LE(ours->socket()->bytesToWrite(), FramedSocket::kMaxPendingOutput + 128 * 1024);
    EXPECT_FALSE(closed);

    settle(true);
    EXPECT_EQ(taken, 500) << "the requests left waiting are taken once the peer reads";
    EXPECT_FALSE(closed);
}

TEST_F(AnsweringPair, APeerThatLetsPushedFramesPileUpIsDropped)
{
    const Json pushed{{"event", "status"}, {"blob", std::string(64 * 1024, 'x')}};
    const int needed = int(FramedSocket::kMaxQueuedOutput / (64 * 1024)) + 8;
    for (int i = 0; i < needed && !closed; ++i)
        ours->send(pushed);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(ours->isConnected());
}

// What our side holds for a peer is what the peer sent and we have not taken yet, not a whole read
// buffer: a daemon keeps a connection per application, and a crowd of them.
TEST_F(AnsweringPair, HoldsOnlyTheBytesOfFramesNotYetTaken)
{
    const QByteArray request = encodeFrame(Json{{"id", 1}, {"op", "hello"}});
    const QByteArray large =
            encodeFrame(Json{{"id", 2}, {"op", "hello"}, {"pad", std::string(600 * 1024, 'x')}});
    struct Case
    {
        const char* name;
        QByteArray bytes;
        int taken;
        qsizetype heldAtMost;
    };
    const Case cases[] = {
            {"a part of a frame", request.left(10), 0, 1024},
            {"the rest of it", request.mid(10), 1, 0},
            {"a frame and a part of the next", request + request.left(6), 1, 1024},
            {"the rest of that", request.mid(6), 1, 0},
            {"a frame larger than a read", large, 1, 0},
    };
    int expected = 0;
    for (const Case& c : cases) {
        for (qsizetype sent = 0; sent < c.bytes.size();) {
            const ssize_t n = write(peer, c.bytes.constData() + sent, size_t(c.bytes.size() - sent));
            if (n > 0)
                sent += n;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            char buffer[65536];
            while (read(peer, buffer, sizeof buffer) > 0) {}
        }
        settle(true);
        expected += c.taken;
        EXPECT_EQ(taken, expected) << c.name;
        EXPECT_LE(ours->heldInputBytes(), c.heldAtMost) << c.name;
    }
    EXPECT_FALSE(closed);
}

} // namespace ravix::test

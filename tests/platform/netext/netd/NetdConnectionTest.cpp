#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/async/VirtualClock.h"
#include "platform/netext/netd/NetdServer.h"
#include "tests/support/netd/NetdTestHelpers.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr std::chrono::milliseconds kFrameDeadline{5000};

// A client on a plain non-blocking socket, made before it connects (so that it needs no descriptor then).
class RawClient
{
public:
    RawClient()
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
    }
    ~RawClient() { close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connectTo(const QString& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(),
                std::min<std::size_t>(bytes.size(), sizeof(address.sun_path) - 1));
        return m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    bool send(const QByteArray& bytes)
    {
        return ::send(m_fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    // Reads what is there; false once netd ended the connection.
    bool poll()
    {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) {
                m_reader.append(QByteArray(buffer, n));
                while (auto frame = m_reader.next())
                    m_answers.push_back(*frame);
                continue;
            }
            if (n == 0)
                m_ended = true;
            return !m_ended;
        }
    }
    std::size_t answers() const { return m_answers.size(); }
    bool ended() const { return m_ended; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    FrameReader m_reader;
    std::vector<Json> m_answers;
    bool m_ended = false;
};

QByteArray hello(std::int64_t id)
{
    return encodeFrame(Json{{"id", id}, {"op", "hello"}});
}

// Without the one the listing itself holds open.
std::size_t openDescriptors()
{
    return static_cast<std::size_t>(QDir(QStringLiteral("/proc/self/fd"))
                                            .entryList(QDir::NoDotAndDotDot | QDir::System)
                                            .size())
            - 1;
}

void setSoftDescriptorLimit(rlim_t soft)
{
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = soft;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
}

// netd's server in this process, reached over raw sockets.
class NetdConnectionTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &savedLimit), 0);
        options.socketPath = dir.filePath("netd.sock");
        options.stateDirectory = dir.filePath("state");
        options.viciSocketPath = dir.filePath("no-charon.vici");
        options.group = ::getgid();
        options.environment.providerPath = dir.filePath("no-provider");
        options.frameDeadline = kFrameDeadline;
    }

    void TearDown() override
    {
        ::setrlimit(RLIMIT_NOFILE, &savedLimit);
        server.reset();
    }

    void startServer()
    {
        server = std::make_unique<NetdServer>(options);
        server->listen();
    }

    rlimit savedLimit{};
    QTemporaryDir dir;
    NetdOptions options;
    std::unique_ptr<NetdServer> server;
};

} // namespace

TEST_F(NetdConnectionTest, AFrameBegunMustArriveWholeWithinItsBoundFromItsFirstByte)
{
    VirtualClock clock;
    options.environment.clock = &clock;
    startServer();
    RawClient slow;
    RawClient idle;
    ASSERT_TRUE(slow.connectTo(options.socketPath));
    ASSERT_TRUE(idle.connectTo(options.socketPath));
    ASSERT_TRUE(idle.send(hello(1)));

    // One whole frame and the first bytes of the next: once the first is answered, netd holds the rest.
    const QByteArray second = hello(3);
    ASSERT_TRUE(slow.send(hello(2) + second.left(6)));
    ASSERT_TRUE(waitUntil(
            [&] { return slow.poll() && slow.answers() == 1 && idle.poll() && idle.answers() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; })) << "no bound on the frame begun";

    clock.advance(kFrameDeadline - std::chrono::milliseconds(1));
    ASSERT_TRUE(slow.send(second.mid(6)));
    ASSERT_TRUE(waitUntil([&] { return slow.poll() && slow.answers() == 2; })) << "ended within its bound";
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 0; })) << "a whole frame ends the bound";

    // More bytes of the frame do not renew the bound.
    const QByteArray fourth = hello(5);
    ASSERT_TRUE(slow.send(hello(4) + fourth.left(6)));
    ASSERT_TRUE(waitUntil([&] { return slow.poll() && slow.answers() == 3; }));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; }));
    clock.advance(kFrameDeadline / 2);
    ASSERT_TRUE(slow.send(fourth.mid(6, 4)));
    ASSERT_TRUE(idle.send(hello(6))); // answered after netd read the bytes sent before it
    ASSERT_TRUE(waitUntil([&] { return idle.poll() && idle.answers() == 2; }));
    clock.advance(kFrameDeadline / 2);
    EXPECT_TRUE(waitUntil([&] { return !slow.poll(); })) << "a part of a frame held past its bound";

    // A connection that has begun no frame may stay as long as it likes.
    ASSERT_TRUE(idle.send(hello(7)));
    EXPECT_TRUE(waitUntil([&] { return idle.poll() && idle.answers() == 3; }));
}

TEST_F(NetdConnectionTest, WithoutDescriptorsAcceptingPausesAndGoesOnOnceOneIsFree)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // The sanitizers' own checks and reports open descriptors of this very process, which this test leaves
    // none of; the plain build runs it, and NetdMembersTest runs a real netd at its limit on every build.
    GTEST_SKIP() << "this process's descriptors are all taken, the sanitizer runtime needs some";
#endif
#endif
    startServer();
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.reserve(kClients);
    for (int i = 0; i < kClients; ++i)
        clients.push_back(std::make_unique<RawClient>());
    // Every descriptor below a lowered limit taken but two: netd's third accept fails for want of one.
    ASSERT_NO_FATAL_FAILURE(setSoftDescriptorLimit(openDescriptors() + 16));
    std::vector<int> filler;
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        filler.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_GE(filler.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        ::close(filler.back());
        filler.pop_back();
    }
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(clients[i]->connectTo(options.socketPath)) << i;
        ASSERT_TRUE(clients[i]->send(hello(i + 1)));
    }
    const auto answered = [&] {
        std::set<int> result;
        for (int i = 0; i < kClients; ++i) {
            if (clients[i] && clients[i]->poll() && clients[i]->answers() > 0)
                result.insert(i);
        }
        return result;
    };
    ASSERT_TRUE(waitUntil([&] { return answered().size() == 2; }));

    // A connection that ends frees descriptors (both its ends are in this process): one waiting is taken.
    const int first = *answered().begin();
    clients[first].reset();
    ASSERT_TRUE(waitUntil([&] {
        std::size_t served = 0;
        for (int i = 0; i < kClients; ++i)
            served += clients[i] ? (clients[i]->poll() && clients[i]->answers() > 0) : 1;
        return served > 2;
    })) << "the connection waiting was not taken after one ended";

    // With descriptors again, everyone waiting is served, and so is a new connection: the listener stayed.
    for (const int fd : filler)
        ::close(fd);
    EXPECT_TRUE(waitUntil([&] { return answered().size() == kClients - 1; }, 15000));
    RawClient later;
    ASSERT_TRUE(later.connectTo(options.socketPath));
    ASSERT_TRUE(later.send(hello(9)));
    EXPECT_TRUE(waitUntil([&] { return later.poll() && later.answers() == 1; }));
}

TEST_F(NetdConnectionTest, AtRootsConnectionBoundAcceptingWaitsUntilOneEnds)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's connections have only the total bound";
    // A low limit before the start gives a bound of a few connections.
    ASSERT_NO_FATAL_FAILURE(setSoftDescriptorLimit(openDescriptors() + 40));
    startServer();
    ASSERT_NO_FATAL_FAILURE(
            setSoftDescriptorLimit(savedLimit.rlim_cur)); // the bound alone holds them back now
    const std::size_t bound = server->connectionLimits().total;
    ASSERT_GE(bound, 2u);
    ASSERT_LT(bound, 40u);

    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i <= bound; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->connectTo(options.socketPath));
        ASSERT_TRUE(clients.back()->send(hello(static_cast<std::int64_t>(i) + 1)));
    }
    const auto served = [&] {
        std::size_t count = 0;
        for (auto& client : clients)
            count += client->poll() && client->answers() > 0;
        return count;
    };
    ASSERT_TRUE(waitUntil([&] { return served() == bound; }));
    EXPECT_FALSE(clients.back()->ended()) << "the connection over the bound waits; it is not closed";

    clients.front()->close();
    EXPECT_TRUE(waitUntil([&] { return clients.back()->poll() && clients.back()->answers() == 1; }))
            << "the waiting connection was not taken once one ended";
}

} // namespace ravix::test

// ravix-block-holder as netd and --lift-block speak to it: it keeps one nftables socket, hands it back
// as the same socket, lets go of it, and keeps nothing else.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>

#include "platform/files/UniqueFd.h"
#include "platform/netext/netd/BlockHolder.h"
#include "testbed/BinDir.h"
#include "testbed/TiedChild.h"
#include "tests/support/ChildWaits.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// The netlink port of a socket, bound where it is not yet.
std::uint32_t portOf(int fd)
{
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // Port 0 means not bound yet. Binding with port 0 lets the kernel choose a free one, which the
    // second getsockname reads. If the bind fails the result stays 0, which callers take as
    // failure.
    if (address.nl_pid == 0) {
        sockaddr_nl any{};
        any.nl_family = AF_NETLINK;
        (void)::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    }
    return address.nl_pid;
}

class BlockHolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        tieToTest(holder, SIGKILL);
        // Puts the holder's error output into readAll(), which the last assertion prints when the
        // socket never appeared.
        holder.setProcessChannelMode(QProcess::MergedChannels);
        holder.start(binDir() + "/ravix-block-holder", {path()});
        // Waits for the socket file or for the holder's exit, so a holder that fails early ends
        // the wait; the next check tells the two apart.
        ASSERT_TRUE(QTest::qWaitFor(
                [&] { return QFileInfo::exists(path()) || holder.state() == QProcess::NotRunning; },
                kUnboundedMs));
        ASSERT_TRUE(QFileInfo::exists(path())) << holder.readAll().toStdString();
    }

    void TearDown() override
    {
        holder.terminate();
        holder.waitForFinished(5000);
    }

    QString path() const { return dir.path() + "/holder.sock"; }

    // A failed connection is reported here, yet the invalid descriptor is still returned and the
    // test goes on.
    UniqueFd connect()
    {
        std::string error;
        UniqueFd connection = connectToBlockHolder(path().toStdString(), error);
        EXPECT_TRUE(connection.isValid()) << error;
        return connection;
    }

    QTemporaryDir dir;
    QProcess holder;
};

TEST_F(BlockHolderTest, KeepsTheSocketAcrossConnectionsUntilToldToLetGo)
{
    struct stat status = {};
    ASSERT_EQ(::stat(path().toLocal8Bit().constData(), &status), 0);
    // Masks the bits of group and others: mode 0600 gives 0, while 0660 would give 060 and fail.
    EXPECT_EQ(status.st_mode & 077, 0u) << "the socket is its owner's alone";

    std::string error;
    {
        const UniqueFd first = connect();
        // The result has three states: an empty optional is a failed request, an invalid
        // descriptor means nothing is kept, and a valid one is the kept socket.
        const auto none = takeHeldSocket(first.get(), error);
        ASSERT_TRUE(none) << error;
        EXPECT_FALSE(none->isValid()) << "a new holder keeps nothing";
    }
    UniqueFd netfilter(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER));
    ASSERT_TRUE(netfilter.isValid());
    const std::uint32_t port = portOf(netfilter.get());
    ASSERT_NE(port, 0u);
    {
        // The scope closes this connection right after the hand-over, so the socket must outlast
        // the connection it came on.
        const UniqueFd daemon = connect();
        ASSERT_TRUE(keepSocketInHolder(daemon.get(), netfilter.get(), error)) << error;
    }
    netfilter.reset(); // the daemon dies: the holder's descriptor is the socket's last

    // The next daemon gets the very socket back: the kernel knows it by its port.
    const UniqueFd next = connect();
    auto held = takeHeldSocket(next.get(), error);
    ASSERT_TRUE(held && held->isValid()) << error;
    EXPECT_EQ(portOf(held->get()), port);
    // Closes only this copy. The holder has its own, as the later take on the same connection
    // shows.
    held->reset();

    // Anything but a netfilter socket is refused, and what is kept stays.
    UniqueFd route(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    // A refusal leaves the connection usable, unlike an unknown request: the next calls go over
    // the same one.
    EXPECT_FALSE(keepSocketInHolder(next.get(), route.get(), error));
    EXPECT_FALSE(keepSocketInHolder(next.get(), -1, error));
    held = takeHeldSocket(next.get(), error);
    ASSERT_TRUE(held && held->isValid());
    EXPECT_EQ(portOf(held->get()), port);

    // Afterwards taking still succeeds as a request, but yields an invalid descriptor, as with a
    // new holder.
    ASSERT_TRUE(dropHeldSocket(next.get(), error)) << error;
    held = takeHeldSocket(next.get(), error);
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->isValid());
}

TEST_F(BlockHolderTest, AnUnknownRequestEndsOnlyThatConnection)
{
    const UniqueFd rude = connect();
    const char garbage = 'x';
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would kill
    // the test.
    ASSERT_EQ(::send(rude.get(), &garbage, 1, MSG_NOSIGNAL), 1);
    char answer = 0;
    // Blocks until the holder acts; 0 is end of stream, so an answer byte would fail the check.
    EXPECT_EQ(::recv(rude.get(), &answer, 1, 0), 0) << "the holder closes the connection";

    std::string error;
    const UniqueFd polite = connect();
    EXPECT_TRUE(takeHeldSocket(polite.get(), error)) << error;
}

TEST(BlockHolder, NobodyAnsweringIsSaid)
{
    std::string error;
    EXPECT_FALSE(connectToBlockHolder("/nonexistent/holder.sock", error).isValid());
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace ravix::test

/*
 * Checks the identity the kernel reports for the other end of a Unix socket, first within one
 * process, then for a forked client of a listening socket. Descriptors that are not sockets give
 * no credentials.
 */
#include <QTemporaryDir>

#include <string>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/PeerCredentials.h"
#include "platform/files/UniqueFd.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr uid_t kOtherUid = 65534; // nobody

TEST(PeerCredentialsTest, NamesTheProcessAtTheOtherEndOfASocketPair)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd ours(pair[0]);
    const UniqueFd theirs(pair[1]);
    const auto peer = peerCredentials(ours.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::geteuid());
    EXPECT_EQ(peer->gid, ::getegid());
    EXPECT_TRUE(peer->isSelfOrRoot());
}

TEST(PeerCredentialsTest, NothingForWhatIsNoSocket)
{
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const UniqueFd reading(pipeEnds[0]);
    const UniqueFd writing(pipeEnds[1]);
    // A pipe is an open, valid descriptor but no socket, a different failure from the -1 below.
    EXPECT_FALSE(peerCredentials(reading.get()));
    EXPECT_FALSE(peerCredentials(-1));
}

// A client of another process (and, as root, of another user) connecting to a listening socket.
TEST(PeerCredentialsTest, NamesAClientOfAListeningSocket)
{
    QTemporaryDir dir;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = dir.path().toStdString() + "/control.sock";
    // Strictly shorter, so that the zeroed struct still ends the path with a zero byte.
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    const UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Connecting needs write permission on the socket file and passage through its folder, which
    // QTemporaryDir makes for its owner alone. Both are opened for the child that runs as another
    // user.
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    ASSERT_EQ(::listen(server.get(), 1), 0);

    const bool asOther = ::geteuid() == 0;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the child may no longer change it.
        if (asOther && (::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0))
            ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ::_exit(3);
        // The blocked read keeps the child and its connection alive while the parent asks for the
        // credentials.
        char byte;
        (void)::read(fd, &byte, 1); // until the parent closes
        ::_exit(0);
    }
    UniqueFd client(::accept4(server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(client.isValid());
    const auto peer = peerCredentials(client.get());
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->pid, child);
    EXPECT_EQ(peer->uid, asOther ? kOtherUid : ::geteuid());
    // Run as root, the child is neither root nor the test's own user, so the answer is false.
    // Otherwise both share one uid and it is true.
    EXPECT_EQ(peer->isSelfOrRoot(), !asOther);
    // Closing this end releases the child's read. Waiting first would leave both processes waiting
    // for each other.
    client.reset();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that could not change user exits with 2, one that could not connect with 3.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
} // namespace ravix::test

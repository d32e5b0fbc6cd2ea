/*
 * Checks who may call: root, and a peer whose group is the configured one, or root alone when no
 * group is set. It also reads the credentials of a socket pair, whose other end is this same
 * process, and expects none for a bad descriptor.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "platform/files/PeerCredentials.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr gid_t kGroup = 64999;    // no such group in the database
constexpr uid_t kStranger = 64998; // no such user

} // namespace

TEST(CallerPolicy, RootOrTheGroupOnly)
{
    const CallerPolicy policy(kGroup);
    // The values are pid, uid and gid, so uid 0 passes here although its group differs.
    EXPECT_TRUE(policy.isAllowed({1, 0, 0}));
    EXPECT_TRUE(policy.isAllowed({1, kStranger, kGroup})) << "running with the group as effective group";
    EXPECT_FALSE(policy.isAllowed({1, kStranger, kGroup + 1}));

    const CallerPolicy rootOnly(std::nullopt);
    EXPECT_TRUE(rootOnly.isAllowed({1, 0, 0}));
    EXPECT_FALSE(rootOnly.isAllowed({1, kStranger, kGroup}));
}

TEST(CallerPolicy, PeerCredentialsNameTheConnectedProcess)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const auto credentials = peerCredentials(fds[0]);
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->pid, getpid());
    EXPECT_EQ(credentials->uid, geteuid());
    close(fds[0]);
    close(fds[1]);
    EXPECT_FALSE(peerCredentials(-1));
}

} // namespace ravix::test

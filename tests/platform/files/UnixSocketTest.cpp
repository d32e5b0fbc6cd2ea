/*
 * Checks that a listening Unix socket appears at its path with the exact mode and group, or that a
 * failure leaves the folder as it was. A helper forks a child that takes on another user, tries to
 * connect and reports the errno through a pipe. With it the tests show what the mode, the group
 * and a list of denied uids mean in practice. Tests that need other users or groups are skipped
 * unless run as root.
 */
#include <QDir>
#include <QTemporaryDir>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/PeerCredentials.h"
#include "platform/files/UnixSocket.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr uid_t kOtherUid = 65534; // nobody
constexpr gid_t kGroup = 64999;    // no such group in the database

// Connects to `path` from a child process running as `uid`/`gid` (root: as ourselves); the errno of
// the connect, 0 when it was accepted.
int connectAs(const std::string& path, uid_t uid, gid_t gid, std::vector<gid_t> groups = {})
{
    // Carries the child's errno back to the parent. A child that exits early closes its end
    // without writing, the read then falls short, and the result is -1, which is no errno.
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Groups go first and the uid last, because the right to change them is lost with root.
        // Passing an empty list also drops root's extra groups, which could otherwise grant
        // access.
        if (::geteuid() == 0 && uid != 0
                && (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(gid, gid, gid) != 0
                        || ::setresuid(uid, uid, uid) != 0))
            ::_exit(2);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies one byte less than the field holds, so the zeroed struct still ends the path.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const int result =
                ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno;
        (void)::write(pipeEnds[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    int result = -1;
    if (::read(pipeEnds[0], &result, sizeof result) != sizeof result)
        result = -1;
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

QStringList entriesOf(const QString& folder)
{
    // System is needed here, since sockets are not listed as ordinary files.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
}

// What is at the path, the rules to listen with and the expected errno. A case with a group needs
// root.
struct SocketCase
{
    const char* name;
    std::function<void(const std::string& path)> plant; // what is at the path before
    SocketRules rules;
    int expectedErrno; // 0: listening
};

void PrintTo(const SocketCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnixSocketTest : public testing::TestWithParam<SocketCase>
{
protected:
    QTemporaryDir m_dir;
};

TEST_P(UnixSocketTest, ListensWithItsModeAndGroupOrLeavesNothing)
{
    const SocketCase& c = GetParam();
    if (c.rules.group && ::geteuid() != 0)
        GTEST_SKIP() << "giving a socket another group needs root";
    const std::string path = m_dir.path().toStdString() + "/service.sock";
    // StaleSocket listens and closes the descriptor, which leaves the socket file behind as a dead
    // daemon would.
    if (c.plant)
        c.plant(path);
    // Taken after the plant, so a refused folder must still be in the listing afterwards.
    const QStringList before = entriesOf(m_dir.path());
    const mode_t oldMask = ::umask(0); // the mode is set, not left to the umask
    try {
        const UniqueFd socket = listenOnUnixSocket(QString::fromStdString(path), c.rules);
        ::umask(oldMask);
        ASSERT_EQ(c.expectedErrno, 0) << "listening";
        struct stat info = {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, c.rules.mode);
        EXPECT_EQ(info.st_uid, ::geteuid());
        // Without a group in the rules, the socket keeps the caller's effective group.
        EXPECT_EQ(info.st_gid, c.rules.group.value_or(::getegid()));
        EXPECT_EQ(entriesOf(m_dir.path()), QStringList{"service.sock"}) << "no temporary is left";
        // Nobody calls accept(): the kernel completes the connection into the backlog, so 0
        // already proves that the socket listens.
        EXPECT_EQ(connectAs(path, 0, 0), 0);
    } catch (const FileError& error) {
        ::umask(oldMask);
        EXPECT_EQ(error.errnoValue(), c.expectedErrno) << error.what();
        EXPECT_EQ(entriesOf(m_dir.path()), before) << "nothing is left or replaced";
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, UnixSocketTest, testing::Values(
    SocketCase{"Private",        {}, SocketRules(0600), 0},
    SocketCase{"Group",          {}, SocketRules(0660, kGroup), 0},
    // A socket left by a daemon that died, or anything else that is not a folder, is replaced.
    SocketCase{"StaleSocket",    [](auto& p) { ::close(listenOnUnixSocket(QString::fromStdString(p)).release()); },
                                 SocketRules(0660, kGroup), 0},
    SocketCase{"LinkElsewhere",  [](auto& p) { ASSERT_EQ(::symlink("/nonexistent/socket", p.c_str()), 0); },
                                 SocketRules(0600), 0},
    SocketCase{"Folder",         [](auto& p) { ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); }, SocketRules(0600), EISDIR}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(UnixSocket, OnlyTheGroupAndRootCanConnect)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as other users needs root";
    // QTemporaryDir makes a folder for its owner alone. It is opened to others so that a refusal
    // comes from the socket's mode and not from the folder.
    QTemporaryDir dir;
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    const std::string path = dir.path().toStdString() + "/service.sock";
    const UniqueFd socket = listenOnUnixSocket(QString::fromStdString(path), SocketRules(0660, kGroup));
    EXPECT_EQ(connectAs(path, kOtherUid, kOtherUid), EACCES);
    // The group counts as a supplementary group here and as the primary group in the next line.
    EXPECT_EQ(connectAs(path, kOtherUid, kOtherUid, {kGroup}), 0);
    EXPECT_EQ(connectAs(path, kOtherUid, kGroup), 0);

    const std::string privatePath = dir.path().toStdString() + "/private.sock";
    const UniqueFd privateSocket = listenOnUnixSocket(QString::fromStdString(privatePath), SocketRules(0600));
    // A socket with 0600 refuses even a member of the group.
    EXPECT_EQ(connectAs(privatePath, kOtherUid, kGroup, {kGroup}), EACCES);
}

// A uid refused at the socket's path gets EACCES although its group may connect; others of the group
// still connect, the mode stays, and lifting the refusals lets the uid in again.
TEST(UnixSocket, DeniedUidsAreRefusedAtThePathUntilLifted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "connecting as other users needs root";
    QTemporaryDir dir;
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    const QString path = dir.path() + "/service.sock";
    const std::string native = path.toStdString();
    const SocketRules rules(0660, kGroup);
    const UniqueFd socket = listenOnUnixSocket(path, rules);
    constexpr uid_t kSecondUid = 65533;
    constexpr uid_t kThirdUid = 65532;
    // The refusals rest on ACLs, which a file system may lack, and then the test has nothing to
    // check.
    if (!denyConnects(path, rules, {kOtherUid, kSecondUid}))
        GTEST_SKIP() << "no ACLs on this file system: " << std::strerror(errno);
    EXPECT_EQ(connectAs(native, kOtherUid, kGroup, {kGroup}), EACCES);
    EXPECT_EQ(connectAs(native, kSecondUid, kGroup, {kGroup}), EACCES);
    // In the same group but not on the list, so the refusal must go by uid and not by group.
    EXPECT_EQ(connectAs(native, kThirdUid, kGroup, {kGroup}), 0);
    EXPECT_EQ(connectAs(native, 0, 0), 0);
    struct stat status = {};
    ASSERT_EQ(::stat(native.c_str(), &status), 0);
    // On a file with an ACL, the group bits of the mode show the ACL's mask. They must still read
    // as 0660 with the refusals in place.
    EXPECT_EQ(status.st_mode & 07777, 0660u);

    // The new list replaces the old one: kOtherUid is missing from it and may connect again, while
    // kSecondUid stays refused.
    ASSERT_TRUE(denyConnects(path, rules, {kSecondUid}));
    EXPECT_EQ(connectAs(native, kOtherUid, kGroup, {kGroup}), 0);
    EXPECT_EQ(connectAs(native, kSecondUid, kGroup, {kGroup}), EACCES);
    ASSERT_TRUE(denyConnects(path, rules, {}));
    EXPECT_EQ(connectAs(native, kSecondUid, kGroup, {kGroup}), 0);
    EXPECT_EQ(connectAs(native, kOtherUid, kOtherUid), EACCES) << "the mode holds as before";
    EXPECT_TRUE(denyConnects(path, rules, {})) << "nothing to lift";
}

TEST(UnixSocket, APathThatCannotBeBoundIsRefused)
{
    QTemporaryDir dir;
    // The 120 characters of the name alone exceed the 108 bytes Linux has for a socket path,
    // however short the folder's path is.
    const QString tooLong = dir.path() + "/" + QString(120, QLatin1Char('s'));
    const auto errnoOf = [](const QString& path) {
        try {
            // The returned descriptor is dropped at once, since only the error matters. A call
            // that succeeds gives 0.
            listenOnUnixSocket(path);
        } catch (const FileError& error) {
            return error.errnoValue();
        }
        return 0;
    };
    EXPECT_EQ(errnoOf(tooLong), ENAMETOOLONG);
    EXPECT_EQ(errnoOf(dir.path() + "/missing/service.sock"), ENOENT);
    // After the trailing slash there is no name left to bind.
    EXPECT_EQ(errnoOf(dir.path() + "/"), EINVAL);
    // None of the three refusals may leave anything in the folder.
    EXPECT_EQ(entriesOf(dir.path()), QStringList());
}

} // namespace
} // namespace ravix::test

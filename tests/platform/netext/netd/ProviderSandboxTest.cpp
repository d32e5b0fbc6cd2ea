// The removal of a provider's runtime folder, which netd does as root in a folder the provider's user
// writes: whole at any depth, and what lies outside it stays, also where that user swaps a folder for a
// link meanwhile; the removal of what a tunnel's uid left in a place every user may write.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "platform/files/TunnelUids.h"
#include "platform/netext/netd/ProviderSandbox.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

class ProviderSandboxTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir(dir.path()).mkpath("outside"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("run"));
        for (const char* name : {"keep1", "keep2", "keep3"})
            ASSERT_TRUE(touch(outside() + "/" + name));
    }

    QString outside() const { return dir.filePath("outside"); }

    static bool touch(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }

    // A runtime folder holding `d`, a folder with files named as outside's, and `l`, a link to outside.
    QString makeRuntimeFolder(int round)
    {
        QString folder = dir.filePath(QString("run/tunnel-%1").arg(round));
        EXPECT_TRUE(QDir().mkpath(folder + "/d"));
        for (const char* name : {"keep1", "keep2", "keep3"})
            EXPECT_TRUE(touch(folder + "/d/" + name));
        EXPECT_TRUE(QFile::link(outside(), folder + "/l"));
        return folder;
    }

    int outsideFiles() const { return int(QDir(outside()).entryList(QDir::Files).size()); }

    QTemporaryDir dir;
};

TEST_F(ProviderSandboxTest, RemovesTheFolderAndItsLinksButNotWhatTheyPointTo)
{
    const QString folder = makeRuntimeFolder(0);
    ASSERT_TRUE(QDir().mkpath(folder + "/d/e/f"));
    ASSERT_TRUE(touch(folder + "/d/e/f/g"));
    ASSERT_TRUE(QFile::link(outside() + "/keep1", folder + "/d/e/file-link"));

    sandbox::removeRuntimeFolder(folder);

    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(outsideFiles(), 3);
}

TEST_F(ProviderSandboxTest, AFolderSwappedForALinkDuringTheRemovalLeavesWhatTheLinkPointsTo)
{
    // `d` and `l` trade places all the time, as a process of the provider's user can make them.
    for (int round = 0; round < 300 && outsideFiles() == 3; ++round) {
        const QByteArray folder = QFile::encodeName(makeRuntimeFolder(round));
        const QByteArray d = folder + "/d";
        const QByteArray l = folder + "/l";
        std::atomic<bool> stop{false};
        std::atomic<int> swaps{0};
        std::atomic<bool> unsupported{false};
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, d.constData(), AT_FDCWD, l.constData(), RENAME_EXCHANGE) == 0)
                    ++swaps;
                else if (errno == EINVAL || errno == ENOSYS)
                    unsupported = true;
            }
        });
        while (swaps.load() < 2 && !unsupported.load())
            std::this_thread::yield(); // the removal starts while they trade
        if (unsupported.load()) {
            stop = true;
            swapper.join();
            GTEST_SKIP() << "no exchanging rename here";
        }
        sandbox::removeRuntimeFolder(QFile::decodeName(folder));
        stop = true;
        swapper.join();
        EXPECT_EQ(outsideFiles(), 3) << "round " << round << " removed files through the link";
        sandbox::removeRuntimeFolder(QFile::decodeName(folder)); // what the race kept in place
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(folder)));
    }
}

// Far deeper than the walk keeps folders open (128), and wide down there, so that folders are opened again
// through ".." and read again from their start: everything goes, counted, and nothing a link points to.
TEST_F(ProviderSandboxTest, RemovesAFolderOfAnyDepthWholeAndCountsIt)
{
    const QString folder = makeRuntimeFolder(0); // d with 3 files, and a link: 5 entries with the folder
    std::size_t entries = 6;
    int at = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    for (int depth = 0; at >= 0 && depth < 300; ++depth) {
        for (const char* name : {"a", "b"})
            ::close(::openat(at, name, O_WRONLY | O_CREAT, 0600));
        entries += 3;
        if (depth == 250) {
            for (int wide = 0; wide < 20; ++wide) {
                const std::string name = "w" + std::to_string(wide);
                ASSERT_EQ(::mkdirat(at, name.c_str(), 0700), 0);
                const int inner = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
                ::close(::openat(inner, "f", O_WRONLY | O_CREAT, 0600));
                ASSERT_EQ(::symlinkat(QFile::encodeName(outside()).constData(), inner, "l"), 0);
                ::close(inner);
                entries += 3;
            }
        }
        ASSERT_EQ(::mkdirat(at, "n", 0700), 0);
        const int inner = ::openat(at, "n", O_RDONLY | O_DIRECTORY);
        ::close(at);
        at = inner;
    }
    ASSERT_GE(at, 0);
    ::close(at);

    const sandbox::RemovalCount count = sandbox::removeRuntimeFolder(folder);

    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(count.removed, entries);
    EXPECT_EQ(count.stayed, 0u);
    EXPECT_EQ(outsideFiles(), 3);
}

// What cannot be removed (here another file system mounted inside) stays, counted as staying with the
// folders that hold it; the walk does not cross into it.
TEST_F(ProviderSandboxTest, WhatCannotBeRemovedIsCountedAsStaying)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount";
    const QString folder = makeRuntimeFolder(0);
    const QString mountPoint = folder + "/d/m";
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (::mount("tmpfs", QFile::encodeName(mountPoint).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount here: " << std::strerror(errno);
    ASSERT_TRUE(touch(mountPoint + "/inside"));

    const sandbox::RemovalCount count = sandbox::removeRuntimeFolder(folder);

    EXPECT_EQ(count.stayed, 3u);  // m, d and the folder
    EXPECT_EQ(count.removed, 4u); // d's 3 files, the link
    EXPECT_TRUE(QFileInfo::exists(mountPoint + "/inside"));
    EXPECT_EQ(outsideFiles(), 3);
    ASSERT_EQ(::umount2(QFile::encodeName(mountPoint).constData(), MNT_DETACH), 0);
    EXPECT_EQ(sandbox::removeRuntimeFolder(folder).stayed, 0u);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// Below a place every user may write, what one uid owns goes (its folders with all in them, its links as
// themselves); what others own stays, also a folder of theirs in which the uid's file was, and all in the
// folders kept (the members' folders).
TEST_F(ProviderSandboxTest, RemovesWhatAUidOwnsBelowASharedPlace)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files for others";
    const uid_t uid = 3'900'000'000u + uid_t(getpid() % 100'000);
    const QString place = dir.filePath("shared");
    struct Entry
    {
        const char* path;
        char type; // f: file, d: folder, l: link to outside
        uid_t owner;
        bool stays;
    };
    // clang-format off
    const Entry entries[] = {
        {"mine",               'f', uid, false},
        {"mine-dir",           'd', uid, false},
        {"mine-dir/theirs",    'f', 0,   false}, // in the uid's folder: goes with it
        {"mine-dir/sub",       'd', uid, false},
        {"mine-dir/sub/file",  'f', uid, false},
        {"their-dir",          'd', 0,   true},
        {"their-dir/mine",     'f', uid, false},
        {"their-dir/keep",     'f', 0,   true},
        {"theirs",             'f', 0,   true},
        {"mine-link",          'l', uid, false},
        {"members",            'd', 0,   true},
        {"members/mine",       'f', uid, true},  // a tunnel's file in a member's folder stays
    };
    // clang-format on
    ASSERT_TRUE(QDir().mkpath(place));
    for (const Entry& entry : entries) {
        const QByteArray path = QFile::encodeName(place + "/" + entry.path);
        if (entry.type == 'f')
            ASSERT_TRUE(touch(QFile::decodeName(path)));
        else if (entry.type == 'd')
            ASSERT_EQ(::mkdir(path.constData(), 0777), 0);
        else
            ASSERT_EQ(::symlink(QFile::encodeName(outside() + "/keep1").constData(), path.constData()), 0);
        ASSERT_EQ(::lchown(path.constData(), entry.owner, entry.owner), 0);
    }

    const sandbox::RemovalCount count =
            sandbox::removeOwnedBelow(QFile::encodeName(place), uid, {QFile::encodeName(place + "/members")});

    for (const Entry& entry : entries)
        EXPECT_EQ(QFileInfo(place + "/" + entry.path).exists()
                        || QFileInfo(place + "/" + entry.path).isSymLink(),
                entry.stays)
                << entry.path;
    EXPECT_EQ(count.removed, 7u);
    EXPECT_EQ(count.stayed, 0u);
    EXPECT_TRUE(QFileInfo::exists(place));
    EXPECT_EQ(outsideFiles(), 3);
}

// Files in a member's folder get the folder's access list when netd opens it, but only those the member or a
// tunnel made: root's or another user's file that the member moved in keeps its owner's rules.
TEST_F(ProviderSandboxTest, AMembersFolderSharesOnlyFilesOfTheMemberAndTheTunnels)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to own files for others";
    constexpr uid_t kMember = 4321;
    constexpr uid_t kStranger = 4322;
    constexpr gid_t kTunnelGroup = 4324;
    const QString base = dir.filePath("members");
    ASSERT_TRUE(QDir().mkpath(base));
    try {
        sandbox::openMemberFolder(base, kMember, kTunnelGroup);
    } catch (const std::exception& error) {
        GTEST_SKIP() << "no access lists here: " << error.what();
    }
    const QString folder = base + "/" + QString::number(kMember);
    struct File
    {
        const char* name;
        uid_t owner;
        bool shared;
    };
    const File files[] = {{"member", kMember, true}, {"tunnel", kFirstTunnelUid + 3, true},
            {"root", 0, false}, {"stranger", kStranger, false}};
    for (const File& file : files) {
        const QByteArray path = QFile::encodeName(folder + "/" + file.name);
        ASSERT_TRUE(touch(QFile::decodeName(path)));
        ASSERT_EQ(::chown(path.constData(), file.owner, file.owner), 0);
        ASSERT_EQ(::chmod(path.constData(), 0640), 0);
        ASSERT_TRUE(::removexattr(path.constData(), "system.posix_acl_access") == 0 || errno == ENODATA);
    }

    sandbox::openMemberFolder(base, kMember, kTunnelGroup);

    for (const File& file : files) {
        const QByteArray path = QFile::encodeName(folder + "/" + file.name);
        const bool shared = ::getxattr(path.constData(), "system.posix_acl_access", nullptr, 0) > 0;
        EXPECT_EQ(shared, file.shared) << file.name;
        // What the member may read: its own, the tunnels' through the list, and nobody else's (the folder
        // reached as the application does; the test's own folders above it are closed to others).
        const pid_t child = ::fork();
        if (child == 0) {
            const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
            if (folderFd < 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(kMember, kMember, kMember) != 0
                    || ::setresuid(kMember, kMember, kMember) != 0)
                _exit(2);
            const int fd = ::openat(folderFd, file.name, O_RDONLY);
            _exit(fd >= 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
        EXPECT_EQ(WEXITSTATUS(status) == 0, file.shared) << file.name << ": read by the member";
    }
}

} // namespace
} // namespace ravix::test

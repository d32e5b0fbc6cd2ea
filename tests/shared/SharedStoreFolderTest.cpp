/*
 * Checks that SharedStoreFolder reads and writes only in a folder, and only files, whose kind,
 * owner and mode it accepts. The fixture gives each test its own base directory, and folder()
 * builds a new object for a given member each time, so state passes between calls through the file
 * system alone. The tests plant links, pipes, wrong owners or loose modes and expect StoreError.
 * Those that change owners need root, and one forks a child that gives up root to act as the
 * member.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shared/SharedStoreFolder.h"

namespace ravix::test {
namespace {

constexpr uid_t kOtherUid = 65534; // nobody
constexpr gid_t kOtherGid = 65534; // nogroup

// Runs `body` in a child process that is `kOtherUid` alone (no capability, no other group); its exit status:
// 0 when `body` returned true.
template <typename Body>
int exitStatusAsOtherUser(Body body)
{
    // The change of identity cannot be undone, so it happens in a child and the test process stays
    // root.
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: groups and group id need privileges that are lost once the user id
        // changes. Status 10 tells a failed switch apart from a body that returned false, which
        // gives 1.
        if (::setgroups(1, &kOtherGid) != 0 || ::setresgid(kOtherGid, kOtherGid, kOtherGid) != 0
                || ::setresuid(kOtherUid, kOtherUid, kOtherUid) != 0)
            ::_exit(10);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    // A child ended by a signal has no exit status and gives -1 as well, so it cannot pass for a
    // 0.
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class SharedStoreFolderTest : public testing::Test
{
protected:
    std::string base() const { return m_base.path().toStdString(); }
    std::string folderPath() const { return base() + "/net.example.app"; }
    // The member is the user the folder is meant for; by default it is the user running the tests,
    // so no change of owner is needed.
    SharedStoreFolder folder(uid_t member = ::getuid()) const
    {
        return SharedStoreFolder(base(), "net.example.app", member);
    }

    // Uses lstat so that a link is reported as itself; with stat, the check that a planted link
    // was replaced would look at the target.
    static struct stat statOf(const std::string& path)
    {
        struct stat info = {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }

    static void requireRoot()
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "changing owners needs root";
    }

    QTemporaryDir m_base;
};

TEST_F(SharedStoreFolderTest, CreatesFolderAndFilesWith0770)
{
    // With this mask a plain mkdir with 0770 would give 0750, so the expected modes show that the
    // store sets them itself. The mask belongs to the whole process and is put back at once.
    const mode_t oldMask = ::umask(022);
    folder().write("status.data", "idle");
    ::umask(oldMask);

    EXPECT_EQ(statOf(folderPath()).st_mode & 07777, 0770u);
    EXPECT_EQ(statOf(folderPath() + "/status.data").st_mode & 07777, 0770u);
    EXPECT_EQ(folder().read("status.data"), QByteArray("idle"));
    // Only the file itself is left behind, no temporary.
    EXPECT_EQ(QDir(QString::fromStdString(folderPath()))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"status.data"});
}

TEST_F(SharedStoreFolderTest, ReplacesWholeFile)
{
    folder().write("status.data", "a much longer content");
    // The new content is shorter, so bytes of the old one would remain if the file were
    // overwritten in place without truncation.
    folder().write("status.data", "stop");
    EXPECT_EQ(folder().read("status.data"), QByteArray("stop"));
}

TEST_F(SharedStoreFolderTest, TightensLoosenedFolderOfItsOwn)
{
    ASSERT_EQ(::mkdir(folderPath().c_str(), 0755), 0);
    ::chmod(folderPath().c_str(), 0755);
    // A folder of our own that others may merely read and enter is repaired; one that everybody
    // may write to is refused, as a later test shows.
    folder().ensure();
    EXPECT_EQ(statOf(folderPath()).st_mode & 07777, 0770u);
}

TEST_F(SharedStoreFolderTest, MissingFileAndRemovalReportNoSuchFile)
{
    try {
        folder().read("status.data");
        FAIL() << "read a missing file";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.errnoValue(), ENOENT);
    }
    try {
        folder().remove("status.data");
        FAIL() << "removed a missing file";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.errnoValue(), ENOENT);
    }
}

TEST_F(SharedStoreFolderTest, RefusesLinkPlantedAsFolder)
{
    QTemporaryDir elsewhere;
    // The target is a directory made by the same user, so an owner check that followed the link
    // would pass; the link itself has to be the reason to refuse.
    ASSERT_EQ(::symlink(elsewhere.path().toStdString().c_str(), folderPath().c_str()), 0);
    EXPECT_THROW(folder().write("packet-tunnel.data", "sealed"), StoreError);
    EXPECT_THROW(folder().ensure(), StoreError);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST_F(SharedStoreFolderTest, NeverReadsOrWritesThroughPlantedFileLink)
{
    QTemporaryDir elsewhere;
    const std::string target = elsewhere.path().toStdString() + "/victim";
    {
        QFile victim(QString::fromStdString(target));
        ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
        victim.write("precious");
    }
    // The folder has to exist before a link can be planted in it, and it is made by the store so
    // that only the file is at fault.
    folder().ensure();
    ASSERT_EQ(::symlink(target.c_str(), (folderPath() + "/status.data").c_str()), 0);

    EXPECT_THROW(folder().read("status.data"), StoreError);
    folder().write("status.data", "stop"); // replaces the link, not its target
    EXPECT_FALSE(S_ISLNK(statOf(folderPath() + "/status.data").st_mode));
    EXPECT_EQ(folder().read("status.data"), QByteArray("stop"));
    QFile victim(QString::fromStdString(target));
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), QByteArray("precious"));
}

TEST_F(SharedStoreFolderTest, RefusesHardLinkAndFifo)
{
    folder().write("status.data", "idle");
    // Both names now lead to one file with a link count of 2. It is a regular file with the right
    // owner and mode, so the count is what gives it away.
    ASSERT_EQ(::link((folderPath() + "/status.data").c_str(), (folderPath() + "/packet-tunnel.data").c_str()),
            0);
    EXPECT_THROW(folder().read("packet-tunnel.data"), StoreError);

    // The name has to be free before mkfifo can take it. An ordinary open of a pipe for reading
    // waits for a writer, and none ever comes here.
    ASSERT_EQ(::unlink((folderPath() + "/packet-tunnel.data").c_str()), 0);
    ASSERT_EQ(::mkfifo((folderPath() + "/packet-tunnel.data").c_str(), 0600), 0);
    EXPECT_THROW(folder().read("packet-tunnel.data"), StoreError); // and does not block
}

TEST_F(SharedStoreFolderTest, RefusesWorldWritableFolder)
{
    ASSERT_EQ(::mkdir(folderPath().c_str(), 0700), 0);
    // The mode given to mkdir is cut by the umask, so chmod is needed to really get 0777.
    ASSERT_EQ(::chmod(folderPath().c_str(), 0777), 0);
    EXPECT_THROW(folder().read("status.data"), StoreError);
    EXPECT_EQ(statOf(folderPath()).st_mode & 07777, 0777u); // not ours to repair silently
}

TEST_F(SharedStoreFolderTest, BaseFolderItselfMustNotBeWorldWritable)
{
    // The sticky bit, as on /tmp, does not make the folder acceptable: the write is refused and
    // the mode stays 01777.
    ASSERT_EQ(::chmod(base().c_str(), 01777), 0);
    EXPECT_THROW(SharedStoreFolder(base(), "", ::getuid()).write("status.data", "idle"), StoreError);
    EXPECT_EQ(statOf(base()).st_mode & 07777, 01777u);
}

TEST_F(SharedStoreFolderTest, RefusesFolderAndFileOfAnotherUser)
{
    requireRoot();
    folder(kOtherUid).write("status.data", "idle"); // made by root for member "nobody"
    // 4242 is neither root, who runs the test, nor the member, so the folder belongs to a
    // stranger.
    ASSERT_EQ(::chown(folderPath().c_str(), 4242, 4242), 0);
    EXPECT_THROW(folder(kOtherUid).read("status.data"), StoreError);

    // The folder goes back to the member first, so that the second refusal can come only from the
    // owner of the file.
    ASSERT_EQ(::chown(folderPath().c_str(), kOtherUid, 0), 0);
    ASSERT_EQ(::chown((folderPath() + "/status.data").c_str(), 4242, 4242), 0);
    EXPECT_THROW(folder(kOtherUid).read("status.data"), StoreError);
}

TEST_F(SharedStoreFolderTest, RootHandsFolderAndFilesToTheMember)
{
    requireRoot();
    ::chmod(base().c_str(), 0755);
    // Root does the writing, yet folder and file must end up owned by the member, who could not
    // use them under 0770 otherwise.
    folder(kOtherUid).write("packet-tunnel.data", "sealed");
    EXPECT_EQ(statOf(folderPath()).st_uid, kOtherUid);
    EXPECT_EQ(statOf(folderPath() + "/packet-tunnel.data").st_uid, kOtherUid);
    EXPECT_EQ(statOf(folderPath() + "/packet-tunnel.data").st_mode & 07777, 0770u);
    EXPECT_EQ(folder(kOtherUid).read("packet-tunnel.data"), QByteArray("sealed"));
}

// As installed: root's base folder lets members only pass through (0701), and each member's folder in it is
// theirs. The member's process cannot read the base, and still reaches its own folder.
TEST_F(SharedStoreFolderTest, MemberWhoMayOnlyPassThroughTheBaseUsesItsFolder)
{
    requireRoot();
    // 0701 gives others the execute bit alone: they can reach a name they already know but cannot
    // list the directory.
    ASSERT_EQ(::chmod(base().c_str(), 0701), 0);
    const std::string name = std::to_string(kOtherUid);
    SharedStoreFolder(base(), name, kOtherUid).ensure(); // netd makes it for the member
    const SharedStoreFolder store(base(), name, kOtherUid);

    // True means that listing was denied, so exit status 0 below confirms the denial.
    const auto cannotListBase = [&] {
        DIR* listing = ::opendir(base().c_str());
        return listing == nullptr && errno == EACCES;
    };
    // Runs in the forked child, so a StoreError is caught here and turned into false; the child
    // then ends through _exit and does not unwind into its copy of the test runner.
    const auto usesTokenFile = [&] {
        try {
            store.write("packet-tunnel.data", "sealed");
            if (store.read("packet-tunnel.data") != QByteArray("sealed"))
                return false;
            store.remove("packet-tunnel.data");
            return true;
        } catch (const StoreError& error) {
            (void)std::fprintf(stderr, "%s\n", error.what());
            return false;
        }
    };
    EXPECT_EQ(exitStatusAsOtherUser(cannotListBase), 0) << "the member may not read the base";
    EXPECT_EQ(exitStatusAsOtherUser(usesTokenFile), 0)
            << "the member writes, reads and removes its token file";
    EXPECT_EQ(statOf(base() + "/" + name).st_uid, kOtherUid);
}

TEST_F(SharedStoreFolderTest, RefusesNamesThatAreNoSingleComponent)
{
    // Each of these would lead out of the folder, into another one, or to no file at all.
    for (const char* name : {"../x", "a/b", "..", ""})
        EXPECT_THROW(folder().write(name, "x"), StoreError) << name;
    // The folder name is held to the same rule as file names, or the store could be created beside
    // the base.
    EXPECT_THROW(SharedStoreFolder(base(), "../escape", ::getuid()).ensure(), StoreError);
}

} // namespace
} // namespace ravix::test

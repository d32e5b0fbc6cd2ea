/*
 * Checks the resolv.conf backend against files in a temporary directory: what apply() writes, what
 * revert(), the destructor or restoreResolvConfBackup() puts back, and how rewrites by other
 * programs are treated. The state lives on disk, in the file and its backup, so the tests compare
 * bytes, inodes, modes and link targets and not members of the backend. A daemon's crash is played
 * by a forked child that applies the settings and leaves through _exit, so that the backup stays
 * for the parent to restore. Following another program's rewrite needs the Qt event loop, which
 * runs here only inside QTest::qWaitFor.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "platform/netext/netd/dns/ResolvConfDnsBackend.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// The marker keeps a file that is missing or can't be opened apart from an empty one, so a
// comparison with empty content can't pass for a missing file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Opens the name in place: an existing file keeps its inode and mode, and a link is written
// through to its target. That is why tests remove a link first when they need a plain file. A
// failed ASSERT returns from this helper only; the calling test goes on.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// One server of each address family and a search domain, which apply() turns into two nameserver
// lines and then a search line.
DnsSettings fullTunnel()
{
    return DnsSettings{{QHostAddress("10.8.0.1"), QHostAddress("fd00:8::1")}, {"corp.example"}, {""}};
}

// gtest builds a new fixture for each test, so no file carries over from one test to the next.
// Backends are locals of the test bodies and are gone before the directory is removed, which lets
// their destructors still put the file back.
class ResolvConfTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.path() + "/resolv.conf"; }
    QString backup() const { return dir.path() + "/resolv.conf.backup"; }
};

} // namespace

TEST_F(ResolvConfTest, WritesTheTunnelsServersAndRestoresTheFile)
{
    writeAll(path(), "nameserver 192.0.2.53\n");
    auto backend = makeResolvConfDnsBackend(path(), backup());
    backend->apply(fullTunnel(), "tun0");
    EXPECT_EQ(readAll(path()),
            "# Written by ravix-netd while a VPN tunnel is up; restored when it ends.\n"
            "nameserver 10.8.0.1\nnameserver fd00:8::1\nsearch corp.example\n");
    // A second apply (new settings from a reconnect) must not back up our own file.
    backend->apply(DnsSettings{{QHostAddress("10.9.0.1")}, {}, {}}, "tun0");
    backend->revert();
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
    EXPECT_FALSE(QFile::exists(backup()));
}

TEST_F(ResolvConfTest, PutsBackALinkAsALinkAndAMissingFileAsMissing)
{
    // The target is relative and need not exist from the temporary directory, so the backend has
    // to keep the link's own text and can't rely on reading through it.
    ASSERT_EQ(symlink("../run/systemd/resolve/stub-resolv.conf", QFile::encodeName(path()).constData()), 0);
    {
        auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->apply(fullTunnel(), "tun0");
        // isFile() follows links, so it takes both checks to tell a plain file from a link to one.
        EXPECT_TRUE(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink());
    } // the destructor reverts
    EXPECT_EQ(QFile::symLinkTarget(path()).isEmpty(), false);
    // readlink() adds no terminating zero. The zeroed buffer and the one byte held back from the
    // size leave the target a proper string.
    char target[256] = {};
    ASSERT_GT(readlink(QFile::encodeName(path()).constData(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "../run/systemd/resolve/stub-resolv.conf");

    // Removes the link itself, not its target, so the second half starts with no resolv.conf.
    QFile::remove(path());
    auto backend = makeResolvConfDnsBackend(path(), backup());
    backend->apply(fullTunnel(), "tun0");
    backend->revert();
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(ResolvConfTest, ABackupLeftByACrashIsRestoredAtTheNextStart)
{
    writeAll(path(), "nameserver 192.0.2.53\n");
    // The daemon applies the settings and dies: no revert.
    const pid_t daemon = fork();
    // The child works on the same directory as the parent, so its files are there after it has
    // gone. It must not return from the test body: that would run the fixture's teardown in the
    // child and delete the directory under the parent.
    if (daemon == 0) {
        const auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->apply(fullTunnel(), "tun0");
        _exit(0); // no destructor, no revert
    }
    int status = 0;
    // Waits for the child's end before looking at the files; the exit status of 0 shows that
    // apply() came back without a crash or an exception.
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Without this the restore below could pass with nothing done, as the file would already hold
    // the expected bytes.
    ASSERT_NE(readAll(path()), "nameserver 192.0.2.53\n");
    ASSERT_TRUE(QFile::exists(backup()));
    // Gets only the backup's path: where to restore to is stored in the backup, as its "path"
    // member.
    restoreResolvConfBackup(backup());
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
    EXPECT_FALSE(QFile::exists(backup()));
    EXPECT_NO_THROW(restoreResolvConfBackup(backup())) << "no backup is nothing to do";
}

// Another program writes the file while the tunnel is up (a DHCP client's new lease), each way such a
// program writes: the tunnel's servers go back in, and the tunnel's end puts back that program's newest
// file, not the one from before the connect.
TEST_F(ResolvConfTest, AFileRewrittenWhileUpIsFollowedAndTheNewestIsPutBackAtTheEnd)
{
    writeAll(path(), "nameserver 192.0.2.53\n");
    auto backend = makeResolvConfDnsBackend(path(), backup());
    backend->apply(fullTunnel(), "tun0");
    // Kept as the reference: after each rewrite the file has to come back to these very bytes.
    const QByteArray ours = readAll(path());
    struct Rewrite
    {
        const char* name;
        std::function<void()> write;
    };
    const QString other = dir.path() + "/other";
    const std::vector<Rewrite> rewrites = {
            {"in place", [&] { writeAll(path(), "nameserver 192.0.2.60\n"); }},
            {"renamed over it",
                    [&] {
                        writeAll(other, "nameserver 192.0.2.61\nsearch lease.example\n");
                        // A rename puts a new inode under the name, so following the old file
                        // alone would miss this change.
                        ASSERT_EQ(::rename(QFile::encodeName(other).constData(),
                                          QFile::encodeName(path()).constData()),
                                0);
                    }},
            {"emptied", [&] { writeAll(path(), ""); }},
            {"a link put in its place",
                    [&] {
                        // symlink() fails when the name exists, so the file has to go first, and
                        // for a moment there is none.
                        QFile::remove(path());
                        ASSERT_EQ(symlink("stub-resolv.conf", QFile::encodeName(path()).constData()), 0);
                    }},
            {"in place again", [&] { writeAll(path(), "nameserver 192.0.2.62\n"); }},
    };
    for (const auto& rewrite : rewrites) {
        SCOPED_TRACE(rewrite.name);
        rewrite.write();
        // Runs the event loop, which the backend needs to see the change. It can't succeed too
        // early: each rewrite has just made the content differ from ours, the dangling link by
        // reading as "<absent>".
        EXPECT_TRUE(QTest::qWaitFor([&] { return readAll(path()) == ours; }, 10'000))
                << readAll(path()).toStdString();
        EXPECT_FALSE(QFileInfo(path()).isSymLink());
    }
    backend->revert();
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.62\n");
    EXPECT_FALSE(QFile::exists(backup()));
}

// A file another program wrote after ours and before the end (the change not yet followed, or after a
// crash of the daemon) stays as that program wrote it; the backup goes.
TEST_F(ResolvConfTest, AFileAnotherProgramWroteAfterOursIsKeptAtTheEnd)
{
    writeAll(path(), "nameserver 192.0.2.53\n");
    {
        auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->apply(fullTunnel(), "tun0");
        // No event loop turn comes between this write and revert(), so revert() has to find out by
        // itself that the file is no longer the tunnel's.
        writeAll(path(), "nameserver 192.0.2.70\n");
        backend->revert(); // at once: the event loop has not run
        EXPECT_EQ(readAll(path()), "nameserver 192.0.2.70\n");
        EXPECT_FALSE(QFile::exists(backup()));
    }
    // The same rule after a crash, once with a plain file and once with a link in the place of the
    // daemon's file.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file");
        QFile::remove(path());
        writeAll(path(), "nameserver 192.0.2.53\n");
        const pid_t daemon = fork();
        if (daemon == 0) {
            const auto backend = makeResolvConfDnsBackend(path(), backup());
            backend->apply(fullTunnel(), "tun0");
            _exit(0); // no destructor, no revert
        }
        int status = 0;
        ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
        ASSERT_TRUE(QFile::exists(backup()));
        // Makes room for symlink(), and makes the plain file a new one and not a rewrite of the
        // daemon's.
        QFile::remove(path());
        if (link)
            ASSERT_EQ(symlink("stub-resolv.conf", QFile::encodeName(path()).constData()), 0);
        else
            writeAll(path(), "nameserver 192.0.2.71\n");
        restoreResolvConfBackup(backup());
        EXPECT_FALSE(QFile::exists(backup()));
        if (link)
            EXPECT_TRUE(QFileInfo(path()).isSymLink());
        else
            EXPECT_EQ(readAll(path()), "nameserver 192.0.2.71\n");
    }
}

// prepare() writes the backup ahead, beside the backup; apply() puts it in the backup's place when the
// file is unchanged and writes the backup itself when the file changed in between; settings that never
// come leave nothing; and another tunnel's backup is never touched before the settings come.
TEST_F(ResolvConfTest, APreparedBackupTakesTheBackupsPlaceOnlyWhileTheFileIsUnchanged)
{
    // A rename keeps the inode, while writing a new file gives another, so equal numbers show that
    // the prepared file itself was moved into place. A missing file gives 0.
    const auto inodeOf = [](const QString& file) {
        struct stat info = {};
        return stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    // Hidden files are listed too, so a temporary file left behind fails the exact comparisons
    // below.
    const auto files = [&] { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const auto prepared = [&] {
        // The end of the prepared file's name is not fixed, hence the pattern. No match and
        // several matches both give an empty string, so a wait on it ends only with exactly one.
        const QStringList names = QDir(dir.path()).entryList({"resolv.conf.backup.prepared-*"}, QDir::Files);
        return names.size() == 1 ? dir.path() + "/" + names.first() : QString();
    };
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed before apply" : "unchanged");
        writeAll(path(), "nameserver 192.0.2.53\n");
        auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->prepare();
        // prepare() returns before its file has to be there, so the test waits for the file to
        // appear.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !prepared().isEmpty(); }, 30000));
        EXPECT_FALSE(QFile::exists(backup()));
        // Taken before apply(), since the prepared name is gone afterwards.
        const ino_t ahead = inodeOf(prepared());
        if (changed)
            writeAll(path(), "nameserver 192.0.2.99\n");
        backend->apply(fullTunnel(), "tun0");
        if (!changed)
            EXPECT_EQ(inodeOf(backup()), ahead) << "the prepared file itself";
        EXPECT_EQ(files(), QStringList({"resolv.conf", "resolv.conf.backup"}));
        EXPECT_TRUE(readAll(path()).startsWith("# Written by ravix-netd"));
        backend->revert();
        EXPECT_EQ(readAll(path()), changed ? "nameserver 192.0.2.99\n" : "nameserver 192.0.2.53\n");
        EXPECT_EQ(files(), QStringList({"resolv.conf"}));
    }

    // A tunnel being superseded still holds the file when the next one starts.
    writeAll(path(), "nameserver 192.0.2.53\n");
    auto holding = makeResolvConfDnsBackend(path(), backup());
    holding->apply(fullTunnel(), "tun0");
    // The bytes of the first tunnel's backup, which must stay the same through the prepare, revert
    // and destruction of another backend on the same paths.
    const QByteArray held = readAll(backup());
    {
        auto next = makeResolvConfDnsBackend(path(), backup());
        next->prepare();
        next->revert(); // waits for what it prepared, then drops it
        EXPECT_EQ(readAll(backup()), held);
        next->prepare();
    } // the destructor too
    EXPECT_EQ(readAll(backup()), held);
    auto next = makeResolvConfDnsBackend(path(), backup());
    next->prepare();
    holding->revert();
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
    next->apply(fullTunnel(), "tun0"); // its prepared copy held the tunnel's file: not the backup
    next->revert();
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
    EXPECT_EQ(files(), QStringList({"resolv.conf"}));
}

TEST_F(ResolvConfTest, SplitDnsLeavesTheFileAlone)
{
    writeAll(path(), "nameserver 192.0.2.53\n");
    auto backend = makeResolvConfDnsBackend(path(), backup());
    // resolv.conf has no way to name a server for one domain only, so settings limited to
    // corp.example leave it as it was, byte for byte.
    backend->apply(DnsSettings{{QHostAddress("10.8.0.1")}, {}, {"corp.example"}}, "tun0");
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
}

namespace {

// lstat() looks at a link and not at its target. The mask drops the file type and keeps the
// permission bits, so the result compares directly with values such as 0640; a missing file gives
// 0.
mode_t modeOf(const QString& path)
{
    struct stat info = {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// Empty when the name is missing or is not a link, so a comparison with a target fails and doesn't
// read stale bytes.
QString linkTarget(const QString& path)
{
    char target[256] = {};
    return readlink(QFile::encodeName(path).constData(), target, sizeof(target) - 1) > 0 ? QString(target)
                                                                                         : QString();
}

} // namespace

TEST_F(ResolvConfTest, TheBackupOfEachKindToExactBytes)
{
    const std::string p = path().toStdString();
    writeAll(path(), "nameserver 192.0.2.53\n");
    ASSERT_EQ(chmod(QFile::encodeName(path()).constData(), 0640), 0);
    {
        auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->apply(fullTunnel(), "tun0");
        // The mode is stored in decimal: 0640 is 6*64 + 4*8 = 416. The content is stored as
        // encoded text, and the order of the members is part of what is checked.
        EXPECT_EQ(readAll(backup()).toStdString(),
                R"({"path":")" + p
                        + R"(","kind":"file","mode":416,"content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg=="})");
        // The backup is readable by its owner only, whatever the mode of the file it stands for:
        // 0640 here.
        EXPECT_EQ(modeOf(backup()), 0600u);
    }
    EXPECT_EQ(modeOf(path()), 0640u) << "the mode comes back with the content";

    QFile::remove(path());
    ASSERT_EQ(symlink("../run/stub-resolv.conf", QFile::encodeName(path()).constData()), 0);
    {
        auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->apply(fullTunnel(), "tun0");
        // A link is stored by its target text as it stands, still relative, with no mode and no
        // content.
        EXPECT_EQ(readAll(backup()).toStdString(),
                R"({"path":")" + p + R"(","kind":"symlink","target":"../run/stub-resolv.conf"})");
    }

    QFile::remove(path());
    auto backend = makeResolvConfDnsBackend(path(), backup());
    backend->apply(fullTunnel(), "tun0");
    // A missing file still gets a backup, so that a later restore knows to remove the tunnel's
    // file.
    EXPECT_EQ(readAll(backup()).toStdString(), R"({"path":")" + p + R"(","kind":"absent"})");
}

// Backups as a daemon that died left them, old and damaged ones among them: what the next start puts back.
TEST_F(ResolvConfTest, StoredBackupsAndWhatIsRestored)
{
    // Starts with the header line that apply() writes, so it stands for the daemon's own file. A
    // file of another program would be kept and not replaced.
    const QByteArray tunnels = "# Written by ravix-netd while a VPN tunnel is up; restored when it ends.\n"
                               "nameserver 10.8.0.1\n";
    // "@" stands in for the path, which is known only at run time. Mode 384 is 0600, as 6*64 =
    // 384.
    const QByteArray good =
            R"({"path":"@","kind":"file","mode":384,"content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg=="})";
    enum Outcome {
        Restored, // resolv.conf holds "nameserver 192.0.2.53\n" with `mode`, the backup is gone
        Linked,   // resolv.conf is a link to ../stub
        Removed,  // no resolv.conf, the backup is gone
        Refused,  // throws; resolv.conf and the backup stay as they are
    };
    struct Case
    {
        const char* name;
        QByteArray stored;
        Outcome outcome;
        mode_t mode = 0;
    };
    // A mode that is missing or of the wrong type falls back to 0644, and a fraction is cut, 416.9
    // to 416, which is 0640. Path, kind, content and target have no such fallback: without a
    // usable one nothing can be put back, so the backup is refused. The truncated row loses its
    // last 20 bytes, which ends it inside the content string.
    const std::vector<Case> cases = {
            {"file", good, Restored, 0600},
            {"file without a mode (0644)",
                    R"({"path":"@","kind":"file","content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg=="})", Restored,
                    0644},
            {"mode as a fraction",
                    R"({"path":"@","kind":"file","mode":416.9,"content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg=="})",
                    Restored, 0640},
            {"mode as text",
                    R"({"path":"@","kind":"file","mode":"0600","content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg=="})",
                    Restored, 0644},
            {"mode null",
                    R"({"path":"@","kind":"file","mode":null,"content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg=="})",
                    Restored, 0644},
            {"members in another order, one more",
                    R"({"content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg==","mode":384,"kind":"file","path":"@","v":2})",
                    Restored, 0600},
            {"unknown kind with content",
                    R"({"path":"@","kind":"fifo","content":"bmFtZXNlcnZlciAxOTIuMC4yLjUzCg=="})", Restored,
                    0644},
            {"symlink", R"({"path":"@","kind":"symlink","target":"../stub"})", Linked},
            {"absent", R"({"path":"@","kind":"absent"})", Removed},
            {"empty file", "", Refused},
            {"not JSON", "nameserver 192.0.2.53\n", Refused},
            {"truncated", good.left(good.size() - 20), Refused},
            {"not an object", R"(["@","file"])", Refused},
            {"no path", R"({"kind":"absent"})", Refused},
            {"no kind", R"({"path":"@"})", Refused},
            {"kind null", R"({"path":"@","kind":null})", Refused},
            {"kind a number", R"({"path":"@","kind":1})", Refused},
            {"path a number", R"({"path":7,"kind":"absent"})", Refused},
            {"path null", R"({"path":null,"kind":"absent"})", Refused},
            {"file without content", R"({"path":"@","kind":"file","mode":384})", Refused},
            {"content a number", R"({"path":"@","kind":"file","mode":384,"content":5})", Refused},
            {"content null", R"({"path":"@","kind":"file","mode":384,"content":null})", Refused},
            {"symlink without target", R"({"path":"@","kind":"symlink"})", Refused},
            {"target a list", R"({"path":"@","kind":"symlink","target":["../stub"]})", Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before may have left a link, and writeAll() would write through it to ../stub.
        QFile::remove(path());
        writeAll(path(), tunnels);
        QByteArray stored = c.stored;
        // replace() changes `stored` itself, so the later comparison sees the bytes that were
        // really written, with the real path in them.
        writeAll(backup(), stored.replace("\"@\"", "\"" + path().toUtf8() + "\""));

        if (c.outcome == Refused) {
            // A refusal must come before anything is touched: both files are compared with what
            // they held before the call.
            EXPECT_THROW(restoreResolvConfBackup(backup()), std::exception);
            EXPECT_EQ(readAll(path()), tunnels);
            EXPECT_EQ(readAll(backup()), stored);
            continue;
        }
        EXPECT_NO_THROW(restoreResolvConfBackup(backup()));
        EXPECT_FALSE(QFile::exists(backup()));
        if (c.outcome == Restored) {
            EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
            EXPECT_EQ(modeOf(path()), c.mode);
        } else if (c.outcome == Linked) {
            EXPECT_EQ(linkTarget(path()), "../stub");
        } else {
            EXPECT_FALSE(QFileInfo::exists(path()));
        }
    }
}

} // namespace ravix::test

/*
 * Runs the resolv.conf backend against a file and a backup path inside a temporary folder, so the
 * machine's own resolver settings are not touched. Each test puts the file in a starting state,
 * applies tunnel settings and compares the bytes or the link found afterwards. The way back is
 * taken by an explicit revert, by the backend's destructor, or from the backup alone after a
 * process ended without either.
 */
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/netext/netd/ResolvConfDnsBackend.h"

using namespace ravix::platform;

namespace {

// A file that cannot be opened reads as a marker text, so a missing file does not compare equal to
// an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

DnsSettings fullTunnel()
{
    return DnsSettings{{QHostAddress("10.8.0.1"), QHostAddress("fd00:8::1")}, {"corp.example"}, {""}};
}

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
    ASSERT_EQ(symlink("../run/systemd/resolve/stub-resolv.conf", QFile::encodeName(path()).constData()), 0);
    {
        auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->apply(fullTunnel(), "tun0");
        EXPECT_TRUE(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink());
    } // the destructor reverts
    EXPECT_EQ(QFile::symLinkTarget(path()).isEmpty(), false);
    // readlink gives the link's text as stored, where symLinkTarget would give an absolute path.
    // It writes no terminator, so the last byte is held back and stays zero.
    char target[256] = {};
    ASSERT_GT(readlink(QFile::encodeName(path()).constData(), target, sizeof(target) - 1), 0);
    EXPECT_STREQ(target, "../run/systemd/resolve/stub-resolv.conf");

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
    // The child must leave by _exit: a normal return would also run the fixture's destructor and
    // delete the folder the parent still checks.
    if (daemon == 0) {
        const auto backend = makeResolvConfDnsBackend(path(), backup());
        backend->apply(fullTunnel(), "tun0");
        _exit(0); // no destructor, no revert
    }
    int status = 0;
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_NE(readAll(path()), "nameserver 192.0.2.53\n");
    ASSERT_TRUE(QFile::exists(backup()));
    // Only the backup's path is passed, yet path() is restored: where the file belongs has to be
    // found from the backup.
    restoreResolvConfBackup(backup());
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
    EXPECT_FALSE(QFile::exists(backup()));
    EXPECT_NO_THROW(restoreResolvConfBackup(backup())) << "no backup is nothing to do";
}

TEST_F(ResolvConfTest, SplitDnsLeavesTheFileAlone)
{
    writeAll(path(), "nameserver 192.0.2.53\n");
    auto backend = makeResolvConfDnsBackend(path(), backup());
    backend->apply(DnsSettings{{QHostAddress("10.8.0.1")}, {}, {"corp.example"}}, "tun0");
    EXPECT_EQ(readAll(path()), "nameserver 192.0.2.53\n");
}

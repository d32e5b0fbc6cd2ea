/*
 * Checks that a root process and an unprivileged member can share files in a world-writable folder
 * without torn reads or misuse of links and foreign folders. Each test runs the probe program,
 * directly as root or through runuser as the member, and judges its exit code or printed word, in
 * places also the state left on disk. The fixture is built anew for each test, so the base folder
 * starts empty.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/files/E2EHelpers.h"

namespace ravix::test {
namespace {

using test::run;

constexpr auto kKeyHex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
constexpr auto kFolder = "net.ravix.RAVIX";
// Each round checks one token read and one status read, so 400 rounds make 800 checked reads per
// process.
constexpr int kIterations = 400;

// Root (the provider) and a throwaway member (the application) share a base folder like /var/tmp.
class SharedFilesE2ETest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "a second user and root-owned files need root";
        ASSERT_TRUE(m_base.isValid());
        // QTemporaryDir opens the folder to its owner only. 01777 lets the member create entries
        // too, while the sticky bit keeps it from removing or renaming root's.
        ASSERT_EQ(::chmod(m_base.path().toUtf8().constData(), 01777), 0);
        m_user = std::make_unique<test::ThrowawayUser>("ravixwirf" + test::uniqueSuffix());
        ASSERT_TRUE(m_user->ok()) << m_user->error().toStdString();
    }

    QString base() const { return m_base.path(); }
    QString uid() const { return QString::number(m_user->uid()); }

    QStringList statusArgs(const QString& folder, const std::optional<QString>& word = std::nullopt) const
    {
        // Counting its own name, the probe sees five arguments without a word and only reads; with
        // six it writes, then reads back. The uid is the member's even when root runs the probe.
        QStringList args{"status", base(), folder, uid()};
        if (word)
            args << *word;
        return args;
    }

    QTemporaryDir m_base{"/tmp/ravix-wire-e2e-XXXXXX"};
    std::unique_ptr<test::ThrowawayUser> m_user;
};

TEST_F(SharedFilesE2ETest, RootAndMemberWriteConcurrentlyAndNeverLeaveAnUnreadableFile)
{
    const QStringList rootArgs{"storm", base(), kFolder, uid(), kKeyHex, "root",
            QString::number(kIterations)};
    const QStringList memberArgs{"storm", base(), kFolder, uid(), kKeyHex, "member",
            QString::number(kIterations)};
    QProcess root;
    QProcess member;
    // Both processes start before either is waited for; otherwise the storms would run one after
    // the other and never collide.
    root.start(test::probePath(), rootArgs);
    member.start("runuser", m_user->as(test::probePath(), memberArgs));
    ASSERT_TRUE(root.waitForFinished(-1));
    ASSERT_TRUE(member.waitForFinished(-1));
    EXPECT_EQ(root.exitCode(), 0) << "bad reads as root: " << root.readAllStandardOutput().toStdString()
                                  << root.readAllStandardError().toStdString();
    EXPECT_EQ(member.exitCode(), 0) << "bad reads as member: " << member.readAllStandardOutput().toStdString()
                                    << member.readAllStandardError().toStdString();

    // Whoever wrote last, both files belong to the member and keep 0770, and no temporary is left.
    const QString folder = base() + "/" + kFolder;
    for (const QString& path : {folder, folder + "/packet-tunnel.data", folder + "/status.data"}) {
        struct stat info = {};
        ASSERT_EQ(::lstat(path.toUtf8().constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(info.st_uid, m_user->uid()) << path.toStdString();
        EXPECT_EQ(info.st_mode & 07777, 0770u) << path.toStdString();
    }
    // The loop has found both data files, so a third entry would be a leftover; Hidden makes dot
    // files count as well.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(SharedFilesE2ETest, RootRefusesALinkTheMemberPlanted)
{
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    // The member plants <base>/<folder> → a folder only root can write.
    const test::Run planted = run("runuser", m_user->as("ln", {"-s", target.path(), base() + "/planted"}));
    ASSERT_EQ(planted.exitCode, 0) << planted.err.toStdString();

    const test::Run write = run(test::probePath(), statusArgs("planted", QString("stop")));
    EXPECT_EQ(write.out, "<none>");
    // A failed read back does not prove that nothing was written, so the link's target is checked
    // itself.
    EXPECT_TRUE(QDir(target.path()).isEmpty()) << "root wrote through the link";
}

TEST_F(SharedFilesE2ETest, MemberRefusesAFolderOfAnotherUser)
{
    // A folder owned by a third user ("nobody") with a status file that says stop.
    const QString folder = base() + "/foreign";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // Leaving this scope closes the file, which writes out the buffered word before the probes
        // look for it.
        QFile file(folder + "/status.data");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stop");
    }
    ::chmod(folder.toUtf8().constData(), 0775);
    ::chmod((folder + "/status.data").toUtf8().constData(), 0664);
    ASSERT_EQ(::chown(folder.toUtf8().constData(), 65534, 65534), 0);
    ASSERT_EQ(::chown((folder + "/status.data").toUtf8().constData(), 65534, 65534), 0);

    // Modes 0775 and 0664 let others read the word, so permissions alone would not stop the member
    // here.
    const test::Run asMember = run("runuser", m_user->as(test::probePath(), statusArgs("foreign")));
    EXPECT_EQ(asMember.out, "<none>");
    const test::Run asRoot = run(test::probePath(), statusArgs("foreign"));
    EXPECT_EQ(asRoot.out, "<none>");
}

TEST_F(SharedFilesE2ETest, MemberReadsWhatRootWrote)
{
    const test::Run write = run(test::probePath(), statusArgs(kFolder, QString("stop")));
    ASSERT_EQ(write.out, "stop") << write.err.toStdString();
    const test::Run read = run("runuser", m_user->as(test::probePath(), statusArgs(kFolder)));
    EXPECT_EQ(read.out, "stop") << read.err.toStdString();
    // Root created the file, so this fails if root's write leaves something the member cannot
    // replace.
    const test::Run overwrite =
            run("runuser", m_user->as(test::probePath(), statusArgs(kFolder, QString("idle"))));
    EXPECT_EQ(overwrite.out, "idle") << overwrite.err.toStdString();
}

} // namespace
} // namespace ravix::test

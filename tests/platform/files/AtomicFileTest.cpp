/*
 * Exercises replacing a file in one step, at once or in pieces, and the checks made before a file
 * is read. The tests work in a fresh temporary folder, and a second folder holds files that links
 * lead to and that must stay as they are. After a write they compare content, mode and the
 * folder's listing, so a temporary left behind shows up as an extra name. Failures come as
 * FileError: the write cases check both the step and the errno, the read cases the errno alone.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/UniqueFd.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

class AtomicFileTest : public testing::Test
{
protected:
    std::string path(const char* name) const { return m_folder.path().toStdString() + "/" + name; }
    QString qpath(const char* name) const { return QString::fromStdString(path(name)); }

    static void put(const std::string& path, const QByteArray& bytes)
    {
        // The QFile closes when this helper returns, so the bytes are in the file before the test
        // goes on. A failed ASSERT here leaves only the helper, not the calling test.
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    static QByteArray contentOf(const std::string& path)
    {
        QFile file(QString::fromStdString(path));
        // The marker text keeps a file that cannot be opened apart from one that is merely empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static struct stat lstatOf(const std::string& path)
    {
        // lstat reports a link as a link, which lets a test see whether a link at the path was
        // really replaced. If it fails, the zeroed struct is returned and its mode matches no file
        // type.
        struct stat info = {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info;
    }
    QStringList entries() const
    {
        // Hidden shows temporaries whose names start with a dot, and System shows dangling links,
        // pipes and sockets, so nothing left behind escapes the listing. Sorting by name makes the
        // result comparable with a fixed list.
        return QDir(m_folder.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    }

    QTemporaryDir m_folder;
    // Kept apart from m_folder so that link targets never count in entries().
    QTemporaryDir m_elsewhere;
};

// A write that is not flushed to the disk is the same write for every process.
TEST_F(AtomicFileTest, WritesTheExactModeWhateverTheUmask)
{
    for (const bool durable : {true, false}) {
        // Under a umask of 0077 a file created with 0644 would come out as 0600 and one with 0770
        // as 0700, so those two show that the mode is set explicitly. 0600 comes through the umask
        // unchanged.
        for (const mode_t mode : {mode_t{0600}, mode_t{0644}, mode_t{0770}}) {
            WriteRules rules{mode};
            rules.durable = durable;
            // The mode goes in as a decimal number, so 0600 gives "content 384 durable". The six
            // rounds write six different texts, and content left from the round before cannot pass
            // for the new one.
            const QByteArray content = "content " + QByteArray::number(mode) + (durable ? " durable" : "");
            // The umask belongs to the whole process, so it is narrowed just around the write and
            // put back before anything else creates files.
            const mode_t oldMask = ::umask(0077);
            writeFileAtomically(qpath("file"), content, rules);
            ::umask(oldMask);
            EXPECT_EQ(lstatOf(path("file")).st_mode & 07777, mode) << durable;
            EXPECT_EQ(contentOf(path("file")), content);
        }
    }
    // Six writes to the same name leave one entry.
    EXPECT_EQ(entries(), QStringList{"file"});
}

TEST_F(AtomicFileTest, ReplacesALinkAtTheTargetWithoutWritingThroughIt)
{
    const std::string victim = m_elsewhere.path().toStdString() + "/victim";
    put(victim, "precious");
    ASSERT_EQ(::symlink(victim.c_str(), path("file").c_str()), 0);
    // Opening a dangling link for creation would make the file it points to. This link shows
    // whether that happens, because its target must still be missing at the end.
    ASSERT_EQ(::symlink((victim + "-missing").c_str(), path("dangling").c_str()), 0);

    writeFileAtomically(qpath("file"), "ours");
    writeFileAtomically(qpath("dangling"), "ours");

    for (const char* name : {"file", "dangling"}) {
        // The mode comes from lstat, so this holds only once the link itself has given way to a
        // regular file.
        EXPECT_TRUE(S_ISREG(lstatOf(path(name)).st_mode)) << name;
        EXPECT_EQ(contentOf(path(name)), QByteArray("ours")) << name;
    }
    EXPECT_EQ(contentOf(victim), QByteArray("precious"));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(victim + "-missing")));
}

// A file written in pieces: readers see the old content until commit(), and a writer that goes
// without commit() leaves the old file and nothing else.
TEST_F(AtomicFileTest, AWriterInPiecesReplacesTheFileOnlyOnCommit)
{
    put(path("file"), "old");
    {
        UniqueFd folder(
                ::open(m_folder.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        AtomicFileWriter writer(folder.get(), "file", WriteRules{0644}, path("file"));
        // The commit further down must still find the folder after this descriptor is closed.
        folder.reset(); // the writer keeps its own descriptor of the folder
        writer.write("new ");
        writer.write("content");
        EXPECT_EQ(contentOf(path("file")), QByteArray("old"));
        // Two names, the old file and the temporary: the new bytes gather in the same folder,
        // which keeps the final rename within one file system.
        EXPECT_EQ(entries().size(), 2) << "the temporary beside it";
        writer.commit();
    }
    EXPECT_EQ(contentOf(path("file")), QByteArray("new content"));
    EXPECT_EQ(lstatOf(path("file")).st_mode & 07777, 0644u);
    EXPECT_EQ(entries(), QStringList{"file"});

    {
        const UniqueFd folder(
                ::open(m_folder.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Two writers for the same target are open at once, so their temporaries must not get in
        // each other's way. This one is never committed or cancelled, and its destructor alone has
        // to clean up.
        AtomicFileWriter dropped(folder.get(), "file", {}, path("file"));
        dropped.write("half");
        AtomicFileWriter cancelled(folder.get(), "file", {}, path("file"));
        cancelled.write("half");
        cancelled.cancel();
        // A commit after cancel() has to throw, otherwise the caller would believe that "half" had
        // become the file.
        EXPECT_THROW(cancelled.commit(), FileError);
    }
    EXPECT_EQ(contentOf(path("file")), QByteArray("new content"));
    EXPECT_EQ(entries(), QStringList{"file"});
}

// Each failure names its step and leaves the old file whole and no temporary behind.
TEST_F(AtomicFileTest, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    // One way for a write to fail. The step and errno are compared with what the FileError
    // carries, and undo runs whether or not the write throws.
    struct FailureCase
    {
        const char* name;
        std::function<void()> arrange; // makes the write fail
        std::function<void()> undo;
        const char* target;
        const char* step;
        int expectedErrno;
    };
    rlimit oldLimit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns EFBIG instead and the error can be checked.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    put(path("file"), "old");
    ASSERT_TRUE(QDir().mkpath(qpath("folder") + "/inside"));

    const FailureCase cases[] = {
            {"FileTooLarge",
                    [&] {
                        // Only the soft limit drops to 4 bytes. The hard limit stays, because a
                        // process without privileges could not raise it again in undo. The 64
                        // bytes written below cannot fit, so the write step fails with EFBIG.
                        const rlimit small{4, oldLimit.rlim_max};
                        ::setrlimit(RLIMIT_FSIZE, &small);
                    },
                    [&] { ::setrlimit(RLIMIT_FSIZE, &oldLimit); }, "file", "write", EFBIG},
            {"TargetIsAFolder", [] {}, [] {}, "folder", "rename", EISDIR},
            {"NoSingleName", [] {}, [] {}, "", "write", EINVAL},
    };
    const UniqueFd folder(
            ::open(m_folder.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        try {
            writeFileAtomicallyAt(folder.get(), c.target, QByteArray(64, 'n'), WriteRules{}, path(c.target));
            // The limit applies to every file this process writes, so it is lifted before a
            // failure is reported.
            c.undo();
            ADD_FAILURE() << "the write succeeded";
        } catch (const FileError& error) {
            c.undo();
            EXPECT_EQ(error.operation(), c.step) << error.what();
            EXPECT_EQ(error.errnoValue(), c.expectedErrno) << error.what();
        }
        EXPECT_EQ(contentOf(path("file")), QByteArray("old"));
        // The planted folder belongs to the listing in each round, and a temporary would be a
        // third name.
        EXPECT_EQ(entries(), (QStringList{"file", "folder"}));
    }
    (void)std::signal(SIGXFSZ, oldHandler);
}

TEST_F(AtomicFileTest, ReadsOnlyARegularFileOfOneNameAndOfAnAcceptedOwner)
{
    struct ReadCase
    {
        const char* name;
        std::function<void(const std::string& path)> plant;
        // Default rules refuse links and files with a second name. The Kept cases below switch
        // both on and refuse write permission for others in exchange.
        ReadRules rules;
        int expectedErrno; // 0: read
    };
    const std::string victim = m_elsewhere.path().toStdString() + "/victim";
    put(victim, "precious");
    const std::string kept = m_elsewhere.path().toStdString() + "/kept";
    put(kept, "data");
    const std::string shared = m_elsewhere.path().toStdString() + "/shared";
    put(shared, "data");
    // The umask usually takes write permission from new files, so the mode is set by hand to make
    // the file writable by others.
    ASSERT_EQ(::chmod(shared.c_str(), 0666), 0);
    const std::string fifo = m_elsewhere.path().toStdString() + "/fifo";
    // Opening a pipe for reading normally waits for a writer, and there is none here. A reader
    // that did not guard against this would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A file someone else keeps: through a link, with other names, but only they may write it.
    const auto keptBy = [](std::vector<uid_t> owners) {
        ReadRules rules(std::move(owners));
        rules.followLink = true;
        rules.otherNames = true;
        rules.writableByOwnerOnly = true;
        return rules;
    };
    const auto linkTo = [](const std::string& target) {
        // The target is captured by value because the lambda runs later, when a temporary such as
        // kept + "-gone" no longer exists.
        return [target](auto& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); };
    };
    // The size cases sit on both sides of the limit: "data" has four bytes, so a limit of 3 gives
    // EFBIG while a limit of 4 still reads it.
    const ReadCase cases[] = {
            {"Regular", [](auto& p) { put(p, "data"); }, {}, 0},
            {"Missing", [](auto&) {}, {}, ENOENT},
            {"Link", [&](auto& p) { ASSERT_EQ(::symlink(victim.c_str(), p.c_str()), 0); }, {}, ELOOP},
            {"Fifo", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, {},
                    EINVAL}, // and does not block
            {"HardLink",
                    [&](auto& p) {
                        // The file gets a second name, so its link count is 2, which default rules
                        // refuse with EPERM.
                        put(p + "-first", "data");
                        ASSERT_EQ(::link((p + "-first").c_str(), p.c_str()), 0);
                    },
                    {}, EPERM},
            {"OtherOwner", [](auto& p) { put(p, "data"); }, ReadRules{{::geteuid() + 1}, -1}, EPERM},
            {"AcceptedOwner", [](auto& p) { put(p, "data"); }, ReadRules{{0, ::geteuid()}, -1}, 0},
            {"TooLarge", [](auto& p) { put(p, "data"); }, ReadRules{{}, 3}, EFBIG},
            {"LargeEnough", [](auto& p) { put(p, "data"); }, ReadRules{{}, 4}, 0},
            {"KeptThroughLink", linkTo(kept), keptBy({::geteuid()}), 0},
            {"KeptHardLink",
                    [&](auto& p) {
                        // The same two names as in HardLink, accepted here because otherNames is
                        // set.
                        put(p + "-first", "data");
                        ASSERT_EQ(::link((p + "-first").c_str(), p.c_str()), 0);
                    },
                    keptBy({}), 0},
            {"KeptDanglingLink", linkTo(kept + "-gone"), keptBy({}), ENOENT},
            {"KeptOfOtherOwner", linkTo(kept), keptBy({::geteuid() + 1}), EPERM},
            {"KeptWritableByOthers", linkTo(shared), keptBy({}), EPERM},
            {"KeptGroupWritable",
                    [](auto& p) {
                        put(p, "data");
                        // Write permission for the group alone is enough to be refused, even
                        // though the owner is accepted.
                        ASSERT_EQ(::chmod(p.c_str(), 0660), 0);
                    },
                    keptBy({}), EPERM},
            {"KeptFifo", linkTo(fifo), keptBy({}), EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name doubles as the file name, so the cases do not collide in the folder they
        // share.
        const std::string target = path(c.name);
        c.plant(target);
        try {
            EXPECT_EQ(readFile(QString::fromStdString(target), c.rules), QByteArray("data"));
            // Reached only when readFile returned, so it catches a case that should have been
            // refused. The reverse, an unexpected error, fails in the catch block against an
            // expected 0.
            EXPECT_EQ(c.expectedErrno, 0);
        } catch (const FileError& error) {
            EXPECT_EQ(error.errnoValue(), c.expectedErrno) << error.what();
        }
    }
}

} // namespace
} // namespace ravix::test

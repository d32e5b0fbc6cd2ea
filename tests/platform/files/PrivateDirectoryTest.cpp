/*
 * Checks how a private folder is opened, created, repaired or refused, and how the folders on the
 * way to it are made. Tables of cases plant something at a path, open it under given rules, and
 * compare the errno, the detail text and the mode found afterwards. A probe file written through
 * the opened folder shows where the writes really land. Cases that change owners run only as root.
 * The umask is set to a hostile value where modes are checked, since new folders must not depend
 * on it.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

constexpr uid_t kOtherUid = 65534; // nobody

// One situation at the path and what opening it must give. An empty plant leaves the path missing,
// and empty rules stand for the defaults.
struct DirectoryCase
{
    const char* name;
    std::function<void(const std::string& path, const std::string& elsewhere)>
            plant; // what is at the path before
    DirectoryRules rules;
    int expectedErrno;   // 0: opened, else with the detail below
    mode_t expectedMode; // the folder's mode afterwards (lstat, so a link stays a link)
    const char* expectedDetail = "";
    bool needsRoot = false;
};

// Found by googletest through the type's namespace, so a failing case is printed by its name
// instead of its raw bytes.
void PrintTo(const DirectoryCase& c, std::ostream* os)
{
    *os << c.name;
}

void makeFolder(const std::string& path, mode_t mode)
{
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    // mkdir applies the umask and chmod does not, so 0777 or 0775 is exact whatever the umask is.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

DirectoryRules withMode(mode_t mode)
{
    // The other rules keep their defaults, so a case differs from the default rules in the mode
    // alone.
    DirectoryRules rules;
    rules.mode = mode;
    return rules;
}

DirectoryRules ownedBy(std::vector<uid_t> owners)
{
    DirectoryRules rules;
    rules.owners = std::move(owners);
    return rules;
}

DirectoryRules notCreated()
{
    DirectoryRules rules;
    rules.create = false;
    return rules;
}

class PrivateDirectoryTest : public testing::TestWithParam<DirectoryCase>
{
protected:
    static mode_t modeOf(const std::string& path)
    {
        struct stat info = {};
        // 0 also stands for "nothing there", which MissingNotMade expects after its refusal.
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }

    QTemporaryDir m_base;
    QTemporaryDir m_elsewhere;
};

TEST_P(PrivateDirectoryTest, OpensOnlyAPrivateFolder)
{
    const DirectoryCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    const std::string path = m_base.path().toStdString() + "/folder";
    const std::string elsewhere = m_elsewhere.path().toStdString();
    // The plant runs before the umask changes below, in the surroundings the test was started in.
    if (c.plant)
        c.plant(path, elsewhere);
    // With 0077, a folder made by mkdir with 0770 would come out as 0700, so MissingShared passes
    // only if the mode is set afterwards.
    const mode_t oldMask = ::umask(0077); // the mode is set, not left to the umask
    try {
        const PrivateDirectory folder = PrivateDirectory::open(QString::fromStdString(path), c.rules);
        ::umask(oldMask);
        EXPECT_EQ(c.expectedErrno, 0) << "opened";
        EXPECT_EQ(folder.path(), path);
        // Opening alone proves little, so a file is written and read back through the folder.
        folder.writeFile("probe", "x");
        EXPECT_EQ(folder.readFile("probe"), QByteArray("x"));
    } catch (const FileError& error) {
        ::umask(oldMask);
        EXPECT_EQ(error.errnoValue(), c.expectedErrno) << error.what();
        // Checked for each error, so a case without a detail, such as MissingNotMade, also demands
        // that none is given.
        EXPECT_EQ(error.detail(), c.expectedDetail) << error.what();
        EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << "the error names the folder";
    }
    // Covers repair and refusal alike: OwnLoosened goes from 0755 to 0700 and OwnTightened from
    // 0700 to 0770, while a refused GroupWritable folder must still be 0770, not quietly
    // corrected.
    EXPECT_EQ(modeOf(path), c.expectedMode);
    // In LinkToOwnFolder the link leads here, so a probe in this folder would mean the link was
    // followed.
    EXPECT_EQ(::access((elsewhere + "/probe").c_str(), F_OK), -1) << "written through a link";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, PrivateDirectoryTest, testing::Values(
    DirectoryCase{"Missing",          {}, {}, 0, 0700},
    DirectoryCase{"MissingShared",    {}, withMode(0770), 0, 0770},
    DirectoryCase{"OwnLoosened",      [](auto& p, auto&) { makeFolder(p, 0755); }, {}, 0, 0700},
    DirectoryCase{"OwnTightened",     [](auto& p, auto&) { makeFolder(p, 0700); }, withMode(0770), 0, 0770},
    DirectoryCase{"GroupWritable",    [](auto& p, auto&) { makeFolder(p, 0770); }, {}, EPERM, 0770, "is writable by others"},
    DirectoryCase{"WorldWritable",    [](auto& p, auto&) { makeFolder(p, 0777); }, withMode(0770), EPERM, 0777,
                                      "is writable by others"},
    DirectoryCase{"LinkToOwnFolder",  [](auto& p, auto& e) { ASSERT_EQ(::symlink(e.c_str(), p.c_str()), 0); },
                                      {}, ENOTDIR, 0777, "is a link"},
    DirectoryCase{"DanglingLink",     [](auto& p, auto& e) { ASSERT_EQ(::symlink((e + "/x").c_str(), p.c_str()), 0); },
                                      {}, ENOTDIR, 0777, "is a link"},
    DirectoryCase{"File",             [](auto& p, auto&) { ASSERT_EQ(::close(::creat(p.c_str(), 0600)), 0); },
                                      {}, ENOTDIR, 0600, "is not a folder"},
    DirectoryCase{"MissingNotMade",   {}, notCreated(), ENOENT, 0},
    DirectoryCase{"OtherUser",        [](auto& p, auto&) { makeFolder(p, 0700); ASSERT_EQ(::chown(p.c_str(), kOtherUid, 0), 0); },
                                      {}, EPERM, 0700, "belongs to another user", true},
    // An accepted owner that is not us: checked, never repaired.
    DirectoryCase{"AcceptedOtherUser", [](auto& p, auto&) { makeFolder(p, 0750); ASSERT_EQ(::chown(p.c_str(), kOtherUid, 0), 0); },
                                      ownedBy({0, kOtherUid}), 0, 0750, "", true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PrivateDirectoryOwner, RootHandsANewFolderToTheMember)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing owners needs root";
    QTemporaryDir base;
    DirectoryRules rules;
    rules.mode = 0770;
    // Root creates the folder and the member owns it afterwards, so both are listed as accepted
    // owners.
    rules.owners = {0, kOtherUid};
    rules.giveTo = kOtherUid;
    const UniqueFd parent(::open(base.path().toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const PrivateDirectory folder =
            PrivateDirectory::openAt(parent.get(), "shared", base.path().toStdString() + "/shared", rules);
    folder.writeFile("file", "sealed", WriteRules{0770, kOtherUid});
    struct stat info = {};
    // Asks the open descriptor, so the answer concerns the folder that was opened and not whatever
    // is at the path by now.
    ASSERT_EQ(::fstat(folder.fd(), &info), 0);
    EXPECT_EQ(info.st_uid, kOtherUid);
    // The file is looked up in the opened folder itself, and without following a link, so the
    // owner and mode are those of the entry.
    ASSERT_EQ(::fstatat(folder.fd(), "file", &info, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(info.st_uid, kOtherUid);
    EXPECT_EQ(info.st_mode & 07777, 0770u);
    // Nothing but the folder and the file: no temporaries.
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{"shared"});
}

// The member's own folders: the folder may be a link to where the member keeps it, and the folder it
// leads to is what is checked; an existing one keeps its mode.
TEST(PrivateDirectoryMemberFolder, FollowsALinkAndChecksWhereItLeads)
{
    // One target behind the link and what following it must give. The two flags are independent:
    // groupMayWrite accepts 0775 but not 0777, where everyone else may write too.
    struct Case
    {
        const char* name;
        mode_t targetMode; // 0: no target (a dangling link)
        bool otherOwner;
        bool groupMayWrite;
        int expectedErrno; // 0: opened
        const char* expectedDetail;
    };
    // clang-format off
    const Case cases[] = {
        {"Private",                0700, false, false, 0,      ""},
        {"Readable",               0755, false, false, 0,      ""},
        {"Dangling",               0,    false, false, ENOENT, ""},
        {"WorldWritable",          0777, false, false, EPERM,  "is writable by others"},
        {"WorldWritableGroupOk",   0777, false, true,  EPERM,  "is writable by others"},
        {"GroupWritable",          0775, false, false, EPERM,  "is writable by others"},
        {"GroupWritableGroupOk",   0775, false, true,  0,      ""},
        {"OtherOwner",             0755, true,  false, EPERM,  "belongs to another user"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this case is passed over, so the others still run without root.
        if (c.otherOwner && ::geteuid() != 0)
            continue; // changing owners needs root
        // A new base for each round lets the link and its target reuse the same names.
        QTemporaryDir base;
        const std::string target = base.path().toStdString() + "/kept-elsewhere";
        const std::string link = base.path().toStdString() + "/RAVIX";
        // With mode 0 the target is never made, so the link below dangles and opening must report
        // ENOENT.
        if (c.targetMode) {
            makeFolder(target, c.targetMode);
            if (c.otherOwner) {
                ASSERT_EQ(::chown(target.c_str(), kOtherUid, kOtherUid), 0);
            }
        }
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        DirectoryRules rules;
        rules.followLink = true;
        // Without repair, a readable 0755 folder is accepted as it is instead of being narrowed to
        // the default 0700.
        rules.repair = false;
        rules.groupMayWrite = c.groupMayWrite;
        try {
            const PrivateDirectory folder = PrivateDirectory::open(QString::fromStdString(link), rules);
            EXPECT_EQ(c.expectedErrno, 0) << "opened";
            folder.writeFile("probe", "x");
            // Looked up through the target's own path, not the link, to show which folder received
            // the file.
            EXPECT_TRUE(QFile::exists(QString::fromStdString(target + "/probe")))
                    << "written where the link leads";
            struct stat info = {};
            ASSERT_EQ(::stat(target.c_str(), &info), 0);
            // Opening and writing must both leave the member's choice of mode alone: 0755 goes in
            // and 0755 comes out.
            EXPECT_EQ(info.st_mode & 07777, c.targetMode) << "kept its mode";
        } catch (const FileError& error) {
            EXPECT_EQ(error.errnoValue(), c.expectedErrno) << error.what();
            EXPECT_EQ(error.detail(), c.expectedDetail) << error.what();
        }
    }

    // Without the rule, the same link to a private folder is refused.
    QTemporaryDir base;
    const std::string target = base.path().toStdString() + "/kept-elsewhere";
    // The target is as private as the accepted one above, so the link is the one thing left to
    // refuse.
    makeFolder(target, 0700);
    ASSERT_EQ(::symlink(target.c_str(), (base.path().toStdString() + "/RAVIX").c_str()), 0);
    EXPECT_THROW(PrivateDirectory::open(base.path() + "/RAVIX"), FileError);
}

// The folders on the way to an application folder, made under a member's umask of 000: each new one is
// the member's alone, an existing one keeps its mode, a link is followed, and a file in the way fails.
TEST(MakeFoldersTest, NewFoldersAreTheMembersAloneWhateverTheUmask)
{
    // What stands at the two levels beforehand and what must be there afterwards. A mode of 0
    // means that stat finds nothing, which also holds below an upper that is a file.
    struct Case
    {
        const char* name;
        std::function<void(const std::string& base, const std::string& elsewhere)> plant;
        int expectedErrno;
        mode_t upperMode; // of base/upper (through a link), afterwards; 0: not there
        mode_t lowerMode; // of base/upper/lower
    };
    const auto file = [](const std::string& path) {
        // Makes an empty file, closed again at once. The umask is 0 when this runs, so the file
        // gets 0666, the mode expected later to show it was left alone.
        ASSERT_TRUE(QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly));
    };
    // clang-format off
    const Case cases[] = {
        {"AllMissing",       {},                                                              0,       0700, 0700},
        {"UpperLoose",       [](auto& b, auto&) { makeFolder(b + "/upper", 0755); },          0,       0755, 0700},
        {"BothThere",        [](auto& b, auto&) { makeFolder(b + "/upper", 0775);
                                                  makeFolder(b + "/upper/lower", 0750); },    0,       0775, 0750},
        {"UpperIsALink",     [](auto& b, auto& e) { makeFolder(e + "/kept", 0711);
                                 ASSERT_EQ(::symlink((e + "/kept").c_str(), (b + "/upper").c_str()), 0); },
                                                                                              0,       0711, 0700},
        {"UpperIsAFile",     [&](auto& b, auto&) { file(b + "/upper"); },                     ENOTDIR, 0666, 0},
        {"LowerIsAFile",     [&](auto& b, auto&) { makeFolder(b + "/upper", 0700);
                                                   file(b + "/upper/lower"); },               ENOTDIR, 0700, 0666},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir base;
        QTemporaryDir elsewhere;
        const std::string root = base.path().toStdString();
        // With no umask, a plain mkdir with 0777 would leave a folder open to everyone. The 0700
        // in the table therefore has to come from makeFolders itself.
        const mode_t oldMask = ::umask(0);
        if (c.plant)
            c.plant(root, elsewhere.path().toStdString());
        // Stays 0 when nothing is thrown, so one comparison below serves both success and failure.
        int error = 0;
        try {
            makeFolders(base.path() + "/upper/lower");
        } catch (const FileError& failure) {
            error = failure.errnoValue();
            // This text is also the start of ".../upper/lower", so it matches whichever of the two
            // levels stood in the way.
            EXPECT_NE(std::string(failure.what()).find(root + "/upper"), std::string::npos) << failure.what();
        }
        ::umask(oldMask);
        EXPECT_EQ(error, c.expectedErrno);
        const auto modeOf = [](const std::string& path) {
            struct stat info = {};
            // stat follows links, unlike the lstat in the fixture above, so UpperIsALink shows the
            // 0711 of the folder the link leads to.
            return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
        };
        EXPECT_EQ(modeOf(root + "/upper"), c.upperMode);
        EXPECT_EQ(modeOf(root + "/upper/lower"), c.lowerMode);
    }
}

} // namespace
} // namespace ravix::test

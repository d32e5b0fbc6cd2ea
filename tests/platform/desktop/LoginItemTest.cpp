/*
 * Checks the autostart entry that LoginItem writes, reads and removes, and the settings program
 * that NetworkSettings picks. Table tests cover the text functions for quoting and for the Hidden
 * key. The fixture tests work on real files in a temporary folder, where item() builds a new
 * LoginItem from the same paths, so one call sees what another did through the disk. The settings
 * tests change PATH and XDG_CURRENT_DESKTOP for the whole process and put the saved values back
 * afterwards.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

#include "platform/desktop/LoginItem.h"
#include "platform/desktop/NetworkSettings.h"
#include "tests/support/MemberFolder.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

struct ExecCase
{
    // Becomes part of the test's name, so it must be unique in its table and made of letters and
    // digits, without spaces or dashes.
    const char* name;
    QString program;
    std::optional<QString> expected; // nothing: refused
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExecCase; without it a failing case is printed as raw bytes.
void PrintTo(const ExecCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExecArgumentTest : public testing::TestWithParam<ExecCase>
{
};

TEST_P(ExecArgumentTest, QuotesThePathAsOneArgument)
{
    // For a"b, quoting gives a\"b and the value escape then doubles the backslash, so the file
    // holds a\\"b. A single backslash becomes two by quoting and four by the value escape. A
    // refusal is an empty optional, which does not equal an empty string.
    EXPECT_EQ(LoginItem::execArgument(GetParam().program), GetParam().expected);
}

// Expected texts as the entry file holds them: quoting escapes first, then the value's own backslash
// escape, and % doubled for field codes.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Paths, ExecArgumentTest, testing::Values(
    ExecCase{"Plain",           "/usr/lib/ravix/ravix",  R"("/usr/lib/ravix/ravix")"},
    ExecCase{"Space",           "/opt/my apps/ravix",    R"("/opt/my apps/ravix")"},
    ExecCase{"DoubleQuote",     "/opt/a\"b/ravix",       R"("/opt/a\\"b/ravix")"},
    ExecCase{"Dollar",          "/opt/$HOME/ravix",      R"("/opt/\\$HOME/ravix")"},
    ExecCase{"Backtick",        "/opt/`id`/ravix",       R"("/opt/\\`id\\`/ravix")"},
    ExecCase{"Backslash",       "/opt/a\\b/ravix",       R"("/opt/a\\\\b/ravix")"},
    ExecCase{"FieldCode",       "/opt/100%u/ravix",      R"("/opt/100%%u/ravix")"},
    ExecCase{"SemicolonAndPipe","/opt/a;b|c/ravix",      R"("/opt/a;b|c/ravix")"},
    ExecCase{"LineBreakRefused","/opt/a\nExec=x/ravix",  std::nullopt},
    ExecCase{"TabRefused",      "/opt/a\tb/ravix",       std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct HiddenCase
{
    const char* name;
    QByteArray entry;
    // False stands both for an explicit Hidden=false and for an entry without the key.
    bool hidden;
};

void PrintTo(const HiddenCase& c, std::ostream* os)
{
    *os << c.name;
}

class HiddenTest : public testing::TestWithParam<HiddenCase>
{
};

TEST_P(HiddenTest, ReadsHiddenFromTheDesktopEntryGroupOnly)
{
    // The group ends at the next header, so Hidden=true below [Desktop Action x] does not count.
    // Hidden[ko] is a different key, and a line starting with # is a comment. Spaces around the
    // equals sign or the value, and a carriage return at the line's end, do not change the result.
    EXPECT_EQ(LoginItem::isHidden(GetParam().entry), GetParam().hidden);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Entries, HiddenTest, testing::Values(
    HiddenCase{"NoKey",          "[Desktop Entry]\nType=Application\nExec=ravix\n",               false},
    HiddenCase{"HiddenTrue",     "[Desktop Entry]\nExec=ravix\nHidden=true\n",                    true},
    HiddenCase{"SpacesAround",   "[Desktop Entry]\nHidden = true \n",                             true},
    HiddenCase{"HiddenFalse",    "[Desktop Entry]\nHidden=false\n",                               false},
    HiddenCase{"OtherGroup",     "[Desktop Entry]\nExec=ravix\n[Desktop Action x]\nHidden=true\n", false},
    HiddenCase{"Commented",      "[Desktop Entry]\n# Hidden=true\n",                              false},
    HiddenCase{"LocalisedKey",   "[Desktop Entry]\nHidden[ko]=true\n",                            false},
    HiddenCase{"CarriageReturn", "[Desktop Entry]\r\nHidden=true\r\n",                            true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

class LoginItemTest : public testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works on paths below an
    // invalid folder.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Just a path: neither config nor autostart exists at the start. Tests that plant something
    // there must make the folder first.
    QString folder() const { return dir.path() + "/config/autostart"; }
    LoginItem item() const
    {
        return LoginItem("net.ravix.test.LaunchAgents", "RAVIX", "/usr/lib/ravix/ravix", folder());
    }

    // Reads what is on disk now, following a link if the entry is one. A file that cannot be
    // opened gives an empty array, the same as an empty file.
    QByteArray entry() const
    {
        QFile file(item().entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Removes the folder and what is in it when the fixture is destroyed, so each test starts from
    // an empty one.
    QTemporaryDir dir;
};

TEST_F(LoginItemTest, RegisterWritesTheEntryAndUnregisterRemovesIt)
{
    LoginItem loginItem = item();
    EXPECT_EQ(loginItem.entryPath(), folder() + "/net.ravix.test.LaunchAgents.desktop");
    EXPECT_FALSE(loginItem.isEnabled());

    loginItem.registerItem(); // makes the folder
    EXPECT_TRUE(loginItem.isEnabled());
    // The whole text is compared, so the order of the keys and the final line break count too. The
    // program is quoted even though this path has no character that needs it.
    EXPECT_EQ(entry(),
            "[Desktop Entry]\nType=Application\nName=RAVIX\nExec=\"/usr/lib/ravix/ravix\"\nTerminal=false\n");

    loginItem.unregister();
    EXPECT_FALSE(QFile::exists(loginItem.entryPath()));
    EXPECT_FALSE(loginItem.isEnabled());
    EXPECT_NO_THROW(loginItem.unregister()) << "an entry that is not there counts as removed";
}

TEST_F(LoginItemTest, HiddenEntryIsNotEnabledUntilRegisteredAgain)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    QFile file(item().entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nExec=ravix\nHidden=true\n");
    // Closing flushes the buffered text; isEnabled opens the file by its path and could otherwise
    // find it empty.
    file.close();
    EXPECT_FALSE(item().isEnabled());

    item().registerItem();
    EXPECT_TRUE(item().isEnabled());
    // Registering replaces the text as a whole, so the old Hidden line must be gone and not merely
    // outvoted by other keys.
    EXPECT_FALSE(LoginItem::isHidden(entry()));
}

TEST_F(LoginItemTest, BlockedPathsFailWithTheOperationNamed)
{
    // A file where the folder belongs: nothing can be registered.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/config"));
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        item().registerItem();
        // Returns from the test, so the later steps do not run on a folder that should not exist.
        FAIL() << "registered into a file";
    } catch (const LoginItemError& error) {
        EXPECT_EQ(error.operation(), "register");
    }
    EXPECT_FALSE(item().isEnabled());

    // A folder where the entry belongs: neither written nor removed, and not enabled.
    ASSERT_TRUE(QFile::remove(folder()));
    // Makes a directory with the entry's own name, and the autostart folder above it. The blocking
    // file had to be removed first, since mkpath cannot pass through a plain file.
    ASSERT_TRUE(QDir().mkpath(item().entryPath()));
    EXPECT_THROW(item().registerItem(), LoginItemError);
    EXPECT_THROW(item().unregister(), LoginItemError);
    EXPECT_FALSE(item().isEnabled());
}

TEST_F(LoginItemTest, ProgramWithAControlCharacterIsRefused)
{
    // Written as it stands, the line break would end the Exec value and turn the rest into a
    // Hidden=true line of its own. The refusal must come as an exception and leave no entry
    // behind.
    LoginItem loginItem("net.ravix.test.LaunchAgents", "RAVIX", "/tmp/x\nHidden=true", folder());
    EXPECT_THROW(loginItem.registerItem(), LoginItemError);
    EXPECT_FALSE(QFile::exists(loginItem.entryPath()));
}

// The autostart folder as members have it: missing, a link to where they keep their settings, or
// writable by their own group; one of someone else or that others may write is refused.
TEST_F(LoginItemTest, TheAutostartFolderIsTheMembersWhereverItIs)
{
    struct Case
    {
        const char* name;
        test::MemberFolder folder;
        bool registered;
        // Permission bits expected on the folder afterwards. For a folder that was already there
        // they equal the planted mode, so registering must not tighten or loosen them; a missing
        // one is made with 0700.
        mode_t modeAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"Missing",             {},                  true,  0700},
        {"Readable",            {0755},              true,  0755},
        {"LinkToOwnFolder",     {0755, true},        true,  0755},
        {"GroupWritable",       {0775},              true,  0775},
        {"WorldWritable",       {0777},              false, 0777},
        {"LinkToWorldWritable", {0777, true},        false, 0777},
        {"OthersFolder",        {0755, false, true}, false, 0755},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows that need root are passed over silently for an ordinary user, so a normal run can
        // succeed without having tried them.
        if (c.folder.needsRoot() && ::geteuid() != 0)
            continue;
        // Each row has its own base folder, named after the row, so nothing planted for one is
        // seen by the next.
        const QString base = dir.path() + "/" + c.name;
        const QString folder = base + "/config/autostart";
        // The entry, the leftovers and the mode are checked in the folder plant returns, not
        // through the path given to LoginItem.
        const QString target = c.folder.plant(folder, base + "/dotfiles/autostart");
        LoginItem loginItem("net.ravix.test.LaunchAgents", "RAVIX", "/usr/lib/ravix/ravix", folder);

        if (c.registered) {
            EXPECT_NO_THROW(loginItem.registerItem());
        } else {
            EXPECT_THROW(loginItem.registerItem(), LoginItemError);
        }

        EXPECT_EQ(loginItem.isEnabled(), c.registered);
        const QString entry = target + "/net.ravix.test.LaunchAgents.desktop";
        // 0 is the mode expected for an entry that was not written.
        EXPECT_EQ(test::modeOf(entry), c.registered ? 0644u : 0u);
        // Hidden files are listed too, so a leftover with a leading dot would raise the count
        // above the one entry, or above zero after a refusal.
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(),
                c.registered ? 1 : 0)
                << "no temporary is left";
        EXPECT_EQ(test::modeOf(target), c.modeAfter);
    }
}

// Under a member's umask of 000, the folders registering makes are the member's alone: a configuration
// folder others may write would let them replace what every program of the member's reads.
TEST_F(LoginItemTest, FoldersItMakesUnderAUmaskOf000AreTheMembersAlone)
{
    // With a mask of 0 the system takes no bits away, so a folder made with the usual 0777 would
    // stay open to others; 0700 must come from the code that makes it. The mask belongs to the
    // whole process. EXPECT_NO_THROW catches an exception, so the old mask is put back even if
    // registering fails.
    const mode_t oldMask = ::umask(0);
    EXPECT_NO_THROW(item().registerItem());
    ::umask(oldMask);
    EXPECT_EQ(test::modeOf(dir.path() + "/config"), 0700u);
    EXPECT_EQ(test::modeOf(folder()), 0700u);
    EXPECT_TRUE(item().isEnabled());
}

// An entry the member keeps as a link counts; registering puts our own file in its place and leaves
// the file it led to as it was.
TEST_F(LoginItemTest, AnEntryKeptAsALinkCountsAndIsReplacedNotWrittenThrough)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString kept = dir.path() + "/kept.desktop";
    {
        // The inner scope closes the file, which flushes the text before the entry is read through
        // the link.
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nExec=ravix\n");
    }
    // Makes a symbolic link at the entry's path that leads to the kept file, which lies outside
    // the autostart folder.
    ASSERT_TRUE(QFile::link(kept, item().entryPath()));
    EXPECT_TRUE(item().isEnabled());

    item().registerItem();
    // isSymLink looks at the path itself. Comparing the text alone would not do, since reading
    // through a link gives the same bytes.
    EXPECT_FALSE(QFileInfo(item().entryPath()).isSymLink());
    EXPECT_EQ(entry(),
            "[Desktop Entry]\nType=Application\nName=RAVIX\nExec=\"/usr/lib/ravix/ravix\"\nTerminal=false\n");
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[Desktop Entry]\nType=Application\nExec=ravix\n");
}

TEST_F(LoginItemTest, DefaultFolderFollowsXdgConfigHome)
{
    // The environment is shared by the whole test process, so the value is put back below. The
    // check in between is not fatal, so that line is reached even when it fails.
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    EXPECT_EQ(LoginItem::defaultFolder(), dir.path() + "/autostart");
    qputenv("XDG_CONFIG_HOME", saved);
}

// The settings programs found on PATH, the current desktop's first.
struct SettingsCase
{
    const char* name;
    QStringList installed;
    QByteArray desktop;
    // Nothing means that no settings program is found.
    std::optional<QString> program; // file name of what is opened
    QStringList arguments;
};

void PrintTo(const SettingsCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkSettingsTest : public testing::TestWithParam<SettingsCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedPath = qgetenv("PATH");
        savedDesktop = qgetenv("XDG_CURRENT_DESKTOP");
    }
    // Runs even when an ASSERT has ended the test body early, so PATH does not stay pointed at a
    // temporary folder for later tests.
    void TearDown() override
    {
        qputenv("PATH", savedPath);
        qputenv("XDG_CURRENT_DESKTOP", savedDesktop);
    }

    QTemporaryDir dir;
    QByteArray savedPath;
    QByteArray savedDesktop;
};

TEST_P(NetworkSettingsTest, FindsTheDesktopsSettingsProgram)
{
    for (const QString& name : GetParam().installed) {
        QFile program(dir.path() + "/" + name);
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\n");
        program.close();
        // A search of PATH passes over files without the execute permission, so the planted files
        // need it even though the test does not start them.
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // PATH holds the temporary folder alone, so programs installed on the machine cannot change
    // the result.
    qputenv("PATH", dir.path().toUtf8());
    qputenv("XDG_CURRENT_DESKTOP", GetParam().desktop);

    // With KDE as the desktop, systemsettings is chosen although gnome-control-center is there
    // too. XFCE gets systemsettings ahead of the connection editor, and "ubuntu:GNOME" is read as
    // a list in which GNOME is found.
    const auto command = NetworkSettings::find();
    // Fatal on a mismatch, so the expected program is known to hold a value where it is
    // dereferenced below.
    ASSERT_EQ(command.has_value(), GetParam().program.has_value());
    if (command) {
        EXPECT_EQ(command->program, dir.path() + "/" + *GetParam().program);
        EXPECT_EQ(command->arguments, GetParam().arguments);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Desktops, NetworkSettingsTest, testing::Values(
    SettingsCase{"NoneInstalled",     {},                                                "GNOME", std::nullopt, {}},
    SettingsCase{"Gnome",             {"gnome-control-center", "nm-connection-editor"}, "GNOME", "gnome-control-center", {"network"}},
    SettingsCase{"KdeBeforeGnome",    {"gnome-control-center", "systemsettings"},       "KDE",   "systemsettings", {"kcm_networkmanagement"}},
    SettingsCase{"OtherDesktop",      {"systemsettings", "nm-connection-editor"},       "XFCE",  "systemsettings", {"kcm_networkmanagement"}},
    SettingsCase{"OnlyTheEditor",     {"nm-connection-editor"},                         "",      "nm-connection-editor", {}},
    SettingsCase{"ListedDesktops",    {"gnome-control-center", "systemsettings"},       "ubuntu:GNOME", "gnome-control-center", {"network"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace
} // namespace ravix::test

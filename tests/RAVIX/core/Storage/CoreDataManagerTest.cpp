/*
 * Exercises the SQLite store against real files in a temporary folder of its own for each test.
 * Tests write through CoreDataManager and look at the result through the same object, through a
 * second one that stands for a new start, or through RawStore, which sees what is really in the
 * file. Others prepare the place first, with a damaged file, a foreign lock, a read-only file or
 * an unusable folder, and check whether the store ends up on disk, waiting, read-only or in
 * memory. Inner scopes matter throughout: their end closes a store or frees a lock before the next
 * step.
 */
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include "RAVIX/core/Storage/CoreDataManager.h"
#include "platform/async/BlockingWait.h"
#include "tests/support/ForeignStoreLock.h"
#include "tests/support/MemberFolder.h"

namespace ravix::test {
namespace {

// Reads the store file from the side, with a connection of its own.
class RawStore
{
public:
    // Qt registers connections by name for the whole process, so two RawStore objects must not be
    // alive at once: the second would replace the first one's connection.
    explicit RawStore(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", kName);
        db.setDatabaseName(path);
        db.open();
    }
    // Qt wants no handle or query on the connection left when it is removed. The methods here keep
    // theirs local; a test that makes its own query must declare it after the RawStore, so that it
    // is destroyed first.
    ~RawStore() { QSqlDatabase::removeDatabase(kName); }

    // Gives -1 when the count can't be read, for example for a missing table, which keeps that
    // apart from an empty table's 0. The table name is pasted into the statement, so pass fixed
    // names.
    int count(const QString& table)
    {
        QSqlQuery query(QSqlDatabase::database(kName));
        query.exec("SELECT COUNT(*) FROM " + table);
        return query.next() ? query.value(0).toInt() : -1;
    }
    // Returns the first column of the first row, or an invalid QVariant when there is no row.
    QVariant value(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(kName));
        query.exec(sql);
        return query.next() ? query.value(0) : QVariant();
    }

private:
    static constexpr const char* kName = "raw";
};

class CoreDataManagerTest : public ::testing::Test
{
protected:
    // The RAVIX folder does not exist at first, so a store opened on a fresh fixture also has to
    // create it.
    QString path() const { return m_dir.path() + "/RAVIX/UserInfo.sqlite"; }
    // Lists the names of files that a store has set aside as broken. An empty list also serves as
    // proof that no store has rejected the file.
    QStringList movedAside() const
    {
        return QDir(m_dir.path() + "/RAVIX").entryList({"UserInfo.sqlite.broken-*"}, QDir::Files);
    }
    // Creates the folder itself, because it runs before any store has been opened.
    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(m_dir.path() + "/RAVIX");
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_dir;
};

TEST_F(CoreDataManagerTest, EmptyStoreHasNothing)
{
    CoreDataManager data(path());
    EXPECT_FALSE(data.fetchService());
    EXPECT_FALSE(data.fetchUserID());
    EXPECT_FALSE(data.fetchUserMemberType());
    EXPECT_FALSE(data.fetchSetting());
    EXPECT_FALSE(data.isInMemory());
    // The masked result must be zero: neither the group nor others may read the new file.
    EXPECT_EQ(QFile::permissions(path()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    // A second connection shows that the schema version was written to the file and is not just
    // held by the open store.
    RawStore raw(path());
    EXPECT_EQ(raw.value("PRAGMA user_version").toInt(), CoreDataManager::kSchemaVersion);
}

TEST_F(CoreDataManagerTest, ServiceKeepsOneRowAndStoresAbsentFieldsAsEmptyText)
{
    CoreDataManager data(path());
    data.saveService(
            ServiceModel(7, "SUB-A", "static", "1.2.3.4", "2030-01-01 00:00:00", "normal", "ovpn", "N"));
    // Saving a record with nothing but a subID replaces the whole row. The type "static" and the
    // address of SUB-A must not shine through, so the fields below are expected as empty text.
    ServiceModel bare;
    bare.subID = "SUB-B";
    data.saveService(bare);

    RawStore raw(path());
    EXPECT_EQ(raw.count("Service"), 1);
    const auto stored = data.fetchService();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->no, -1); // a record without a number
    EXPECT_EQ(stored->subID, "SUB-B");
    EXPECT_EQ(stored->serviceType, "");
    EXPECT_EQ(stored->publicIP, "");
    EXPECT_EQ(stored->serviceEndedYn, "");
    EXPECT_FALSE(stored->registDate); // not a stored field
}

TEST_F(CoreDataManagerTest, ServiceNumberBeyondThirtyTwoBitsIsKept)
{
    CoreDataManager data(path());
    // 5,000,000,000 is above 4,294,967,295, the largest unsigned 32-bit value, so a narrowing
    // anywhere on the way to the file and back would change it.
    data.saveService(ServiceModel(5'000'000'000, "SUB-A", {}, {}, {}, {}, {}, {}));
    EXPECT_EQ(data.fetchService()->no, 5'000'000'000);
}

TEST_F(CoreDataManagerTest, UserKeepsOneRowWithTheLastValues)
{
    CoreDataManager data(path());
    data.saveUser(std::string("first"), std::string("main"));
    // The absent member type overwrites "main" with the empty text; the earlier value is not kept.
    data.saveUser(std::string("second"), std::nullopt);
    RawStore raw(path());
    EXPECT_EQ(raw.count("User"), 1);
    EXPECT_EQ(data.fetchUserID(), "second");
    EXPECT_EQ(data.fetchUserMemberType(), ""); // absent is stored as the empty text
    data.deleteAllUsers();
    // Counted over the other connection, so the deletion has reached the file.
    EXPECT_EQ(raw.count("User"), 0);
    EXPECT_FALSE(data.fetchUserID());
}

TEST_F(CoreDataManagerTest, SettersShareOneSettingRow)
{
    CoreDataManager data(path());
    data.setAutoLogin(true);
    data.setSaveID(true);
    data.setShortcutConnect(std::string("Q"));
    data.setShortcutDisconnect(std::nullopt);
    RawStore raw(path());
    EXPECT_EQ(raw.count("Setting"), 1);
    // Every setter changed its own field and left the others alone. Here an absent shortcut comes
    // back as nullopt, unlike the absent texts of a user or a service.
    EXPECT_EQ(data.fetchSetting(), (Setting{true, true, "Q", std::nullopt}));
}

TEST_F(CoreDataManagerTest, ValuesAreBoundNotPartOfTheStatement)
{
    CoreDataManager data(path());
    // Pasted into a statement, the quote would end the text and the rest would run as SQL. Bound
    // as a value it has to come back character for character, and the tables have to survive.
    const std::string hostile = "x'); DROP TABLE User; --";
    data.saveUser(hostile, std::string("main\"; DELETE FROM Setting; --"));
    data.setShortcutConnect(hostile);
    EXPECT_EQ(data.fetchUserID(), hostile);
    EXPECT_EQ(data.fetchSetting()->shortcutConnect, hostile);
}

TEST_F(CoreDataManagerTest, ValuesSurviveANewStart)
{
    {
        // The scope closes the first store, so the second one reads from the file and not from
        // shared state.
        CoreDataManager data(path());
        data.saveUser(std::string("demo"), std::string("sub"));
        data.setSaveID(true);
    }
    CoreDataManager data(path());
    EXPECT_EQ(data.fetchUserID(), "demo");
    EXPECT_TRUE(data.fetchSetting()->saveID);
    EXPECT_FALSE(data.movedAsidePath());
}

// The store's folder: made private when missing, used where a link leads (a member may keep it
// elsewhere), refused when someone else owns it or others may write it; then the store lives in memory
// and nothing is written there.
TEST_F(CoreDataManagerTest, TheStoresFolderIsTheMembersOwnWhereverItIs)
{
    struct Case
    {
        const char* name;
        test::MemberFolder folder;
        // False means that the store must fall back to memory and leave no file in the folder.
        bool onDisk;
        // The mode of the folder that is finally used. An existing folder keeps its mode, 0755
        // included; only the missing one is created, as 0700.
        mode_t modeAfter;
    };
    // clang-format off
    const Case cases[] = {
        {"Missing",              {},                   true,  0700},
        {"Existing",             {0755},               true,  0755},
        {"LinkToOwnFolder",      {0700, true},         true,  0700},
        {"LinkToReadableFolder", {0755, true},         true,  0755},
        {"WorldWritable",        {0777},               false, 0777},
        {"LinkToWorldWritable",  {0777, true},         false, 0777},
        {"OthersFolder",         {0755, false, true},  false, 0755},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Handing a folder to another owner takes root rights, so such rows are skipped in an
        // ordinary run.
        if (c.folder.needsRoot() && ::geteuid() != 0)
            continue;
        QTemporaryDir base;
        const QString folder = base.path() + "/share/RAVIX";
        // target is the folder whose content and mode are checked below; for a link row the store
        // is still opened through the link's own path.
        const QString target = c.folder.plant(folder, base.path() + "/elsewhere");
        const QString store = folder + "/UserInfo.sqlite";
        {
            CoreDataManager data(store);
            EXPECT_EQ(data.isInMemory(), !c.onDisk);
            data.saveUser(std::string("demo"), std::string("sub"));
        }
        // A store in memory loses its data with the object, so a second start finds the user just
        // in the rows that are on disk.
        CoreDataManager again(store);
        EXPECT_EQ(again.fetchUserID().has_value(), c.onDisk) << "kept over a new start";
        EXPECT_EQ(QFile::exists(target + "/UserInfo.sqlite"), c.onDisk);
        EXPECT_EQ(test::modeOf(target), c.modeAfter);
    }
}

struct BrokenStore
{
    const char* name;
    // Writes the unusable file at the given path; the folder must already exist.
    std::function<void(const QString& path)> make;
};

void PrintTo(const BrokenStore& c, std::ostream* os)
{
    *os << c.name;
}

class BrokenStoreTest : public CoreDataManagerTest, public ::testing::WithParamInterface<BrokenStore>
{
};

// A file that is not this store stops nothing: it is moved aside whole and a new store is made.
TEST_P(BrokenStoreTest, IsMovedAsideAndANewStoreWorks)
{
    QDir().mkpath(m_dir.path() + "/RAVIX");
    GetParam().make(path());
    QFile before(path());
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // The content is taken before the store sees the file, for the byte-by-byte comparison after
    // the move.
    const QByteArray original = before.readAll();
    before.close();

    // Has to be in place before the store is constructed, since opening the file is what produces
    // the messages.
    platform::LogCapture log;
    CoreDataManager data(path());
    ASSERT_TRUE(data.movedAsidePath());
    EXPECT_FALSE(data.isInMemory());
    EXPECT_TRUE(log.contains("[Core Data] Failed to load persistent stores: "));
    EXPECT_TRUE(log.contains(data.movedAsidePath()->toStdString()));
    // Exactly one file is set aside, so the fresh store made in its place was not rejected in
    // turn.
    ASSERT_EQ(movedAside().size(), 1);
    QFile moved(*data.movedAsidePath());
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), original); // nothing of it is lost

    data.saveUser(std::string("demo"), std::string("main"));
    EXPECT_EQ(data.fetchUserID(), "demo");
}

// Builds an SQLite file from the given statements. They run one by one because Qt's SQLite driver
// takes a single statement per exec.
void makeDatabase(const QString& path, const QStringList& statements)
{
    {
        // The handle lives in an inner scope so that it is gone when the connection is removed by
        // name below.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "maker");
        db.setDatabaseName(path);
        db.open();
        for (const QString& statement : statements)
            QSqlQuery(db).exec(statement);
        db.close();
    }
    QSqlDatabase::removeDatabase("maker");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Files, BrokenStoreTest, ::testing::Values(
    BrokenStore{"NotADatabase", [](const QString& path) {
        // The bytes lack the header that an SQLite file starts with, so SQLite does not accept it
        // as a database.
        QFile file(path); file.open(QIODevice::WriteOnly); file.write(QByteArray(4096, '\xAB')); }},
    BrokenStore{"TruncatedDatabase", [](const QString& path) {
        makeDatabase(path, {"CREATE TABLE User (id TEXT, memberType TEXT)", "PRAGMA user_version = 1"});
        // 100 bytes is the length of the SQLite file header: the file still begins like a
        // database, but its first page, with the schema, is cut off.
        QFile file(path); file.open(QIODevice::ReadWrite); file.resize(100); }},
    BrokenStore{"AnotherProgramsDatabase", [](const QString& path) {
        // A valid database that has a table of its own and no version set, so SQLite reports
        // version 0. Being readable is not enough to be taken for the store.
        makeDatabase(path, {"CREATE TABLE Notes (body TEXT)"}); }},
    BrokenStore{"NewerSchema", [](const QString& path) {
        // Version 9 is above the 1 that this store writes, so the file is set aside rather than
        // opened with a schema it doesn't know.
        makeDatabase(path, {"CREATE TABLE User (id TEXT, memberType TEXT)", "PRAGMA user_version = 9"}); }},
    BrokenStore{"MissingColumn", [](const QString& path) {
        // The version and the three table names fit, but columns are missing. The version number
        // alone therefore does not decide; the columns count too.
        makeDatabase(path, {"CREATE TABLE Service (subID TEXT)", "CREATE TABLE Setting (saveID INTEGER)",
                            "CREATE TABLE User (id TEXT)", "PRAGMA user_version = 1"}); }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The application's store opens after its first frame: until open() or the first use nothing touches the
// file, and each way in opens it as a store opened at once would (a broken file moved aside first).
struct LaterUse
{
    const char* name;
    // One way of using the store for the first time, which has to trigger the opening.
    std::function<void(CoreDataManager&)> use;
};

void PrintTo(const LaterUse& c, std::ostream* os)
{
    *os << c.name;
}

class LaterOpeningTest : public CoreDataManagerTest, public ::testing::WithParamInterface<LaterUse>
{
};

TEST_P(LaterOpeningTest, FirstUseOpensTheStore)
{
    // The broken file works as a detector: opening moves it aside, so the list of moved files
    // shows whether the store has touched the file yet.
    writeFile(QByteArray(4096, '\xAB'));
    CoreDataManager data(path(), CoreDataManager::Opening::later);
    EXPECT_TRUE(movedAside().isEmpty()) << "opened before its first use";

    GetParam().use(data);
    EXPECT_EQ(movedAside().size(), 1);
    // After the opening the manager must work on the newly made file, which the separate
    // connection confirms.
    data.saveUser(std::string("demo"), std::nullopt);
    RawStore raw(path());
    EXPECT_EQ(raw.count("User"), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Uses, LaterOpeningTest, ::testing::Values(
    LaterUse{"Open",         [](CoreDataManager& data) { data.open(); }},
    LaterUse{"TypedFetch",   [](CoreDataManager& data) { EXPECT_FALSE(data.fetchSetting()); }},
    LaterUse{"StateQuery",   [](CoreDataManager& data) { EXPECT_TRUE(data.isPersistent()); }},
    LaterUse{"GenericLayer", [](CoreDataManager& data) { EXPECT_TRUE(data.fetch<UserObject>().empty()); }},
    LaterUse{"Background",   [](CoreDataManager& data) {
        // The fetch runs asynchronously, so it is waited for here; the opening has then taken
        // place before the moved files are counted.
        EXPECT_TRUE(platform::blockingWait(data.fetchAsync<UserObject>()).empty()); }}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CoreDataManagerTest, EmptyFileBecomesTheStore)
{
    // SQLite takes a file of zero bytes as an empty database, and the store likewise fills it
    // instead of setting it aside.
    writeFile({});
    CoreDataManager data(path());
    EXPECT_FALSE(data.movedAsidePath());
    data.setSaveID(true);
    EXPECT_TRUE(data.fetchSetting()->saveID);
}

// Another process holds the store locked when the application starts: the file is waited for, kept (never
// moved aside as broken) and used as soon as it is free, with everything it held.
TEST_F(CoreDataManagerTest, StoreLockedAtStartIsKeptAndUsedOnceFree)
{
    // Differs from a default Setting in all four fields, so a write of Setting{} slipping through
    // would be seen.
    const Setting kept{true, true, "1", "2"};
    {
        CoreDataManager first(path());
        first.saveUser(std::string("demo"), std::string("main"));
        ASSERT_TRUE(first.saveSetting(kept, true));
    }
    // Taken after the first store is closed and before the second one opens, so that the second
    // meets the lock during its own start.
    test::ForeignStoreLock lock(path());
    ASSERT_TRUE(lock.isHeld());
    CoreDataManager data(path());
    QSignalSpy freed(&data, &CoreDataManager::freed);
    EXPECT_FALSE(data.isInMemory());
    EXPECT_TRUE(data.isPersistent());
    // Waiting is a state of its own: the store counts as persistent and not as in memory, although
    // reads give nothing and saves return false for now.
    EXPECT_TRUE(data.isWaiting());
    EXPECT_TRUE(movedAside().isEmpty());
    EXPECT_FALSE(data.fetchSetting()) << "unreadable while locked";
    EXPECT_FALSE(data.saveSetting(Setting{}, true)) << "nothing written while locked";
    EXPECT_FALSE(data.setAutoLogin(false));
    // The failed read and writes must not have made the store give up on the file.
    EXPECT_TRUE(data.isWaiting());
    EXPECT_EQ(freed.count(), 0);

    // Found free in the background, without a use of the store.
    lock.release();
    // Runs the event loop for up to five seconds and returns as soon as the signal arrives. No
    // call on the store comes between the release and this line, so the store found the free file
    // by itself.
    ASSERT_TRUE(freed.wait(5000));
    EXPECT_FALSE(data.isWaiting());
    EXPECT_EQ(data.fetchSetting(), kept) << "nothing of the failed writes was kept for later";
    EXPECT_EQ(data.fetchUserID(), "demo");
    data.saveUser(std::string("demo"), std::string("sub")); // a later save writes only itself
    EXPECT_EQ(data.fetchSetting(), kept);
    EXPECT_TRUE(movedAside().isEmpty());
}

// The schema as a new store has it on disk: what stores made by earlier runs hold.
TEST_F(CoreDataManagerTest, ANewStoreHasTheSchema)
{
    {
        CoreDataManager data(path());
    }
    RawStore raw(path());
    // The literal 1 is deliberate next to the literal table texts: raising kSchemaVersion makes
    // this test fail until the expected schema has been looked at again.
    EXPECT_EQ(raw.value("PRAGMA user_version").toInt(), 1);
    QStringList tables;
    // Declared after raw and so destroyed before it, which leaves the connection unused when raw
    // removes it.
    QSqlQuery query(QSqlDatabase::database("raw"));
    // sqlite_master keeps the text of each CREATE TABLE statement, so the comparison covers column
    // order, types and defaults. Sorting by name gives Service, Setting, User, the order of the
    // expected list.
    ASSERT_TRUE(query.exec("SELECT sql FROM sqlite_master WHERE type = 'table' ORDER BY name"));
    while (query.next())
        tables << query.value(0).toString();
    EXPECT_EQ(tables,
            (QStringList{
                    "CREATE TABLE Service (connectType TEXT, endDate TEXT, no INTEGER NOT NULL DEFAULT 0, "
                    "payType TEXT, publicIP TEXT, serviceEndedYn TEXT, serviceType TEXT, subID TEXT)",
                    "CREATE TABLE Setting (autoLogin INTEGER NOT NULL DEFAULT 0, saveID INTEGER NOT NULL "
                    "DEFAULT 0, shortcutConnect TEXT, shortcutDisconnect TEXT)",
                    "CREATE TABLE User (id TEXT, memberType TEXT)"}));
}

// A lock taken while the application runs: Save fails as a whole and says so; what was stored stays.
TEST_F(CoreDataManagerTest, SaveUnderAForeignLockChangesNothing)
{
    CoreDataManager data(path());
    const Setting kept{true, false, "3", std::nullopt};
    ASSERT_TRUE(data.saveSetting(kept, true));
    {
        test::ForeignStoreLock lock(path());
        ASSERT_TRUE(lock.isHeld());
        // All four values differ from the stored ones, so a save that got through in part would
        // show up in the comparison after the lock is gone.
        EXPECT_FALSE(data.saveSetting(Setting{false, true, "4", "5"}, true));
        EXPECT_FALSE(data.setAutoLogin(false));
    }
    EXPECT_EQ(data.fetchSetting(), kept);
    const Setting next{false, true, "4", "5"};
    // The same object saves again without being reopened: a lock met along the way leaves no
    // lasting state behind.
    EXPECT_TRUE(data.saveSetting(next, true)) << "free again";
    EXPECT_EQ(data.fetchSetting(), next);
}

// A store file the member made read-only is read, left read-only and never written.
TEST_F(CoreDataManagerTest, ReadOnlyStoreIsReadAndLeftAsItIs)
{
    const Setting kept{true, true, std::nullopt, "9"};
    {
        CoreDataManager first(path());
        ASSERT_TRUE(first.saveSetting(kept, true));
    }
    // Done after the first store has closed, so the next start is the one that finds the file
    // read-only.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner));
    CoreDataManager data(path());
    EXPECT_TRUE(data.isReadOnly());
    // Read-only is reported as not persistent, because a save would not last; reading still works,
    // as the next check shows.
    EXPECT_FALSE(data.isPersistent());
    EXPECT_EQ(data.fetchSetting(), kept);
    EXPECT_FALSE(data.saveSetting(Setting{}, true));
    // The mask 0x7077 keeps Qt's owner, group and others digits and drops the 0x0700 digit, which
    // describes the current user. What remains must be the owner's read bit alone.
    EXPECT_EQ(QFile::permissions(path()) & 0x7077, QFileDevice::ReadOwner)
            << "owner, group and others as they were";
    EXPECT_TRUE(movedAside().isEmpty());
    EXPECT_EQ(data.fetchSetting(), kept);
}

TEST_F(CoreDataManagerTest, UnwritablePlaceKeepsTheRunGoingInMemory)
{
    // A plain file now stands where the path below needs a folder, so the folder can't be created,
    // not even by root.
    writeFile("a file where the folder should be");
    const QString impossible = path() + "/inside/UserInfo.sqlite";
    CoreDataManager data(impossible);
    EXPECT_TRUE(data.isInMemory());
    // Saving and fetching still work for this run, although nothing can reach the disk.
    data.saveUser(std::string("demo"), std::string("main"));
    EXPECT_EQ(data.fetchUserID(), "demo");
}

} // namespace
} // namespace ravix::test

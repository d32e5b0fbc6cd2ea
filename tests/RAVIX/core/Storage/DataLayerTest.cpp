#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "RAVIX/core/Storage/CoreDataManager.h"
#include "RAVIX/core/Storage/UserInfoContainer.h"
#include "platform/async/BlockingWait.h"

namespace ravix::test {
namespace {

using platform::blockingWait;

// Runs `sql` on the store file from the side, with a connection of its own.
QVariant raw(const QString& path, const QString& sql)
{
    QVariant result;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "side");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        query.exec(sql);
        if (query.next())
            result = query.value(0);
    }
    QSqlDatabase::removeDatabase("side");
    return result;
}

FetchRequest byID(bool ascending = true)
{
    return FetchRequest{{}, {}, {{"id", ascending}}};
}

QStringList ids(const std::vector<std::shared_ptr<UserObject>>& users)
{
    QStringList result;
    for (const auto& user : users)
        result << user->id.value_or("(none)");
    return result;
}

// The generic layer over a store in a file and over one in memory (the run that could not make a file):
// the same behaviour, synchronous and asynchronous.
class DataLayerTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (GetParam()) {
            QFile file(m_dir.path() + "/RAVIX");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder should be
            data = std::make_unique<CoreDataManager>(m_dir.path() + "/RAVIX/UserInfo.sqlite");
            ASSERT_TRUE(data->isInMemory());
        } else {
            data = std::make_unique<CoreDataManager>(path());
            ASSERT_FALSE(data->isInMemory());
        }
    }

    QString path() const { return m_dir.path() + "/RAVIX/UserInfo.sqlite"; }

    // What the store holds, read through a new view of it.
    QStringList stored()
    {
        QStringList result;
        QSqlQuery query(QSqlDatabase::database(data->viewContext().connectionName()));
        query.exec("SELECT id FROM User ORDER BY id");
        while (query.next())
            result << query.value(0).toString();
        return result;
    }

    void sideExec(const QString& sql)
    {
        QSqlQuery query(QSqlDatabase::database(data->viewContext().connectionName()));
        ASSERT_TRUE(query.exec(sql)) << sql.toStdString();
    }

    QTemporaryDir m_dir;
    std::unique_ptr<CoreDataManager> data;
};

TEST_P(DataLayerTest, ChangesAreWrittenTogetherBySave)
{
    auto bea = data->create<UserObject>();
    bea->id = "bea";
    auto ann = data->create<UserObject>();
    ann->id = "ann";
    ann->memberType = "main";
    EXPECT_TRUE(data->viewContext().hasChanges());
    EXPECT_TRUE(stored().isEmpty()) << "created objects are not in the store before save";
    EXPECT_TRUE(data->fetch<UserObject>().empty());
    data->save();
    EXPECT_FALSE(data->viewContext().hasChanges());
    EXPECT_EQ(stored(), (QStringList{"ann", "bea"}));

    // Sorted and filtered; the object held for a row comes back itself, with its unsaved change.
    EXPECT_EQ(ids(data->fetch<UserObject>(byID(false))), (QStringList{"bea", "ann"}));
    const auto mains = data->fetch<UserObject>(FetchRequest{"memberType = ?", {"main"}, {}});
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(mains.front(), ann);
    ann->id = "cid";
    EXPECT_EQ(ids(data->fetch<UserObject>(byID())), (QStringList{"cid", "bea"})) << "by the store's order";
    data->save();
    EXPECT_EQ(stored(), (QStringList{"bea", "cid"}));

    data->deleteObject(bea);
    EXPECT_EQ(stored(), (QStringList{"cid"}));
    EXPECT_EQ(ids(data->fetch<UserObject>()), (QStringList{"cid"}));
    // An unknown column is refused, not put into the statement.
    EXPECT_TRUE(data->fetch<UserObject>(FetchRequest{{}, {}, {{"id; DROP TABLE User", true}}}).empty());
    EXPECT_EQ(stored(), (QStringList{"cid"}));
}

TEST_P(DataLayerTest, AFailedSaveKeepsItsChangesForTheNext)
{
    auto user = data->create<UserObject>();
    user->id = "kept";
    sideExec("ALTER TABLE User RENAME TO Away");
    EXPECT_FALSE(data->saveChanges());
    EXPECT_TRUE(data->viewContext().hasChanges());
    sideExec("ALTER TABLE Away RENAME TO User");
    EXPECT_TRUE(data->saveChanges());
    EXPECT_EQ(stored(), (QStringList{"kept"}));

    sideExec("ALTER TABLE User RENAME TO Away");
    EXPECT_THROW(blockingWait([&]() -> QCoro::Task<> {
        auto other = co_await data->createAsync<UserObject>();
        other->id = "later";
        co_await data->saveAsync();
    }()),
            DataError);
    sideExec("ALTER TABLE Away RENAME TO User");
    blockingWait(data->saveAsync());
    EXPECT_EQ(stored(), (QStringList{"kept", "later"}));
}

TEST_P(DataLayerTest, DeleteAllEmptiesTheStoreAtOnce)
{
    for (const char* id : {"a", "b"})
        data->create<UserObject>()->id = id;
    data->save();
    const auto held = data->fetch<UserObject>(byID());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_TRUE(data->deleteAll<UserObject>());
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(held.front()->id, "a") << "objects already fetched are not told";
    EXPECT_TRUE(data->fetch<UserObject>().empty());
    // The typed operations on top: one row, the second values.
    data->saveUser(std::string("one"), std::nullopt);
    data->saveUser(std::string("two"), std::string("sub"));
    EXPECT_EQ(stored(), (QStringList{"two"}));
    EXPECT_EQ(data->fetchUserMemberType(), "sub");
}

TEST_P(DataLayerTest, AsynchronousTwinsWorkOnTheBackgroundContext)
{
    blockingWait([&]() -> QCoro::Task<> {
        for (const char* id : {"x", "y", "z"}) {
            auto user = co_await data->createAsync<UserObject>();
            user->id = id;
        }
        co_await data->saveAsync();
    }());
    EXPECT_EQ(stored(), (QStringList{"x", "y", "z"}));
    EXPECT_EQ(ids(data->fetch<UserObject>(byID())), (QStringList{"x", "y", "z"})) << "the view sees them";

    auto found = blockingWait(data->fetchAsync<UserObject>(FetchRequest{"id <> ?", {"y"}, {{"id", false}}}));
    EXPECT_EQ(ids(found), (QStringList{"z", "x"}));
    const std::shared_ptr<UserObject> deleted = found.front();
    blockingWait(data->deleteAsync(deleted));
    EXPECT_EQ(stored(), (QStringList{"x", "y"}));
    // The job gave back every reference it took, and no more: the caller's two are all that is left.
    EXPECT_EQ(deleted.use_count(), 2);
    EXPECT_TRUE(blockingWait(data->fetchAsync<UserObject>(FetchRequest{{}, {}, {{"nope", true}}})).empty());

    const auto viewed = data->fetch<UserObject>(byID());
    ASSERT_EQ(viewed.size(), 2u);
    viewed.front()->memberType = "changed";
    blockingWait(data->deleteAllAsync<UserObject>());
    EXPECT_TRUE(stored().isEmpty());
    // The view context forgot the deleted rows: its unsaved change writes nothing back.
    EXPECT_FALSE(data->viewContext().hasChanges());
    data->save();
    EXPECT_TRUE(stored().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Store, DataLayerTest, ::testing::Values(false, true),
        [](const auto& info) { return std::string(info.param ? "InMemory" : "InAFile"); });

// The stand-alone set-up opens the same store as the manager's own, with the same rules.
TEST(UserInfoContainer, IsSetUpAsTheManagersOwn)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/RAVIX/UserInfo.sqlite";
    {
        CoreDataManager manager(path);
        manager.saveUser(std::string("demo"), std::string("main"));
    }
    {
        const auto container = makeUserInfoContainer(path);
        EXPECT_FALSE(container->isInMemory());
        EXPECT_EQ(container->path(), path);
        EXPECT_EQ(container->fetchUserID(), "demo");
        EXPECT_EQ(blockingWait(container->fetchAsync<UserObject>()).size(), 1u);
    }
    EXPECT_EQ(raw(path, "PRAGMA user_version").toInt(), CoreDataManager::kSchemaVersion);

    QFile::remove(path);
    QFile junk(path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a store");
    junk.close();
    const auto container = makeUserInfoContainer(path);
    EXPECT_TRUE(container->movedAsidePath().has_value()) << "a file that is not the store is moved aside";
    EXPECT_FALSE(container->fetchUserID());
}

} // namespace
} // namespace ravix::test

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/netext/netd/ProfileStore.h"

using namespace ravix::platform;

namespace {

TunnelProfile named(const std::string& name)
{
    TunnelProfile profile;
    profile.localizedDescription = name;
    profile.isEnabled = true;
    TunnelProviderProtocol protocol;
    protocol.serverAddress = "203.0.113.5";
    protocol.providerConfiguration = Json{{"cryptionKey", {{"base64", "c2VjcmV0"}}}};
    profile.protocolConfiguration = protocol;
    return profile;
}

mode_t modeOf(const QString& path)
{
    struct stat info = {};
    lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

class ProfileStoreTest : public testing::Test
{
protected:
    QTemporaryDir dir;
    QString state() const { return dir.path() + "/state"; }
};

} // namespace

TEST_F(ProfileStoreTest, KeepsEachMembersProfilesApartInSaveOrder)
{
    ProfileStore store(state());
    const auto b = store.save(1000, named("B"));
    const auto a = store.save(1000, named("A"));
    store.save(1001, named("other"));

    auto mine = store.load(1000);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].localizedDescription, "B");
    EXPECT_EQ(mine[1].localizedDescription, "A");
    EXPECT_FALSE(store.find(1000, store.load(1001)[0].id)) << "a member found another member's profile";

    // A save with a known id replaces in place; a removal keeps the rest in order.
    auto changed = b;
    changed.isOnDemandEnabled = true;
    store.save(1000, changed);
    EXPECT_TRUE(store.load(1000)[0].isOnDemandEnabled);
    EXPECT_TRUE(store.remove(1000, b.id));
    EXPECT_FALSE(store.remove(1000, b.id));
    ASSERT_EQ(store.load(1000).size(), 1u);
    EXPECT_EQ(store.load(1000)[0].id, a.id);
    EXPECT_EQ(store.load(4242).size(), 0u);
}

TEST_F(ProfileStoreTest, FilesAreRootOnlyAndLeaveNoTemporaries)
{
    ProfileStore store(state());
    store.save(1000, named("A"));
    store.save(1000, named("B"));
    EXPECT_EQ(modeOf(state()), 0700u);
    EXPECT_EQ(modeOf(state() + "/profiles"), 0700u);
    EXPECT_EQ(modeOf(state() + "/profiles/1000.json"), 0600u);
    EXPECT_EQ(QDir(state() + "/profiles").entryList(QDir::Files), QStringList{"1000.json"});
}

TEST_F(ProfileStoreTest, ALinkPlantedAtTheFileIsReplacedNotFollowed)
{
    ProfileStore store(state());
    const QString victim = dir.path() + "/victim";
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("untouched");
    file.close();
    ASSERT_EQ(symlink(QFile::encodeName(victim).constData(),
                      QFile::encodeName(state() + "/profiles/1000.json").constData()),
            0);

    EXPECT_THROW(store.load(1000), WireError) << "read through a link";
    QFile::remove(state() + "/profiles/1000.json");
    store.save(1000, named("A"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "untouched");
}

TEST_F(ProfileStoreTest, ADamagedFileIsAnErrorNotAnEmptyList)
{
    ProfileStore store(state());
    QFile file(state() + "/profiles/1000.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"profiles\": [");
    file.close();
    EXPECT_THROW(store.load(1000), WireError);
    EXPECT_THROW(store.save(1000, named("A")), WireError) << "a save would have dropped the damaged profiles";
}

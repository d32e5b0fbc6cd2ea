/*
 * Runs ProfileStore against a real temporary directory and checks both what it returns and what it
 * leaves on disk. Tunnel profiles are kept per member in profiles/<member>.json, and a member's
 * single IKEv2 profile in ikev2/<member>.json. Tests either save through the store and inspect the
 * files, or write a file by hand and look at what loading makes of it. Files are written by hand
 * only once a store has been constructed, because its construction creates the directories.
 * Refusals and unreadable files show up as WireError, whose code tells the two kinds apart.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/netext/netd/ProfileStore.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// A profile well within the limits, for tests to save or to spoil in one place. Its id stays at
// the default; the copy returned by save() carries the id under which the store knows it, so tests
// go on with that copy.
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
    // If lstat fails, the zeroed struct gives mode 0, which matches none of the expected modes.
    // lstat also describes a link itself rather than its target.
    struct stat info = {};
    lstat(QFile::encodeName(path).constData(), &info);
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky, so 0600
    // is compared exactly.
    return info.st_mode & 07777;
}

class ProfileStoreTest : public testing::Test
{
protected:
    // A fresh directory for each test, deleted with the fixture, so no test sees another's files.
    QTemporaryDir dir;
    // This subdirectory does not exist at first. The store has to create it, and so its mode is
    // the store's doing and not that of QTemporaryDir.
    QString state() const { return dir.path() + "/state"; }
};

} // namespace

TEST_F(ProfileStoreTest, KeepsEachMembersProfilesApartInSaveOrder)
{
    ProfileStore store(state());
    // B goes in before A, so that sorting by name would not pass for save order.
    const auto b = store.save(1000, named("B"));
    const auto a = store.save(1000, named("A"));
    store.save(1001, named("other"));

    auto mine = store.load(1000);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0].localizedDescription, "B");
    EXPECT_EQ(mine[1].localizedDescription, "A");
    // The id is real but belongs to member 1001; looking it up as member 1000 must find nothing.
    EXPECT_FALSE(store.find(1000, store.load(1001)[0].id)) << "a member found another member's profile";

    // A save with a known id replaces in place; a removal keeps the rest in order.
    auto changed = b;
    changed.isOnDemandEnabled = true;
    store.save(1000, changed);
    EXPECT_TRUE(store.load(1000)[0].isOnDemandEnabled);
    EXPECT_TRUE(store.remove(1000, b.id));
    // The second removal of the same id returns false, which tells "nothing to remove" from
    // "removed" without an error.
    EXPECT_FALSE(store.remove(1000, b.id));
    ASSERT_EQ(store.load(1000).size(), 1u);
    EXPECT_EQ(store.load(1000)[0].id, a.id);
    // A member who never saved anything has an empty list. A missing file is not an error, unlike
    // a damaged one.
    EXPECT_EQ(store.load(4242).size(), 0u);
}

struct LimitCase
{
    const char* name;
    // Receives an otherwise acceptable profile from named(), so the limit it breaks is the only
    // reason for a refusal.
    std::function<void(TunnelProfile&)> exceed; // makes the profile exceed one limit
    const char* limitNamed;                     // what the refusal names
};

void PrintTo(const LimitCase& c, std::ostream* os)
{
    *os << c.name;
}

// ProfileStoreTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in testing::Test a second time.
class ProfileLimitTest : public ProfileStoreTest, public testing::WithParamInterface<LimitCase>
{
};

// The letter x takes one byte in UTF-8 and needs no escape in JSON, so n characters are also n
// bytes once stored.
std::string bytes(std::size_t n)
{
    return std::string(n, 'x');
}

TEST_P(ProfileLimitTest, IsRefusedAsABadRequestNamingTheLimitAndNothingIsWritten)
{
    ProfileStore store(state());
    const TunnelProfile kept = store.save(1000, named("kept"));
    const QString file = state() + "/profiles/1000.json";
    QFile before(file);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    // Taken after one good save, so that the comparison below also shows that the existing profile
    // survived the refused saves.
    const QByteArray bytesBefore = before.readAll();

    // Adding and replacing are tried separately, since a limit checked only for new profiles would
    // let an existing one grow past it.
    for (const bool replacing : {false, true}) {
        TunnelProfile profile = named("new");
        if (replacing)
            profile.id = kept.id;
        GetParam().exceed(profile);
        try {
            store.save(1000, profile);
            // ADD_FAILURE records the failure and carries on, so the second round still runs if
            // the first was wrongly saved.
            ADD_FAILURE() << "saved; replacing " << replacing;
        } catch (const WireError& error) {
            EXPECT_EQ(error.code(), WireErrorCode::BadRequest);
            EXPECT_NE(std::string(error.what()).find(GetParam().limitNamed), std::string::npos)
                    << error.what();
            // The text has to name the offending field and also say that a limit is the reason.
            EXPECT_NE(std::string(error.what()).find("limit"), std::string::npos) << error.what();
        }
    }
    QFile after(file);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), bytesBefore);

    // Right at each limit a profile is kept.
    TunnelProfile atLimits = named(bytes(ProfileStore::kMaxDescriptionBytes));
    atLimits.protocolConfiguration->serverAddress = bytes(ProfileStore::kMaxNameBytes);
    atLimits.protocolConfiguration->providerBundleIdentifier = bytes(ProfileStore::kMaxNameBytes);
    atLimits.protocolConfiguration->username = bytes(ProfileStore::kMaxDescriptionBytes);
    atLimits.onDemandRules.resize(ProfileStore::kMaxOnDemandRules);
    EXPECT_NO_THROW(store.save(1000, atLimits));
}

INSTANTIATE_TEST_SUITE_P(EachLimit, ProfileLimitTest,
        testing::Values(LimitCase{"description",
                                [](TunnelProfile& p) {
                                    p.localizedDescription = bytes(ProfileStore::kMaxDescriptionBytes + 1);
                                },
                                "localizedDescription"},
                LimitCase{"serverAddress",
                        [](TunnelProfile& p) {
                            p.protocolConfiguration->serverAddress = bytes(ProfileStore::kMaxNameBytes + 1);
                        },
                        "serverAddress"},
                LimitCase{"bundle",
                        [](TunnelProfile& p) {
                            p.protocolConfiguration->providerBundleIdentifier =
                                    bytes(ProfileStore::kMaxNameBytes + 1);
                        },
                        "providerBundleIdentifier"},
                LimitCase{"username",
                        [](TunnelProfile& p) {
                            p.protocolConfiguration->username = bytes(ProfileStore::kMaxDescriptionBytes + 1);
                        },
                        "username"},
                LimitCase{"providerConfiguration",
                        [](TunnelProfile& p) {
                            // The string alone has as many bytes as the limit allows; the key,
                            // quotes and braces around it take the object over. The limit
                            // therefore has to cover the whole object and not just its values.
                            p.protocolConfiguration->providerConfiguration =
                                    Json{{"subID", bytes(ProfileStore::kMaxProviderConfigurationBytes)}};
                        },
                        "providerConfiguration"},
                LimitCase{"rules",
                        [](TunnelProfile& p) { p.onDemandRules.resize(ProfileStore::kMaxOnDemandRules + 1); },
                        "onDemandRules"},
                // Every field within its own limit, the whole beyond its.
                LimitCase{"whole",
                        [](TunnelProfile& p) {
                            p.localizedDescription = bytes(ProfileStore::kMaxDescriptionBytes);
                            p.protocolConfiguration->username = bytes(ProfileStore::kMaxDescriptionBytes);
                            // The 100 bytes spared leave room for the key and punctuation, so this
                            // field passes its own limit. The refusal must then name "the
                            // profile", which shows that the total was what failed.
                            p.protocolConfiguration->providerConfiguration = Json{
                                    {"subID", bytes(ProfileStore::kMaxProviderConfigurationBytes - 100)}};
                            p.onDemandRules.resize(ProfileStore::kMaxOnDemandRules);
                        },
                        "the profile"}),
        [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST_F(ProfileStoreTest, AMemberKeepsABoundedNumberOfProfilesAndOthersAreNotCounted)
{
    ProfileStore store(state());
    std::vector<TunnelProfile> saved;
    // Fills member 1000 exactly to the limit, which the message checked below gives as 16. The
    // results are kept because their ids are needed to replace and remove profiles later.
    for (std::size_t i = 0; i < ProfileStore::kMaxProfilesPerMember; ++i)
        saved.push_back(store.save(1000, named("p" + std::to_string(i))));
    try {
        store.save(1000, named("one too many"));
        ADD_FAILURE() << "saved beyond the limit";
    } catch (const WireError& error) {
        EXPECT_EQ(error.code(), WireErrorCode::BadRequest);
        EXPECT_NE(std::string(error.what()).find("16 profiles"), std::string::npos) << error.what();
    }
    // The refused save must not have pushed out an older profile either.
    EXPECT_EQ(store.load(1000).size(), ProfileStore::kMaxProfilesPerMember);
    // A full member still changes what they have; another member is not held back.
    saved[3].localizedDescription = "changed";
    // Replacing a known id leaves the count at 16, so the limit must not apply to it.
    EXPECT_NO_THROW(store.save(1000, saved[3]));
    EXPECT_NO_THROW(store.save(1001, named("other")));
    // A removal brings the count to 15 and frees a place for one new profile.
    ASSERT_TRUE(store.remove(1000, saved[0].id));
    EXPECT_NO_THROW(store.save(1000, named("again")));
}

TEST_F(ProfileStoreTest, FilesAreRootOnlyAndLeaveNoTemporaries)
{
    ProfileStore store(state());
    store.save(1000, named("A"));
    // A second save rewrites a file that already exists, so the checks cover the state after both
    // creating and replacing it.
    store.save(1000, named("B"));
    EXPECT_EQ(modeOf(state()), 0700u);
    EXPECT_EQ(modeOf(state() + "/profiles"), 0700u);
    EXPECT_EQ(modeOf(state() + "/profiles/1000.json"), 0600u);
    // The member's file must be the only one listed; a temporary name left by either save would
    // appear beside it.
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
    // Nothing has been saved yet, so the member's file name is still free for the link, and its
    // directory exists because the store was constructed first.
    ASSERT_EQ(symlink(QFile::encodeName(victim).constData(),
                      QFile::encodeName(state() + "/profiles/1000.json").constData()),
            0);

    // Loading must throw instead of returning an empty list or reading the link's target.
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
    // JSON cut off in the middle of the list, so it can't be parsed.
    file.write("{\"profiles\": [");
    file.close();
    EXPECT_THROW(store.load(1000), WireError);
    // Saving has to read the existing list first and put the new profile into it, so it fails for
    // the same reason as load(). Treating the file as empty would write a list holding only A.
    EXPECT_THROW(store.save(1000, named("A")), WireError) << "a save would have dropped the damaged profiles";
}

namespace {

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // The marker keeps a file that can't be opened apart from an empty one in a failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<absent>");
}

// Writes a stored file by hand, replacing the contents of the case before. A failed ASSERT here
// returns from this function only; the calling test goes on.
void plant(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    // Gives the file mode 0600, the same as the store gives its own files, so only the contents
    // differ from a regular one.
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

// Fills the fields that have a special stored form: the two byte strings are written in base64
// ("ref" as "cmVm", "der" as "ZGVy") and the rate High as the number 3. The authentication method
// is left at its default, stored as 0.
IKEv2Profile ikev2Profile()
{
    IKEv2Profile profile;
    profile.localizedDescription = "IKEv2";
    profile.isEnabled = true;
    IKEv2Protocol protocol;
    protocol.serverAddress = "198.51.100.7";
    protocol.remoteIdentifier = "vpn.example";
    protocol.username = "member";
    protocol.passwordReference = "ref";
    protocol.serverCertificate = "der";
    protocol.deadPeerDetectionRate = IKEv2DeadPeerDetectionRate::High;
    protocol.useExtendedAuthentication = true;
    profile.protocolConfiguration = protocol;
    return profile;
}

// What load() made of a file: the descriptions of its profiles, or the code of the error it threw.
std::string loaded(const std::function<std::vector<std::string>()>& load)
{
    // Names are put in brackets so that results can't run together: two profiles give "[A][B]" and
    // an empty list gives "". Only WireError is turned into text; another exception escapes and
    // fails the test.
    try {
        std::string out;
        for (const auto& name : load())
            out += "[" + name + "]";
        return out;
    } catch (const WireError& error) {
        return std::string("error ") + std::string(ravix::rawValue(error.code()));
    }
}

} // namespace

TEST_F(ProfileStoreTest, FilesToExactBytes)
{
    ProfileStore store(state());
    const auto a = store.save(1000, named("A"));
    // Pins the key order, the two-space indentation and the missing newline at the end. An unset
    // username is written as null and not left out. The id is spliced in from the saved copy
    // because the store chose it.
    EXPECT_EQ(fileBytes(state() + "/profiles/1000.json").toStdString(),
            R"({
  "version": 1,
  "profiles": [
    {
      "id": ")" + a.id
                    + R"(",
      "localizedDescription": "A",
      "isEnabled": true,
      "isOnDemandEnabled": false,
      "onDemandRules": [],
      "protocolConfiguration": {
        "serverAddress": "203.0.113.5",
        "username": null,
        "providerBundleIdentifier": "",
        "providerConfiguration": {
          "cryptionKey": {
            "base64": "c2VjcmV0"
          }
        },
        "disconnectOnSleep": false,
        "includeAllNetworks": false,
        "excludeLocalNetworks": false
      }
    }
  ]
})");

    store.saveIKEv2(1000, ikev2Profile());
    EXPECT_EQ(fileBytes(state() + "/ikev2/1000.json"), R"({
  "version": 1,
  "profile": {
    "localizedDescription": "IKEv2",
    "isEnabled": true,
    "isOnDemandEnabled": false,
    "onDemandRules": [],
    "protocolConfiguration": {
      "serverAddress": "198.51.100.7",
      "remoteIdentifier": "vpn.example",
      "username": "member",
      "passwordReference": "cmVm",
      "serverCertificate": "ZGVy",
      "disconnectOnSleep": false,
      "deadPeerDetectionRate": 3,
      "authenticationMethod": 0,
      "useExtendedAuthentication": true
    }
  }
})");
    // Reading back must undo the base64 and the numeric rate, so the loaded profile equals the one
    // that was saved.
    EXPECT_EQ(store.loadIKEv2(1000), ikev2Profile());
}

// Files of earlier runs, old and damaged ones among them, and what load() makes of them.
TEST_F(ProfileStoreTest, StoredTunnelFilesAndWhatIsLoaded)
{
    // These entries have neither rules nor a protocol configuration and still load, so both may be
    // missing in a stored tunnel profile.
    const QByteArray p1 =
            R"({"id":"P1","localizedDescription":"A","isEnabled":true,"isOnDemandEnabled":false})";
    const QByteArray p2 =
            R"({"id":"P2","localizedDescription":"B","isEnabled":false,"isOnDemandEnabled":false})";
    const QByteArray good = R"({"version":1,"profiles":[)" + p1 + "," + p2 + "]}";
    // The code tells where the damage is. If the file as a whole can't be used, because it does
    // not parse or "profiles" is missing or no array, the result is internal; if an entry in the
    // array is bad, it is bad_request. One bad entry fails the whole load, even after a good one.
    // Cutting 3 bytes off the good file removes the end of the last profile, the list and the
    // object.
    const std::vector<std::pair<QByteArray, std::string>> cases = {
            {good, "[A][B]"},
            {R"({"profiles":[)" + p1 + "]}", "[A]"}, // no version
            {R"({"profiles":[)" + p1 + R"(],"version":2,"more":{}})",
                    "[A]"}, // later version, one more member
            {R"({"version":1,"profiles":[]})", ""},
            {R"({"version":1})", "error internal"},
            {R"({"version":1,"profiles":null})", "error internal"},
            {R"({"version":1,"profiles":{"a":)" + p1 + "}}", "error internal"},
            {R"({"version":1,"profiles":")" + p1.toBase64() + "\"}", "error internal"},
            {R"({"version":1,"profiles":[)" + p1 + ",5]}", "error bad_request"},
            {R"({"version":1,"profiles":[)" + p1 + R"(,{"id":"P3"}]})", "error bad_request"},
            {R"({"version":1,"profiles":[null]})", "error bad_request"},
            {"", "error internal"},
            {"profiles", "error internal"},
            {good.left(good.size() - 3), "error internal"},
            {"[" + good + "]", "error internal"},
    };
    // One store serves all cases while the file changes underneath it, so load() has to read the
    // file anew each time.
    ProfileStore store(state());
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toStdString());
        plant(state() + "/profiles/1000.json", stored);
        EXPECT_EQ(loaded([&] {
            std::vector<std::string> names;
            for (const auto& profile : store.load(1000))
                names.push_back(profile.localizedDescription);
            return names;
        }),
                expected);
    }
}

TEST_F(ProfileStoreTest, StoredIKEv2FilesAndWhatIsLoaded)
{
    // Unlike the tunnel entries above, this one carries an onDemandRules list. It has no protocol
    // configuration and still loads.
    const QByteArray profile = R"({"localizedDescription":"I","isEnabled":true,"isOnDemandEnabled":false,)"
                               R"("onDemandRules":[]})";
    const QByteArray good = R"({"version":1,"profile":)" + profile + "}";
    // There is only one profile and no list, so damage inside it is reported as internal too: an
    // object with nothing but a description gives internal here, while an incomplete tunnel entry
    // gives bad_request.
    const std::vector<std::pair<QByteArray, std::string>> cases = {
            {good, "[I]"},
            {R"({"profile":)" + profile + "}", "[I]"}, // no version
            {R"({"more":[],"profile":)" + profile + R"(,"version":3})",
                    "[I]"}, // later version, one more member
            {R"({"version":1})", "error internal"},
            {R"({"version":1,"profile":null})", "error internal"},
            {R"({"version":1,"profile":[]})", "error internal"},
            {R"({"version":1,"profile":{"localizedDescription":"I"}})", "error internal"},
            {"", "error internal"},
            {"ikev2", "error internal"},
            {good.left(good.size() - 1), "error internal"},
            {"[" + good + "]", "error internal"},
    };
    ProfileStore store(state());
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored.toStdString());
        plant(state() + "/ikev2/1000.json", stored);
        EXPECT_EQ(loaded([&] {
            const auto loadedProfile = store.loadIKEv2(1000);
            // No profile becomes an empty list and so the text "", which none of the cases
            // expects. A damaged file mistaken for a missing one therefore fails the test.
            return loadedProfile ? std::vector<std::string>{loadedProfile->localizedDescription}
                                 : std::vector<std::string>{};
        }),
                expected);
    }
    QFile::remove(state() + "/ikev2/1000.json");
    // A missing file gives nullopt without an error, whereas the empty file among the cases is an
    // error.
    EXPECT_EQ(store.loadIKEv2(1000), std::nullopt) << "no file is no profile";
}

} // namespace ravix::test

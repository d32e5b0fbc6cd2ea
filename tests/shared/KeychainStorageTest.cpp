/*
 * Checks the store that keeps a sealed token and a plain status text in one folder, where two
 * processes can meet. Each test gets its own temporary base folder, and storage() builds a fresh
 * KeychainStorage on it, so a second store sees what the first one wrote through the files alone.
 * The tests also read and overwrite these files directly to see the bytes or to plant damaged
 * ones. LogCapture is created after the setup and right before the calls whose log lines matter,
 * so that earlier lines do not count.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/log/Log.h"
#include "shared/BundleIdentifier.h"
#include "shared/KeychainStorage.h"
#include "shared/TokenSeal.h"

namespace ravix::test {
namespace {

using platform::LogCapture;

// 32 bytes, the key length of AES-256. The second key is as valid as the first, so a failure to
// open under it comes from the mismatch and not from its form.
const QByteArray kKey =
        QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
const QByteArray kOtherKey =
        QByteArray::fromHex("ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100");

TEST(BundleIdentifierTest, ProviderAndApplicationShareTheFolderName)
{
    // At most one trailing component is dropped: the application's own identifier stays whole, and
    // the helper's loses just its last part, so it does not end up with the application's folder
    // name.
    const std::pair<const char*, const char*> cases[] = {
            {"net.ravix.RAVIX", "net.ravix.RAVIX"},
            {"net.ravix.RAVIX.systemextension", "net.ravix.RAVIX"},
            {"net.ravix.RAVIX.systemextension.helper", "net.ravix.RAVIX.systemextension"},
            {"", ""},
    };
    for (const auto& [bundle, app] : cases)
        EXPECT_EQ(appBundleIdentifier(bundle), app) << bundle;
}

class KeychainStorageTest : public testing::Test
{
protected:
    // A key of nullopt gives a store that never received one, which is not the same as a store
    // given empty key bytes.
    KeychainStorage storage(bool debug = true, std::optional<QByteArray> key = kKey) const
    {
        KeychainStorage store(KeychainStorage::Location{.baseFolder = m_base.path().toStdString(),
                .folderName = "net.ravix.RAVIX"});
        store.initialize("RAVIX", "group.net.ravix.RAVIX", std::move(key), debug);
        return store;
    }
    QString folder() const { return m_base.path() + "/net.ravix.RAVIX"; }
    QString tokenFile() const { return folder() + "/packet-tunnel.data"; }
    QString statusFile() const { return folder() + "/status.data"; }

    // Gives empty bytes for a file that cannot be opened too, so callers cannot tell a missing
    // file from an empty one.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Opening with WriteOnly truncates, so the given bytes become the whole file.
    static void put(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir m_base;
};

TEST_F(KeychainStorageTest, TokenRoundTripsThroughTheSealedFile)
{
    auto store = storage();
    store.saveToken("abc");
    // The three bytes of "abc" become four Base64 characters, and sealing adds 28 bytes: 28 + 4 =
    // 32.
    EXPECT_EQ(QFile(tokenFile()).size(), 32); // 28 + Base64 "YWJj"
    EXPECT_EQ(store.readToken(), "abc");

    const std::string unicode = "rt.é✓.eyJhbGciOi";
    store.saveToken(unicode);
    EXPECT_EQ(storage().readToken(), unicode); // a second store with the same key
}

TEST_F(KeychainStorageTest, FileFormatIsBase64UnderAesGcm)
{
    storage().saveToken("refresh-token");
    const QByteArray sealed = contents(tokenFile());
    // 13 bytes of text make 20 Base64 characters with padding, so the file has 48 bytes.
    EXPECT_EQ(sealed.size(), 28 + 20);
    EXPECT_EQ(openToken(kKey, sealed), "refresh-token");
    EXPECT_EQ(tokenFromBase64("cmVmcmVzaC10b2tlbg=="), "refresh-token");
    // Decoding is strict: missing padding, a line break inside the text and a character outside
    // the alphabet are each refused, not skipped.
    for (const char* bad : {"cmVmcmVzaC10b2tlbg", "cmVm\ncmVzaC10b2tlbg==", "cmVm*mVzaC10b2tlbg=="})
        EXPECT_EQ(tokenFromBase64(bad), std::nullopt) << bad;
}

TEST_F(KeychainStorageTest, DamagedOrForeignFilesReadAsNothingWithoutLog)
{
    storage().saveToken("secret-token");
    const QByteArray good = contents(tokenFile());

    // The good file has 28 + 16 = 44 bytes, so index 20 exists and the length stays right; only
    // the authentication can notice the change. The cut to 27 bytes is one short of what sealing
    // adds even to an empty text.
    QByteArray flipped = good;
    flipped[20] = static_cast<char>(flipped[20] ^ 0x01);
    const std::pair<const char*, QByteArray> cases[] = {
            {"OneBitFlipped", flipped},
            {"TwentySevenBytes", good.left(27)},
            {"Empty", QByteArray()},
            {"SealedUnderOtherKey", *sealToken(kOtherKey, "secret-token")},
    };
    for (const auto& [name, bytes] : cases) {
        put(tokenFile(), bytes);
        LogCapture capture;
        EXPECT_EQ(storage().readToken(), std::nullopt) << name;
        EXPECT_FALSE(capture.contains("Failed")) << name;
    }
}

TEST_F(KeychainStorageTest, NoKeyMeansNoFileAccess)
{
    storage().saveToken("token");
    // Debug mode is on, so a failed attempt would be logged; the empty capture shows that neither
    // call tried. The last read, with the key, finds the old token still in place.
    auto store = storage(true, std::nullopt);
    LogCapture capture;
    EXPECT_EQ(store.readToken(), std::nullopt);
    store.saveToken("other");
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_EQ(storage().readToken(), "token");
}

TEST_F(KeychainStorageTest, AbsentKeyBytesKeepTheKeyEmptyBytesBreakIt)
{
    auto store = storage();
    store.saveToken("token");
    // A repeated initialize without key bytes leaves the earlier key in use, so a caller may
    // change the other settings alone.
    store.initialize("RAVIX", "group", std::nullopt, true);
    EXPECT_EQ(store.readToken(), "token");

    // Empty bytes do replace the key, and no token can be sealed or opened with them. Saving must
    // then leave the old file alone instead of truncating it first.
    store.initialize("RAVIX", "group", QByteArray(), true);
    EXPECT_EQ(store.readToken(), std::nullopt);
    const QByteArray before = contents(tokenFile());
    LogCapture capture;
    store.saveToken("new");
    EXPECT_EQ(contents(tokenFile()), before);
    EXPECT_FALSE(capture.contains("Failed"));
}

TEST_F(KeychainStorageTest, AbsentTokenLeavesFileUnchanged)
{
    auto store = storage();
    store.saveToken("token");
    const QByteArray before = contents(tokenFile());
    // nullopt means there is nothing to save; it does not erase the stored token.
    store.saveToken(std::nullopt);
    EXPECT_EQ(contents(tokenFile()), before);
}

// The backend hands the same token back with most answers: only a token the file does not hold yet
// (also one it holds in a form that cannot be opened) replaces it.
TEST_F(KeychainStorageTest, OnlyATokenTheFileDoesNotHoldReplacesIt)
{
    struct Case
    {
        const char* name;
        std::optional<QByteArray> fileBefore; // nothing: as the store sealed "token-1"
        std::string saved;
        bool replaced;
    };
    const Case cases[] = {
            {"SameToken", std::nullopt, "token-1", false},
            {"RotatedToken", std::nullopt, "token-2", true},
            {"SameTokenUnderOtherKey", *sealToken(kOtherKey, "token-1"), "token-1", true},
            {"DamagedFile", QByteArray("not sealed"), "token-1", true},
    };
    for (const auto& [name, fileBefore, saved, replaced] : cases) {
        // The store first seals "token-1" itself, then a case may put other bytes over it. The
        // snapshot is taken after that, so the comparison sees just the effect of the second save.
        auto store = storage();
        store.saveToken("token-1");
        if (fileBefore)
            put(tokenFile(), *fileBefore);
        const QByteArray before = contents(tokenFile());
        store.saveToken(saved);
        EXPECT_EQ(contents(tokenFile()) != before, replaced) << name;
        EXPECT_EQ(store.readToken(), saved) << name;
    }
}

TEST_F(KeychainStorageTest, StatusIsReturnedAsStored)
{
    auto store = storage();
    EXPECT_EQ(store.getStatus(), std::nullopt);
    store.setStatus("idle");
    EXPECT_EQ(contents(statusFile()), QByteArray("idle"));
    EXPECT_EQ(store.getStatus(), "idle");
    store.setStatus(QByteArray("stop\n"));
    EXPECT_EQ(store.getStatus(), "stop\n");
    // These two bytes are not valid UTF-8, so the status counts as absent although the file exists
    // and can be read.
    put(statusFile(), QByteArray("\xff\xfe"));
    EXPECT_EQ(store.getStatus(), std::nullopt);
    store.deleteOpenVPNStatus();
    EXPECT_FALSE(QFile::exists(statusFile()));
}

TEST_F(KeychainStorageTest, DebugLogLinesOnFailure)
{
    auto store = storage();
    LogCapture capture;
    // Nothing has been stored yet, so all three calls fail. The order of the calls fixes the order
    // of the lines checked below: deleting gives two of them, each read gives one.
    store.deleteOpenVPNStatus();
    EXPECT_EQ(store.getStatus(), std::nullopt);
    EXPECT_EQ(store.readToken(), std::nullopt);

    std::vector<std::string> failures;
    for (const auto& entry : capture.entries()) {
        EXPECT_EQ(entry.subsystem, "PacketTunnel");
        EXPECT_EQ(entry.category, "OpenVPN");
        EXPECT_EQ(entry.level, platform::LogLevel::Error);
        if (entry.text.find("Failed") != std::string::npos
                || entry.text.find("No such file") != std::string::npos)
            failures.push_back(entry.text);
    }
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_EQ(failures[0], "[Keychain] Failed to Delete Status File");
    EXPECT_NE(failures[1].find("No such file"), std::string::npos); // the error's description follows
    EXPECT_EQ(failures[2], "[Keychain] Failed to Read Status");
    EXPECT_EQ(failures[3], "[Keychain] Failed to Read Token");
}

TEST_F(KeychainStorageTest, SilentWithoutDebugMode)
{
    auto store = storage(false);
    LogCapture capture;
    store.deleteOpenVPNStatus();
    store.getStatus();
    store.readToken();
    // Unlike the three calls before it, this save has nothing in its way, so it checks that
    // success is silent too.
    store.saveToken("x");
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(KeychainStorageTest, FirstLocationCreatesTheFolderWith0770)
{
    auto store = storage();
    // Building and initializing the store creates nothing; asking for the path of the status file
    // is what makes the folder.
    EXPECT_FALSE(QDir(folder()).exists());
    EXPECT_EQ(store.statusFileURL(), (folder() + "/status.data").toStdString());
    struct stat info = {};
    ASSERT_EQ(::stat(folder().toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0770u);
}

TEST_F(KeychainStorageTest, FolderPathTakenByAFileFailsQuietly)
{
    // A plain file sits where the folder should be, so the folder can be neither created nor
    // entered.
    put(folder(), "not a folder");
    auto store = storage();
    LogCapture capture;
    store.saveToken("token");
    EXPECT_TRUE(capture.contains("[Keychain] Failed to Write Token"));
    EXPECT_EQ(store.readToken(), std::nullopt);
}

// What the other side then meets (a status it cannot clear, a token it cannot hand over) is a warning
// that names its cause, also outside debug mode.
TEST_F(KeychainStorageTest, FailuresTheOtherSideMeetsAreWarningsOutsideDebugMode)
{
    put(folder(), "not a folder");
    auto store = storage(false);
    LogCapture capture;
    store.deleteOpenVPNStatus();
    store.setStatus("idle");
    store.saveToken("token");

    std::vector<std::string> warnings;
    for (const auto& entry : capture.entries()) {
        EXPECT_EQ(entry.level, platform::LogLevel::Warning) << entry.text;
        EXPECT_NE(entry.text.find("is not a folder (Not a directory)"), std::string::npos) << entry.text;
        // Cuts the text at the first colon, which leaves the action and drops the cause already
        // checked above.
        warnings.push_back(entry.text.substr(0, entry.text.find(':')));
    }
    EXPECT_EQ(warnings,
            (std::vector<std::string>{"[Keychain] Failed to Delete Status File",
                    "[Keychain] Failed to Write Status", "[Keychain] Failed to Write Token"}));
}

} // namespace
} // namespace ravix::test

/*
 * Tests KeyChainManager over an in-memory keychain and a temporary token folder. The token lives
 * in two places, a keychain item and a sealed file that a provider can renew, and much of the code
 * checks how getToken settles a difference between them. Without an item there is no token; a file
 * that opens to another token is adopted into the item; a file that does not open leaves the
 * item's token standing. Tests usually prepare both with withKeyAndToken, act, then compare the
 * file's bytes and the list from writes(). The rest covers replacing items, loading, logging, the
 * device ID and failures.
 */
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include "RAVIX/core/Storage/KeyChainManager.h"
#include "platform/async/BlockingWait.h"
#include "platform/crypto/AesGcm.h"
#include "platform/keychain/MemoryKeychain.h"
#include "shared/KeychainStorage.h"
#include "shared/TokenSeal.h"

namespace ravix::test {
namespace {

template <typename T>
T wait(QCoro::Task<T> task)
{
    // T may be void, as for flush(); returning a void expression is allowed, so one template
    // serves both kinds of task.
    return platform::blockingWait(task);
}

using platform::LogCapture;
using platform::MemoryKeychain;
using Op = MemoryKeychain::Operation;

constexpr auto kBundle = "net.ravix.test";

class KeyChainManagerTest : public testing::Test
{
protected:
    // Debug mode is global, so TearDown turns it off again for the tests that follow. A test about
    // logging outside debug mode has to switch it off itself.
    void SetUp() override { platform::Log::setDebugMode(true); }
    void TearDown() override
    {
        wait(manager.flush());
        platform::Log::setDebugMode(false);
    }

    // The token file sits in a folder named after the user's numeric id, so a test that blocks or
    // removes that folder must use this path and not the base folder.
    QString folder() const { return m_base.path() + "/" + QString::number(::getuid()); }
    QString tokenFile() const { return folder() + "/packet-tunnel.data"; }

    KeyChainManager::Options options(std::optional<std::string> displayName = std::string("RAVIX")) const
    {
        return {.bundleIdentifier = kBundle,
                .displayName = std::move(displayName),
                .tokenBaseFolder = m_base.path().toStdString()};
    }

    // A provider-side store of the same folder with the current key.
    KeychainStorage provider()
    {
        KeychainStorage::Location location;
        location.baseFolder = m_base.path().toStdString();
        KeychainStorage storage(location);
        // The key is read at the moment of the call, so call this after the key is saved, and
        // again after it changes.
        storage.initialize("RAVIX", "group", manager.cryptionKey(), false);
        return storage;
    }

    static QByteArray contents(const QString& path)
    {
        // A file that cannot be opened gives the same empty result as an empty file, so two equal
        // results do not prove that the file exists.
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Writes of the keychain so far (reads do not count).
    std::vector<Op> writes()
    {
        // Waits for outstanding work first, so that the list is complete and an empty result means
        // nothing was written.
        wait(manager.flush());
        std::vector<Op> result;
        for (const auto& op : keychain.operations())
            if (op.kind != Op::Kind::Read)
                result.push_back(op);
        return result;
    }

    void withKeyAndToken(const std::string& token)
    {
        // The key comes first because the file is sealed under it, and setToken alone does not
        // create the file. Clearing the operations last leaves writes() with only what the test
        // itself causes.
        manager.saveCryptionKey(CryptionManager::makeKey());
        manager.setToken(token);
        manager.refreshTokenFile(); // what a connect does: a fresh file under the new key
        wait(manager.flush());
        keychain.clearOperations();
    }

    // The order matters: the manager is built from m_base and keychain, so they must be declared
    // before it, and they are destroyed after it.
    QTemporaryDir m_base;
    MemoryKeychain keychain;
    KeyChainManager manager{keychain, options()};
};

TEST_F(KeyChainManagerTest, ItemNamesFollowAppNameAndBundle)
{
    EXPECT_EQ(manager.tokenItemName(), "RAVIX.token");
    EXPECT_EQ(manager.cryptionItemName(), "net.ravix.test.cryption");
    EXPECT_EQ(manager.deviceIDItemName(), "RAVIX.deviceID");
    KeyChainManager unnamed(keychain, options(std::nullopt));
    // Without a display name the token item falls back to a fixed prefix.
    EXPECT_EQ(unnamed.tokenItemName(), "vuro.token");
}

TEST_F(KeyChainManagerTest, TokenItemHoldsBase64AndFileIsNotCreated)
{
    manager.setToken("rt-abc");
    EXPECT_EQ(manager.getToken(), "rt-abc");
    // The item holds Base64 text, not the raw token: the six bytes of "rt-abc" become the eight
    // characters "cnQtYWJj".
    EXPECT_EQ(keychain.items().at(platform::Keychain::passwordKey("RAVIX.token", "")),
            QByteArray("cnQtYWJj"));
    EXPECT_FALSE(QFile::exists(tokenFile()));
}

TEST_F(KeyChainManagerTest, NoItemMeansNoTokenEvenWithAFile)
{
    withKeyAndToken("rt-1");
    manager.deleteToken();
    wait(manager.flush());
    // Drops the delete made just above, so that writes() shows only what getToken does. The file
    // is likewise compared from this point on.
    keychain.clearOperations();
    const QByteArray before = contents(tokenFile());
    EXPECT_EQ(manager.getToken(), std::nullopt);
    EXPECT_TRUE(writes().empty());
    EXPECT_EQ(contents(tokenFile()), before);
}

TEST_F(KeyChainManagerTest, EqualFileTokenWritesNothing)
{
    withKeyAndToken("rt-1");
    const QByteArray before = contents(tokenFile());
    EXPECT_EQ(manager.getToken(), "rt-1");
    EXPECT_TRUE(writes().empty());
    // Sealing the same token again gives different bytes, so equal bytes show that the file was
    // not rewritten.
    EXPECT_EQ(contents(tokenFile()), before);
}

// The provider renewed the token in the file: the application adopts it, in the item and in a
// freshly sealed file under the same key.
TEST_F(KeyChainManagerTest, ProviderRenewedTokenIsAdopted)
{
    withKeyAndToken("rt-old");
    provider().saveToken("rt-new");
    const QByteArray providerFile = contents(tokenFile());

    EXPECT_EQ(manager.getToken(), "rt-new");
    EXPECT_EQ(keychain.items().at(platform::Keychain::passwordKey("RAVIX.token", "")),
            QByteArray("cnQtbmV3"));
    const QByteArray resealed = contents(tokenFile());
    // The bytes differ although token and key are the same, because sealing is not repeatable. The
    // size stays equal because the plaintext has the same length.
    EXPECT_NE(resealed, providerFile);
    EXPECT_EQ(resealed.size(), providerFile.size());
    EXPECT_EQ(provider().readToken(), "rt-new");
}

TEST_F(KeyChainManagerTest, ApplicationSealedFileOpensInTheProvider)
{
    withKeyAndToken("rt-app");
    // Sealing adds 28 bytes to the plaintext, which is the Base64 text of the token: six bytes of
    // "rt-app" give 8 characters, so the file has 36 bytes.
    EXPECT_EQ(contents(tokenFile()).size(), 28 + 8);
    EXPECT_EQ(provider().readToken(), "rt-app");
    manager.setToken("rt-app-2"); // re-seals while the file exists
    EXPECT_EQ(provider().readToken(), "rt-app-2");
}

TEST_F(KeyChainManagerTest, FileUnderOtherKeyFallsBackAndStaysUntouched)
{
    withKeyAndToken("rt-1");
    QFile file(tokenFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file is well formed but sealed under a key the manager does not hold, so only opening it
    // can fail. The item's token is then returned, and the file is not replaced.
    file.write(*sealToken(CryptionManager::keyData(CryptionManager::makeKey()), "rt-foreign"));
    file.close();
    const QByteArray before = contents(tokenFile());

    LogCapture capture;
    EXPECT_EQ(manager.getToken(), "rt-1");
    EXPECT_TRUE(capture.contains("getToken Error: "));
    EXPECT_EQ(contents(tokenFile()), before);
    EXPECT_TRUE(writes().empty());
}

// The file's stored form, built from the primitive: AES-GCM over the token's Base64 text. A file in
// that form is adopted and resealed in it; any other plaintext under the right key is not a token.
TEST_F(KeyChainManagerTest, FileInTheStoredFormOpensOthersFallBack)
{
    struct Case
    {
        QByteArray plaintext;
        std::string expected;
    };
    const Case cases[] = {
            {"cnQtbmV3", "rt-new"}, // Base64 of "rt-new"
            {"rt-new", "rt-1"},     // not Base64
            {"cnQtbmV", "rt-1"},    // Base64 without its padding
            {"/w==", "rt-1"},       // Base64 of a byte that is not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plaintext.toStdString());
        // Resets key, item and file for each case. Without it the "rt-new" adopted in the first
        // case would be the fallback answer in the second, where "rt-1" is expected.
        withKeyAndToken("rt-1");
        const QByteArray key = *manager.cryptionKey();
        QFile file(tokenFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(platform::AesGcm::seal(c.plaintext, key));
        file.close();

        EXPECT_EQ(manager.getToken(), c.expected);
        // A refused file must still hold the plaintext written above, while the adopted one must
        // open to the Base64 of the new token.
        EXPECT_EQ(platform::AesGcm::open(contents(tokenFile()), key),
                c.expected == "rt-1" ? c.plaintext : QByteArray("cnQtbmV3"));
    }
}

TEST_F(KeyChainManagerTest, ReplaceReplacesWhateverTheOldValue)
{
    manager.keychainSet("item", "one");
    manager.keychainSet("item", "two");
    EXPECT_EQ(manager.keychainGet("item"), QByteArray("two"));
    wait(manager.flush());
    EXPECT_EQ(keychain.items().at(platform::Keychain::passwordKey("item", "")), QByteArray("two"));
    const QString key = platform::Keychain::passwordKey("item", "");
    // Each set is a delete followed by a write, even when no item exists yet, so two sets give
    // four operations in this order.
    EXPECT_EQ(writes(),
            (std::vector<Op>{{Op::Kind::Delete, key}, {Op::Kind::Write, key}, {Op::Kind::Delete, key},
                    {Op::Kind::Write, key}}));
}

TEST_F(KeyChainManagerTest, LoadReadsStoredItemsOfAnEarlierRun)
{
    withKeyAndToken("rt-earlier");
    const std::string device = manager.deviceID();
    KeyChainManager next(keychain, options());
    // A new manager answers from what it has loaded, not from the keychain directly, so load() has
    // to finish before its getters mean anything.
    EXPECT_EQ(next.getToken(), std::nullopt); // nothing before load
    wait(next.load());
    EXPECT_EQ(next.getToken(), "rt-earlier");
    EXPECT_EQ(next.cryptionKey(), manager.cryptionKey());
    EXPECT_EQ(next.deviceID(), device);
}

TEST_F(KeyChainManagerTest, DeleteTokenWithoutItemAsksNothing)
{
    LogCapture capture;
    manager.deleteToken();
    // With no token item known, no delete is sent, so the error for a missing item cannot be
    // logged. writes() also waits for outstanding work before the log is checked.
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(capture.contains("delete error"));
}

TEST_F(KeyChainManagerTest, FirstSetLogsTheDeleteOfTheMissingItem)
{
    LogCapture capture;
    manager.saveCryptionKey(CryptionManager::makeKey());
    wait(manager.flush());
    // The delete half of the set finds no item and logs that; the write still goes ahead, so no
    // set error follows. The tag is spelled [Keyhain] for items and [Keychain] for the token file,
    // and the match is exact.
    EXPECT_TRUE(capture.contains("[Keyhain] delete error: -25300"));
    EXPECT_FALSE(capture.contains("set error"));
    EXPECT_EQ(manager.cryptionKey()->size(), 32);
}

TEST_F(KeyChainManagerTest, FileFailuresAreLogged)
{
    LogCapture capture;
    manager.deleteTokenFile();
    EXPECT_TRUE(capture.contains("[Keychain] Failed to Delete Token File"));

    // The folder must be gone before a plain file can take its name. Writing below that file then
    // fails whatever the user's permissions are.
    QDir().rmdir(folder());
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a plain file where the folder belongs
    blocker.close();
    manager.saveTokenFile("sealed");
    EXPECT_TRUE(capture.contains("[Keychain] Failed to Save Token File"));
}

// Outside debug mode a refused token write still names its cause, at warning level: the connection that
// fails later is all the member sees of it.
TEST_F(KeyChainManagerTest, RefusedTokenWriteNamesItsCauseAsAWarning)
{
    platform::Log::setDebugMode(false);
    LogCapture capture;
    QDir().rmdir(folder());
    QFile blocker(folder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a plain file where the member's folder belongs
    blocker.close();
    manager.saveTokenFile("sealed");

    const auto entries = capture.entries();
    const auto warning = std::find_if(entries.begin(), entries.end(), [](const platform::LogEntry& entry) {
        return entry.text.find("Failed to Save Token File") != std::string::npos;
    });
    // Must stop the test here, since the checks below dereference the iterator.
    ASSERT_NE(warning, entries.end()) << "no line about the token file";
    EXPECT_EQ(warning->level, platform::LogLevel::Warning);
    EXPECT_NE(warning->text.find(folder().toStdString()), std::string::npos) << warning->text;
    // This is the system's own text for a path that runs through a plain file, so the warning
    // carries the real cause along with the folder.
    EXPECT_NE(warning->text.find("Not a directory"), std::string::npos) << warning->text;
}

TEST_F(KeyChainManagerTest, UnavailableKeychainKeepsTheAnswersOfThisRun)
{
    keychain.unavailable = true;
    LogCapture capture;
    manager.setToken("rt-1");
    EXPECT_EQ(manager.getToken(), "rt-1");
    // The failed write surfaces as a log line and not as an exception from flush(), while getToken
    // has already answered from memory.
    wait(manager.flush());
    EXPECT_TRUE(capture.contains("[Keyhain] set error: "));
}

TEST_F(KeyChainManagerTest, EncryptAndDecryptTokenText)
{
    EXPECT_EQ(manager.encryptToken("x"), std::nullopt); // no key yet
    manager.saveCryptionKey(CryptionManager::makeKey());
    const auto sealed = manager.encryptToken("hello ✓");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(manager.decryptToken(*sealed), "hello ✓");
    EXPECT_EQ(manager.decryptToken("not base64!"), std::nullopt);
    // 27 bytes is valid Base64 input but one byte less than the 28 that sealing adds even to an
    // empty text, so it must be refused and not read past its end.
    EXPECT_EQ(manager.decryptToken(QByteArray(27, 'a').toBase64().toStdString()), std::nullopt);
}

TEST_F(KeyChainManagerTest, DeviceIDIsMadeOnceInUpperCase)
{
    const std::string id = manager.deviceID();
    // 32 hexadecimal digits and 4 hyphens make 36 characters.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(QString::fromStdString(id), QString::fromStdString(id).toUpper());
    EXPECT_EQ(manager.deviceID(), id);
}

TEST_F(KeyChainManagerTest, NoBundleIdentifierDoesNothing)
{
    // A display name and folder are given, so the empty bundle identifier alone is what turns the
    // manager off: nothing is stored and there is no file path.
    KeyChainManager none(keychain,
            {.bundleIdentifier = "", .displayName = "RAVIX", .tokenBaseFolder = m_base.path().toStdString()});
    none.setToken("rt");
    EXPECT_EQ(none.getToken(), std::nullopt);
    EXPECT_EQ(none.tokenFileURL(), std::nullopt);
    wait(none.flush());
    EXPECT_TRUE(keychain.items().empty());
}

} // namespace
} // namespace ravix::test

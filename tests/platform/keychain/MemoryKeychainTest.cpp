/*
 * Runs the shared keychain contract against MemoryKeychain by defining the factory that the
 * contract's fixture calls before each test. The tests here add what the contract does not look
 * at: the recorded order of operations, the switch that makes the keychain unavailable, and the
 * text of the item keys.
 */
#include <gtest/gtest.h>

#include "platform/keychain/MemoryKeychain.h"
#include "tests/platform/keychain/KeychainContract.h"

using namespace ravix::platform;

namespace ravix::test {

std::unique_ptr<Keychain> makeKeychainUnderTest()
{
    return std::make_unique<MemoryKeychain>();
}

namespace {

using Op = MemoryKeychain::Operation;

TEST(MemoryKeychainTest, ReplaceDeletesThenAdds)
{
    MemoryKeychain keychain;
    keychain.replacePasswordBlocking("app.token", "", "t1");
    const QString key = Keychain::passwordKey("app.token", "");
    // The delete is recorded although nothing was stored yet, and finding no item does not stop
    // the write.
    EXPECT_EQ(keychain.operations(), (std::vector<Op>{{Op::Kind::Delete, key}, {Op::Kind::Write, key}}));
    EXPECT_EQ(keychain.items().at(key), "t1");
}

TEST(MemoryKeychainTest, UnavailableKeychainFailsEveryOperationAndKeepsItems)
{
    MemoryKeychain keychain;
    keychain.addPasswordBlocking("app.token", "", "kept");
    keychain.unavailable = true;
    EXPECT_THROW(keychain.readPasswordBlocking("app.token", ""), KeychainError);
    EXPECT_THROW(keychain.replacePasswordBlocking("app.token", "", "lost?"), KeychainError);
    EXPECT_THROW(keychain.deletePasswordBlocking("app.token", ""), KeychainError);
    // EXPECT_THROW checks only the type, so the read is repeated to look at the error's kind and
    // status.
    try {
        keychain.readPasswordBlocking("app.token", "");
    } catch (const KeychainError& error) {
        EXPECT_EQ(error.kind(), KeychainError::Kind::Unavailable);
        EXPECT_EQ(error.status(), -25291);
    }
    keychain.unavailable = false;
    EXPECT_EQ(keychain.readPasswordBlocking("app.token", ""), "kept");
}

TEST(MemoryKeychainTest, ItemKeysEncodeSeparators)
{
    EXPECT_EQ(Keychain::passwordKey("vuro.token", ""), "password/vuro.token/");
    // A slash in a name becomes %2F and a percent sign %25, so "sub/1%" turns into "sub%2F1%25"
    // and a plain slash in a key is a separator.
    EXPECT_EQ(Keychain::passwordKey("com.example.app", "sub/1%"), "password/com.example.app/sub%2F1%25");
    EXPECT_EQ(Keychain::certificateKey("sub-1"), "certificate/sub-1");
}

} // namespace
} // namespace ravix::test

/*
 * Checks sealing and opening of byte strings under a symmetric key: sizes, fresh output, refusals,
 * and the form shared with the token helpers. Round trips call encrypt and decrypt directly, while
 * refused input goes through one helper that turns the thrown CryptoError into its kind. Each test
 * makes its own keys, so no state passes between them.
 */
#include <gtest/gtest.h>

#include "shared/TokenSeal.h"
#include "vpn_control/CryptionManager.h"

namespace ravix::test {
namespace {

using platform::CryptoError;

// If decrypt succeeds, the test is marked failed and Internal comes back, a kind that no caller
// here expects.
CryptoError::Kind decryptFailure(const QByteArray& sealed, const SymmetricKey& key)
{
    try {
        CryptionManager::decrypt(sealed, key);
    } catch (const CryptoError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "opened";
    return CryptoError::Kind::Internal;
}

TEST(CryptionManagerTest, KeysAre256BitsAndRoundTripTheirBytes)
{
    const SymmetricKey key = CryptionManager::makeKey();
    EXPECT_EQ(CryptionManager::keyData(key).size(), 32);
    EXPECT_NE(CryptionManager::makeKey(), key);
    // A 7-byte key can be made and read back; a wrong length is refused only on use, as the 5-byte
    // key in the refusal test shows.
    const QByteArray odd("seven b");
    EXPECT_EQ(CryptionManager::keyData(CryptionManager::key(odd)), odd);
}

TEST(CryptionManagerTest, SealsEmptyAndFreshNonceEachTime)
{
    const SymmetricKey key = CryptionManager::makeKey();
    const QByteArray empty = CryptionManager::encrypt({}, key);
    EXPECT_EQ(empty.size(), 28);
    EXPECT_EQ(CryptionManager::decrypt(empty, key), QByteArray());

    const QByteArray a = CryptionManager::encrypt("token", key);
    const QByteArray b = CryptionManager::encrypt("token", key);
    // Sealing adds 28 bytes, so the 5 bytes of "token" become 33.
    EXPECT_EQ(a.size(), 33);
    EXPECT_NE(a, b);
    EXPECT_EQ(CryptionManager::decrypt(b, key), QByteArray("token"));
}

TEST(CryptionManagerTest, RefusesShortWrongAndAlteredInput)
{
    const SymmetricKey key = CryptionManager::makeKey();
    const QByteArray sealed = CryptionManager::encrypt("refresh", key);
    EXPECT_EQ(decryptFailure(QByteArray(27, '\0'), key), CryptoError::Kind::IncorrectParameterSize);
    EXPECT_EQ(decryptFailure(QByteArray(27, '\0'), CryptionManager::key("bad")),
            CryptoError::Kind::IncorrectParameterSize);
    // 28 bytes is the size of a sealed empty text, so this input passes the size check and fails
    // on its contents.
    EXPECT_EQ(decryptFailure(QByteArray(28, '\0'), key), CryptoError::Kind::AuthenticationFailure);
    EXPECT_EQ(decryptFailure(sealed, CryptionManager::makeKey()), CryptoError::Kind::AuthenticationFailure);
    for (qsizetype i = 0; i < sealed.size(); ++i) {
        QByteArray altered = sealed;
        // Flipping the top bit changes the byte whatever its value and keeps the length, so the
        // failure can't come from the size check.
        altered[i] = static_cast<char>(altered[i] ^ 0x80);
        EXPECT_EQ(decryptFailure(altered, key), CryptoError::Kind::AuthenticationFailure) << "byte " << i;
    }
    EXPECT_THROW(CryptionManager::encrypt("x", CryptionManager::key("short")), CryptoError);
}

// What the application seals for the token file, the provider's reader opens, and back.
TEST(CryptionManagerTest, TokenFileFormIsSharedWithTheProvider)
{
    const SymmetricKey key = CryptionManager::makeKey();
    const QByteArray appSealed = CryptionManager::encrypt(tokenBase64("rt-1234"), key);
    EXPECT_EQ(openToken(CryptionManager::keyData(key), appSealed), "rt-1234");
    const QByteArray providerSealed = *sealToken(CryptionManager::keyData(key), "rt-5678");
    EXPECT_EQ(tokenFromBase64(CryptionManager::decrypt(providerSealed, key)), "rt-5678");
}

} // namespace
} // namespace ravix::test

/*
 * Checks Ed25519 signing, verification and public key derivation, first against known answers and
 * then against input that must not pass. The known answers pin down the exact bytes, while the
 * alteration test starts from a fresh key pair and changes one thing at a time. A bad signature
 * makes verify return false, whereas a key of the wrong size makes the calls throw CryptoError.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/crypto/Ed25519.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

// RFC 8032, section 7.1, tests 1 and 2.
struct Rfc8032Case
{
    const char* name;
    QByteArray privateKey;
    QByteArray publicKey;
    QByteArray message;
    QByteArray signature;
};

const Rfc8032Case kVectors[] = {
        {"EmptyMessage",
                QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"),
                QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"),
                QByteArray(),
                QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")},
        {"OneByte", QByteArray::fromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"),
                QByteArray::fromHex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"),
                QByteArray::fromHex("72"),
                QByteArray::fromHex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                                    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00")},
};

TEST(Ed25519Test, MatchesTheRfcVectors)
{
    for (const auto& vector : kVectors) {
        SCOPED_TRACE(vector.name);
        EXPECT_EQ(Ed25519::publicKeyOf(vector.privateKey).toHex(), vector.publicKey.toHex());
        // Ed25519 signing is deterministic, so the result can be compared byte for byte and not
        // just passed to verify.
        EXPECT_EQ(Ed25519::sign(vector.message, vector.privateKey).toHex(), vector.signature.toHex());
        EXPECT_TRUE(Ed25519::verify(vector.message, vector.signature, vector.publicKey));
    }
}

TEST(Ed25519Test, RefusesAnythingAltered)
{
    const auto pair = Ed25519::generateKeyPair();
    const QByteArray message = "RAVIX update\nversion 1.2.0\n";
    const QByteArray signature = Ed25519::sign(message, pair.privateKey);
    // The unaltered signature must pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(Ed25519::verify(message, signature, pair.publicKey));

    QByteArray flippedSignature = signature;
    // XOR with 1 changes the byte whatever its value; a fixed replacement could equal the random
    // original.
    flippedSignature[10] = char(flippedSignature[10] ^ 0x01);
    QByteArray flippedMessage = message;
    flippedMessage[0] = 'r';
    EXPECT_FALSE(Ed25519::verify(message, flippedSignature, pair.publicKey)) << "altered signature";
    EXPECT_FALSE(Ed25519::verify(flippedMessage, signature, pair.publicKey)) << "altered message";
    EXPECT_FALSE(Ed25519::verify(message, signature, Ed25519::generateKeyPair().publicKey)) << "another key";
    // 63 bytes is one short of a full signature: a wrong length here gives false, not an
    // exception.
    EXPECT_FALSE(Ed25519::verify(message, signature.left(63), pair.publicKey)) << "short signature";
    EXPECT_FALSE(Ed25519::verify(message, QByteArray(), pair.publicKey)) << "no signature";
    EXPECT_FALSE(Ed25519::verify(message, QByteArray(64, '\0'), pair.publicKey)) << "zero signature";
}

TEST(Ed25519Test, KeysOfTheWrongSizeAreAnError)
{
    const QByteArray shortKey(31, 'k');
    // The std::function wrappers give the three lambdas one type, which the braced list needs. The
    // signature passed to verify has the right length of 64, so the 31-byte key is what must be
    // refused.
    for (const auto& action : {std::function<void()>([&] { Ed25519::publicKeyOf(shortKey); }),
                 std::function<void()>([&] { Ed25519::sign("m", shortKey); }),
                 std::function<void()>([&] { Ed25519::verify("m", QByteArray(64, 's'), shortKey); })}) {
        try {
            action();
            // Does not leave the loop, so the remaining calls are still tried.
            ADD_FAILURE() << "no CryptoError";
        } catch (const CryptoError& error) {
            EXPECT_EQ(error.kind(), CryptoError::Kind::InvalidKeySize);
        }
    }
}

} // namespace
} // namespace ravix::test

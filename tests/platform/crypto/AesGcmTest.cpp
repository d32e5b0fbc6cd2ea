/*
 * Checks the sealed form of AES-GCM: a 12-byte nonce, then the ciphertext, then a 16-byte tag.
 * Round trips and size checks fix the layout, forged input and wrong keys must each end in a
 * particular kind of CryptoError, and the openssl tool serves as a second implementation to
 * compare with. Sealing normally draws its own nonce; the comparison passes a fixed one so that
 * both sides compute the same bytes.
 */
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/AesGcm.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

const QByteArray kKey =
        QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// Differs from kKey in the first byte only, so a test with it shows that a nearly equal key is
// refused too.
const QByteArray kOtherKey =
        QByteArray::fromHex("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kNonce = QByteArray::fromHex("cafebabefacedbaddecaf888");

// Turns an expected exception into a value to compare. If nothing is thrown it records a failure
// itself, and the returned Internal merely satisfies the return type; do not use this helper to
// expect Internal. Exceptions of other types pass through and fail the test.
CryptoError::Kind failureOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CryptoError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no CryptoError";
    return CryptoError::Kind::Internal;
}

TEST(AesGcmTest, SealedFormRoundTrips)
{
    for (const QByteArray& plaintext : {QByteArray(), QByteArray("a"), QByteArray("abc"),
                 QByteArray("refresh-token.with.dots"), QByteArray(100000, '\x7f')}) {
        const QByteArray sealed = AesGcm::seal(plaintext, kKey);
        // 12 bytes of nonce and 16 of tag, with no padding: an empty text seals to 28 bytes, "abc"
        // to 31.
        EXPECT_EQ(sealed.size(), plaintext.size() + 28);
        EXPECT_EQ(AesGcm::open(sealed, kKey), plaintext);
    }
}

TEST(AesGcmTest, EachSealingDrawsAFreshNonce)
{
    const QByteArray first = AesGcm::seal("same", kKey);
    const QByteArray second = AesGcm::seal("same", kKey);
    // The first 12 bytes are the nonce. Using one twice under the same key would break GCM's
    // secrecy and its protection against forgery.
    EXPECT_NE(first.left(12), second.left(12));
    EXPECT_NE(first, second);
}

TEST(AesGcmTest, GeneratedKeysAre256BitsAndDiffer)
{
    const QByteArray key = AesGcm::generateKey();
    EXPECT_EQ(key.size(), 32);
    EXPECT_NE(key, AesGcm::generateKey());
    EXPECT_EQ(randomBytes(0).size(), 0);
    EXPECT_EQ(randomBytes(5).size(), 5);
}

TEST(AesGcmTest, ShortOrForgedInputIsRefused)
{
    const QByteArray sealed = AesGcm::seal("secret", kKey);
    // One byte short of nonce plus tag, so it is refused by size. 28 bytes, tried below, is the
    // shortest well-formed input and gets as far as the tag check.
    EXPECT_EQ(failureOf([&] { AesGcm::open(QByteArray(27, '\0'), kKey); }),
            CryptoError::Kind::IncorrectParameterSize);
    EXPECT_EQ(failureOf([&] { AesGcm::open(QByteArray(), kKey); }),
            CryptoError::Kind::IncorrectParameterSize);
    EXPECT_EQ(failureOf([&] { AesGcm::open(QByteArray(28, '\0'), kKey); }),
            CryptoError::Kind::AuthenticationFailure);
    EXPECT_EQ(failureOf([&] { AesGcm::open(sealed, kOtherKey); }), CryptoError::Kind::AuthenticationFailure);
    // 33 of 34 bytes remain, still long enough for the size check, so the cut must be caught by
    // the tag.
    EXPECT_EQ(failureOf([&] { AesGcm::open(sealed.left(sealed.size() - 1), kKey); }),
            CryptoError::Kind::AuthenticationFailure);
}

TEST(AesGcmTest, AnyFlippedBitIsRefused)
{
    const QByteArray sealed = AesGcm::seal("abc", kKey);
    // 31 bytes of 8 bits make 248 forgeries, which cover the nonce, the ciphertext and the tag.
    for (qsizetype byte = 0; byte < sealed.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray forged = sealed;
            forged[byte] = static_cast<char>(forged[byte] ^ (1 << bit));
            EXPECT_EQ(failureOf([&] { AesGcm::open(forged, kKey); }),
                    CryptoError::Kind::AuthenticationFailure)
                    << "byte " << byte << " bit " << bit;
        }
    }
}

TEST(AesGcmTest, KeyLengthPicksTheCipherAndOthersAreRefused)
{
    // Prefixes of one key select AES-128, AES-192 and AES-256.
    for (const int size : {16, 24, 32}) {
        const QByteArray key = kKey.left(size);
        EXPECT_EQ(AesGcm::open(AesGcm::seal("x", key), key), "x") << size;
    }
    // The same bytes as an AES-128 key do not open an AES-256 box.
    EXPECT_EQ(failureOf([&] { AesGcm::open(AesGcm::seal("x", kKey), kKey.left(16)); }),
            CryptoError::Kind::AuthenticationFailure);
    for (const int size : {0, 1, 15, 31, 33, 64}) {
        EXPECT_EQ(failureOf([&] { AesGcm::seal("x", QByteArray(size, 'k')); }),
                CryptoError::Kind::InvalidKeySize)
                << size;
        // 40 bytes are long enough for a sealed message, so the refusal can only come from the
        // key's length, and it must come before the tag is checked.
        EXPECT_EQ(failureOf([&] { AesGcm::open(QByteArray(40, '\0'), QByteArray(size, 'k')); }),
                CryptoError::Kind::InvalidKeySize)
                << size;
    }
    // A nonce passed in must have the length that the sealed form reserves for it; 16 bytes are
    // refused, not cut to 12.
    EXPECT_EQ(failureOf([&] { AesGcm::seal("x", kKey, QByteArray(16, '\0')); }),
            CryptoError::Kind::IncorrectParameterSize);
}

// Runs the openssl command-line tool with `input` on standard input and returns its standard output.
QByteArray runOpenssl(const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(-1))
        return {};
    process.write(input);
    // Signals the end of input. The tool reads until then, so without this the unlimited wait
    // below could hang.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    // A failing tool marks the test as failed, with its error text, but its output is still
    // returned and compared.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

// Known answers from an independent implementation: GCM's ciphertext is AES-CTR keyed from the counter
// block nonce‖00000002, and the tag of an empty message is the GMAC of nothing.
TEST(AesGcmTest, MatchesTheOpensslCommandLineTool)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        GTEST_SKIP() << "the openssl tool is not installed";

    const QByteArray plaintext = "The refresh token travels sealed \xf0\x9f\x94\x92, 57 bytes";
    const QByteArray sealed = AesGcm::seal(plaintext, kKey, kNonce);
    // GCM keeps counter 1 for the tag and starts encrypting at 2, hence the suffix on the 12-byte
    // nonce, which fills the 16-byte block.
    const QByteArray ctr = runOpenssl(
            {"enc", "-aes-256-ctr", "-K", kKey.toHex(), "-iv", kNonce.toHex() + "00000002", "-nosalt"},
            plaintext);
    EXPECT_EQ(sealed.left(12), kNonce);
    EXPECT_EQ(sealed.mid(12, plaintext.size()).toHex(), ctr.toHex());

    const QByteArray empty = AesGcm::seal(QByteArray(), kKey, kNonce);
    const QByteArray gmac = runOpenssl({"mac", "-cipher", "AES-256-GCM", "-macopt", "hexkey:" + kKey.toHex(),
                                               "-macopt", "hexiv:" + kNonce.toHex(), "GMAC"},
            QByteArray())
                                    .trimmed();
    EXPECT_EQ(empty.size(), 28);
    // With no ciphertext, what follows the nonce is the tag alone. Both sides are raised to upper
    // case so that the letter case of the hex digits does not matter.
    EXPECT_EQ(empty.mid(12).toHex().toUpper(), gmac.toUpper());
}

} // namespace
} // namespace ravix::test

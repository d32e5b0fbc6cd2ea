/*
 * Encrypts and authenticates byte arrays with OpenSSL's EVP interface, keeping nonce, ciphertext
 * and tag in one array. Sealing checks the sizes, writes the nonce at the front, encrypts directly
 * behind it and appends the tag. Opening cuts the same layout apart by fixed offsets and returns
 * the plaintext only once the tag has matched. Each call makes its own cipher context, so calls
 * share no state here.
 */
#include "platform/crypto/AesGcm.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string>
#include <memory>

namespace ravix::platform {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The length in bytes alone picks the cipher. Callers also rely on the throw as their key check,
// so this must run before the key's bytes are handed to OpenSSL, which takes no length for them.
const EVP_CIPHER* cipherFor(const QByteArray& key)
{
    switch (key.size()) {
    case 16:
        return EVP_aes_128_gcm();
    case 24:
        return EVP_aes_192_gcm();
    case 32:
        return EVP_aes_256_gcm();
    default:
        throw CryptoError(CryptoError::Kind::InvalidKeySize,
                "AES-GCM: a key must be 16, 24 or 32 bytes, not " + std::to_string(key.size()));
    }
}

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// The non-const data() detaches a shared QByteArray, so writing through this pointer can't change
// another copy.
unsigned char* bytes(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

// These OpenSSL calls report success as 1, so both zero and negative results count as failure. The
// last step of open() is tested apart, because its failure means a tag mismatch and not an
// internal error.
void check(int result, const char* operation)
{
    if (result != 1)
        throw CryptoError(CryptoError::Kind::Internal, std::string("AES-GCM: ") + operation + " failed");
}

CipherContext newContext()
{
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context)
        throw CryptoError(CryptoError::Kind::Internal, "AES-GCM: no cipher context");
    return context;
}

// OpenSSL takes lengths as int. The margin of 28 bytes keeps plaintext plus nonce and tag within
// that range too: the largest size accepted is 2147483647 - 28 = 2147483619.
void checkLength(qsizetype size)
{
    if (size > INT_MAX - static_cast<qsizetype>(AesGcm::kOverhead))
        throw CryptoError(CryptoError::Kind::IncorrectParameterSize, "AES-GCM: data too long");
}

} // namespace

QByteArray randomBytes(std::size_t count)
{
    QByteArray result(static_cast<qsizetype>(count), Qt::Uninitialized);
    // A count of zero gives an empty array without asking the random source.
    if (count > 0 && RAND_bytes(bytes(result), static_cast<int>(count)) != 1)
        throw CryptoError(CryptoError::Kind::RandomSourceFailed, "random source gave no bytes");
    return result;
}

QByteArray AesGcm::generateKey()
{
    return randomBytes(kKeySize);
}

QByteArray AesGcm::seal(const QByteArray& plaintext, const QByteArray& key)
{
    cipherFor(key); // refuse a bad key before drawing a nonce
    return seal(plaintext, key, randomBytes(kNonceSize));
}

QByteArray AesGcm::seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce)
{
    const EVP_CIPHER* cipher = cipherFor(key);
    if (nonce.size() != static_cast<qsizetype>(kNonceSize))
        throw CryptoError(CryptoError::Kind::IncorrectParameterSize, "AES-GCM: a nonce must be 12 bytes");
    checkLength(plaintext.size());

    // A plaintext of 5 bytes gives 33: the nonce at 0 to 11, the ciphertext at 12 to 16 and the
    // tag at 17 to 32.
    QByteArray sealed(plaintext.size() + static_cast<qsizetype>(kOverhead), Qt::Uninitialized);
    std::copy(nonce.begin(), nonce.end(), sealed.begin());
    unsigned char* ciphertext = bytes(sealed) + kNonceSize;

    const CipherContext context = newContext();
    // Set up in two steps: the cipher must be chosen before its nonce length can be set, and that
    // length must be known before the nonce is read.
    check(EVP_EncryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr), "init");
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr), "nonce length");
    check(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), bytes(nonce)), "key");
    int written = 0;
    // An empty plaintext skips this step and seals to nonce and tag alone, 28 bytes.
    if (!plaintext.isEmpty())
        check(EVP_EncryptUpdate(context.get(), ciphertext, &written, bytes(plaintext),
                      static_cast<int>(plaintext.size())),
                "encrypt");
    int finalWritten = 0;
    // GCM adds no padding, so this writes no bytes, but it completes the tag, which can be read
    // only afterwards.
    check(EVP_EncryptFinal_ex(context.get(), ciphertext + written, &finalWritten), "final");
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, ciphertext + plaintext.size()),
            "tag");
    return sealed;
}

QByteArray AesGcm::open(const QByteArray& sealed, const QByteArray& key)
{
    if (sealed.size() < static_cast<qsizetype>(kOverhead))
        throw CryptoError(CryptoError::Kind::IncorrectParameterSize,
                "AES-GCM: sealed data must be at least 28 bytes, not " + std::to_string(sealed.size()));
    const EVP_CIPHER* cipher = cipherFor(key);
    checkLength(sealed.size());

    // Can't be negative after the size check above; exactly 28 bytes give an empty plaintext,
    // whose tag is still checked.
    const qsizetype length = sealed.size() - static_cast<qsizetype>(kOverhead);
    const unsigned char* nonce = bytes(sealed);
    const unsigned char* ciphertext = nonce + kNonceSize;
    // The tag is copied: OpenSSL's set-tag control takes a non-const pointer.
    QByteArray tag = sealed.right(static_cast<qsizetype>(kTagSize));

    QByteArray plaintext(length, Qt::Uninitialized);
    const CipherContext context = newContext();
    check(EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr), "init");
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr), "nonce length");
    check(EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), nonce), "key");
    int written = 0;
    if (length > 0)
        check(EVP_DecryptUpdate(context.get(), bytes(plaintext), &written, ciphertext,
                      static_cast<int>(length)),
                "decrypt");
    // The expected tag must be set before the final step, which compares it with the computed one.
    check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)), "tag");
    int finalWritten = 0;
    if (EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + written, &finalWritten) != 1) {
        plaintext.fill('\0'); // nothing of an unauthenticated plaintext leaves this function
        throw CryptoError(CryptoError::Kind::AuthenticationFailure, "AES-GCM: authentication failed");
    }
    return plaintext;
}

} // namespace ravix::platform

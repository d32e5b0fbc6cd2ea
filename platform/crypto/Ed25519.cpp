/*
 * Makes Ed25519 key pairs, signs and verifies, passing keys and signatures as raw byte arrays.
 * Each operation checks the size of the key it is given, builds a short-lived OpenSSL key from the
 * raw bytes and frees it on return, so no state is kept between calls. A private key is handled as
 * its 32-byte seed, from which the public key can be derived again at will.
 */
#include "platform/crypto/Ed25519.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace ravix::platform {

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

// Must run before a raw key is given to OpenSSL. `which` only words the message: a private key of
// 31 bytes is reported as such, with its length.
void checkKeySize(const QByteArray& key, const char* which)
{
    if (key.size() != qsizetype(Ed25519::kKeySize)) {
        throw CryptoError(CryptoError::Kind::InvalidKeySize,
                std::string("Ed25519: a ") + which + " key must be 32 bytes, not "
                        + std::to_string(key.size()));
    }
}

Key privateKey(const QByteArray& seed)
{
    checkKeySize(seed, "private");
    // OpenSSL derives the public half from the seed here, which is why rawPublicKey() works on a
    // key built from a seed alone.
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), std::size_t(seed.size())),
            &EVP_PKEY_free);
    if (!key)
        throw CryptoError(CryptoError::Kind::Internal, "Ed25519: the private key was refused");
    return key;
}

QByteArray rawPublicKey(EVP_PKEY* key)
{
    QByteArray out(qsizetype(Ed25519::kKeySize), Qt::Uninitialized);
    // Goes in as the room in the buffer and comes out as the number of bytes written, so it is
    // compared again after the call.
    std::size_t length = std::size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &length) != 1
            || length != Ed25519::kKeySize)
        throw CryptoError(CryptoError::Kind::Internal, "Ed25519: no public key");
    return out;
}

DigestContext newContext()
{
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context)
        throw CryptoError(CryptoError::Kind::Internal, "Ed25519: no signing context");
    return context;
}

} // namespace

Ed25519::KeyPair Ed25519::generateKeyPair()
{
    EVP_PKEY* made = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    // The order matters: the context must exist and be initialised before it generates, and ||
    // stops at the first failure.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1)
        throw CryptoError(CryptoError::Kind::Internal, "Ed25519: key generation failed");
    // OpenSSL hands over ownership of the new key; from here it is freed on every path, including
    // the throws below.
    const Key key(made, &EVP_PKEY_free);
    QByteArray seed(qsizetype(kKeySize), Qt::Uninitialized);
    std::size_t length = std::size_t(seed.size());
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(seed.data()), &length) != 1
            || length != kKeySize)
        throw CryptoError(CryptoError::Kind::Internal, "Ed25519: no private key");
    return KeyPair{seed, rawPublicKey(key.get())};
}

QByteArray Ed25519::publicKeyOf(const QByteArray& seed)
{
    // The temporary key lives until the end of this full expression, so the raw pointer stays
    // valid during the call.
    return rawPublicKey(privateKey(seed).get());
}

QByteArray Ed25519::sign(const QByteArray& message, const QByteArray& seed)
{
    const Key key = privateKey(seed);
    const DigestContext context = newContext();
    QByteArray signature(qsizetype(kSignatureSize), Qt::Uninitialized);
    std::size_t length = std::size_t(signature.size());
    // No digest is named because Ed25519 does its own hashing; OpenSSL requires it to be null. The
    // message must also be given whole in a single call, since this algorithm has no update steps.
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
            || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       bytes(message), std::size_t(message.size()))
                    != 1
            || length != kSignatureSize)
        throw CryptoError(CryptoError::Kind::Internal, "Ed25519: signing failed");
    return signature;
}

// Only a public key of the wrong size or a failed context allocation throws. A signature that
// isn't 64 bytes, a key that OpenSSL refuses and a mismatch all give false.
bool Ed25519::verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey)
{
    checkKeySize(publicKey, "public");
    if (signature.size() != qsizetype(kSignatureSize))
        return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey),
                          std::size_t(publicKey.size())),
            &EVP_PKEY_free);
    if (!key)
        return false; // not a point of the curve
    const DigestContext context = newContext();
    // A mismatch gives 0 and other failures may give a negative number, which would count as true
    // in a plain test. Comparing with 1 turns both into false.
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1
            && EVP_DigestVerify(context.get(), bytes(signature), std::size_t(signature.size()),
                       bytes(message), std::size_t(message.size()))
            == 1;
}

} // namespace ravix::platform

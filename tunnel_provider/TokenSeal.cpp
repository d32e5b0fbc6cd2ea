/*
 * Encrypts a token for storage or transfer and recovers it, using AES-GCM through OpenSSL. A token
 * is turned into Base64 text, which is then sealed into one byte array laid out as nonce,
 * ciphertext, tag; opening runs the same steps backwards. A failure at any step gives an empty
 * optional, without telling which step it was.
 */
#include "tunnel_provider/TokenSeal.h"

#include <QStringDecoder>

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace ravix {

namespace {

constexpr int kNonceLength = 12;
constexpr int kTagLength = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The key's length in bytes picks the AES variant; for another length seal and open both return
// nothing.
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
        return nullptr;
    }
}

const unsigned char* bytes(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plaintext)
{
    const EVP_CIPHER* cipher = cipherFor(key);
    if (!cipher)
        return std::nullopt;
    // One buffer takes all three parts: the token "abc" becomes the 4 bytes "YWJj", so the result
    // is 12 + 4 + 16 = 32 bytes.
    QByteArray out(kNonceLength + plaintext.size() + kTagLength, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    // Each call draws a new nonce, because GCM loses both secrecy and authenticity when a nonce is
    // used twice with one key.
    if (RAND_bytes(nonce, kNonceLength) != 1)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    // No nonce length is set because 12 bytes is OpenSSL's default for GCM; another kNonceLength
    // would need an extra control call here and in open.
    if (!context || EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytes(key), nonce) != 1)
        return std::nullopt;
    auto* ciphertext = nonce + kNonceLength;
    if (!plaintext.isEmpty()
            && EVP_EncryptUpdate(context.get(), ciphertext, &length, bytes(plaintext), static_cast<int>(plaintext.size())) != 1)
        return std::nullopt;
    int finalLength = 0;
    // The tag exists only after the final step, so the order of these two calls is fixed. GCM adds
    // no padding, so the tag goes right behind the ciphertext.
    if (EVP_EncryptFinal_ex(context.get(), ciphertext + length, &finalLength) != 1
            || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagLength, ciphertext + plaintext.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed)
{
    const EVP_CIPHER* cipher = cipherFor(key);
    // 28 bytes is the least a sealed value can have, and exactly 28 means an empty plaintext; the
    // check also keeps textLength from going negative.
    if (!cipher || sealed.size() < kNonceLength + kTagLength)
        return std::nullopt;
    const qsizetype textLength = sealed.size() - kNonceLength - kTagLength;
    const unsigned char* nonce = bytes(sealed);
    QByteArray tag = sealed.right(kTagLength);
    QByteArray plaintext(textLength, '\0');
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), cipher, nullptr, bytes(key), nonce) != 1)
        return std::nullopt;
    if (textLength > 0
            && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                       nonce + kNonceLength, static_cast<int>(textLength))
                    != 1)
        return std::nullopt;
    int finalLength = 0;
    // The expected tag must be set before the final call, which compares it. Until that succeeds
    // the decrypted bytes are unverified, so a mismatch drops them.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagLength, tag.data()) != 1
            || EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + length, &finalLength) != 1)
        return std::nullopt;
    return plaintext;
}

} // namespace

std::optional<std::string> utf8Text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy, and the decoding runs on conversion to QString; the variable is
    // therefore needed before hasError() can be asked. The caller gets the original bytes, not
    // this text.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return std::string(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

QByteArray tokenBase64(const std::string& token)
{
    return QByteArray::fromStdString(token).toBase64();
}

std::optional<std::string> tokenFromBase64(const QByteArray& base64)
{
    // Strict: whole groups of four with their padding, only the standard alphabet.
    if (base64.size() % 4 != 0)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return utf8Text(*decoded);
}

std::optional<QByteArray> sealToken(const QByteArray& key, const std::string& token)
{
    return seal(key, tokenBase64(token));
}

std::optional<std::string> openToken(const QByteArray& key, const QByteArray& sealed)
{
    const auto plaintext = open(key, sealed);
    if (!plaintext)
        return std::nullopt;
    return tokenFromBase64(*plaintext);
}

} // namespace ravix

/*
 * Turns a token into sealed bytes and back through two layers, Base64 text inside AES-GCM.
 * sealToken encodes and then encrypts; openToken decrypts, decodes and checks for UTF-8, returning
 * nothing at the first layer that fails. The functions share no state, and a CryptoError goes no
 * further than the two local wrappers.
 */
#include "shared/TokenSeal.h"

#include <QStringDecoder>

#include "platform/crypto/AesGcm.h"

namespace ravix {

namespace {

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plaintext)
{
    try {
        return platform::AesGcm::seal(plaintext, key);
    } catch (const platform::CryptoError&) {
        return std::nullopt; // a key AES-GCM cannot use
    }
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed)
{
    try {
        return platform::AesGcm::open(sealed, key);
    } catch (const platform::CryptoError&) {
        return std::nullopt; // too short, wrong key, altered bytes or an unusable key
    }
}

} // namespace

std::optional<std::string> utf8Text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() gives a lazy result; the conversion to QString runs it, and hasError() below
    // depends on that. The QString itself is dropped and the original bytes are returned.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return std::string(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

QByteArray tokenBase64(const std::string& token)
{
    return QByteArray::fromStdString(token).toBase64();
}

// "YWI=" gives "ab", while "YWI" fails the length test, which is needed because Qt's decoder
// accepts missing padding. Empty input gives an empty text.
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

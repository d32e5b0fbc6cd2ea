#pragma once

#include <QByteArray>

#include <cstddef>

#include "platform/crypto/CryptoError.h"

namespace ravix::platform {

// AES-GCM in the combined sealed form: nonce (12 bytes) ‖ ciphertext (as long as the plaintext) ‖ tag
// (16 bytes), no associated data. The key length picks AES-128, -192 or -256; keys made here are 256 bits.
// Every failure throws CryptoError.
class AesGcm
{
public:
    static constexpr std::size_t kNonceSize = 12;
    static constexpr std::size_t kTagSize = 16;
    static constexpr std::size_t kOverhead = kNonceSize + kTagSize;
    static constexpr std::size_t kKeySize = 32;

    // A new random 256-bit key from the system's random source.
    static QByteArray generateKey();

    // Seals with a fresh random nonce. Throws InvalidKeySize.
    static QByteArray seal(const QByteArray& plaintext, const QByteArray& key);
    // Seals with the given 12-byte nonce; for known-answer tests only: a nonce must never be reused
    // with the same key. Throws InvalidKeySize, or IncorrectParameterSize for a nonce of another size.
    static QByteArray seal(const QByteArray& plaintext, const QByteArray& key, const QByteArray& nonce);

    // Opens a sealed form. Throws IncorrectParameterSize for input shorter than 28 bytes,
    // InvalidKeySize, or AuthenticationFailure for a wrong key or altered bytes.
    static QByteArray open(const QByteArray& sealed, const QByteArray& key);
};

// `count` bytes from the system's cryptographically secure random source. Throws RandomSourceFailed.
QByteArray randomBytes(std::size_t count);

} // namespace ravix::platform

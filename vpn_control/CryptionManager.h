#pragma once

#include <QByteArray>

#include "platform/crypto/CryptoError.h"

namespace ravix {

// A symmetric AES key: raw bytes of any length (AES-GCM uses only 16, 24 or 32). A secret.
class SymmetricKey
{
public:
    explicit SymmetricKey(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
    }
    const QByteArray& bytes() const { return m_bytes; }
    bool operator==(const SymmetricKey&) const = default;

private:
    QByteArray m_bytes;
};

// The application's helpers for the token hand-over to the tunnel provider: the 256-bit token key
// and AES-GCM in the combined form (nonce 12 ‖ ciphertext ‖ tag 16, no associated data), the form
// the token file holds.
class CryptionManager
{
public:
    CryptionManager() = delete;

    static SymmetricKey makeKey(); // a new random 256-bit key
    static QByteArray keyData(const SymmetricKey& key) { return key.bytes(); }
    static SymmetricKey key(const QByteArray& from) { return SymmetricKey(from); }

    // Seals with a fresh random nonce; 28 bytes longer than `plaintext`.
    // Throws platform::CryptoError (InvalidKeySize for a key AES-GCM cannot use).
    static QByteArray encrypt(const QByteArray& plaintext, const SymmetricKey& key);

    // Throws platform::CryptoError: IncorrectParameterSize for fewer than 28 bytes,
    // AuthenticationFailure for a wrong key or altered bytes, InvalidKeySize.
    static QByteArray decrypt(const QByteArray& sealed, const SymmetricKey& key);
};

} // namespace ravix

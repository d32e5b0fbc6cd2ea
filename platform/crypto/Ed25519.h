#pragma once

#include <QByteArray>

#include <cstddef>

#include "platform/crypto/CryptoError.h"

namespace ravix::platform {

// Ed25519 signatures (RFC 8032, the pure form) over OpenSSL. Keys are in their raw forms: a 32-byte
// private seed and a 32-byte public key; signatures are 64 bytes.
class Ed25519
{
public:
    static constexpr std::size_t kKeySize = 32;
    static constexpr std::size_t kSignatureSize = 64;

    struct KeyPair
    {
        QByteArray privateKey;
        QByteArray publicKey;
    };

    // A new key pair from the system's random source. Throws Internal.
    static KeyPair generateKeyPair();
    // The public key of a private seed. Throws InvalidKeySize.
    static QByteArray publicKeyOf(const QByteArray& privateKey);

    // Throws InvalidKeySize.
    static QByteArray sign(const QByteArray& message, const QByteArray& privateKey);

    // True only when `signature` is a valid signature of `message` under `publicKey`. A signature of
    // another length is simply not valid; a public key of another length throws InvalidKeySize, since
    // keys come from the program, not from outside.
    static bool verify(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);
};

} // namespace ravix::platform

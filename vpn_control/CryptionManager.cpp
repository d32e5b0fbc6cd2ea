/*
 * Makes AES-GCM keys and uses them to seal and open byte arrays, handing the raw key bytes to the
 * platform's AesGcm and keeping no state.
 */
#include "vpn_control/CryptionManager.h"

#include "platform/crypto/AesGcm.h"

namespace ravix {

SymmetricKey CryptionManager::makeKey()
{
    return SymmetricKey(platform::AesGcm::generateKey());
}

QByteArray CryptionManager::encrypt(const QByteArray& plaintext, const SymmetricKey& key)
{
    return platform::AesGcm::seal(plaintext, key.bytes());
}

// With an overhead of 28, an input of 27 bytes throws here, while 28 bytes, a sealed empty
// plaintext, go on to open.
QByteArray CryptionManager::decrypt(const QByteArray& sealed, const SymmetricKey& key)
{
    // The size check comes first, whatever the key.
    if (static_cast<std::size_t>(sealed.size()) < platform::AesGcm::kOverhead)
        throw platform::CryptoError(platform::CryptoError::Kind::IncorrectParameterSize,
                "AES-GCM open: sealed data too short");
    return platform::AesGcm::open(sealed, key.bytes());
}

} // namespace ravix

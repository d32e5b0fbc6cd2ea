#include "RAVIX/core/TokenHandOver.h"

#include "RAVIX/core/KeyChainManager.h"
#include "vpn_control/CryptionManager.h"

namespace ravix {

QByteArray handOverToken(KeyChainManager& keychain)
{
    const SymmetricKey key = CryptionManager::makeKey();
    keychain.saveCryptionKey(key); // nothing without a bundle identifier
    keychain.deleteTokenFile();
    const auto token = keychain.getToken();
    if (token) {
        const QByteArray base64 = QByteArray::fromStdString(*token).toBase64();
        if (const auto stored = keychain.cryptionKey())
            keychain.saveTokenFile(CryptionManager::encrypt(base64, CryptionManager::key(*stored)));
    }
    return CryptionManager::keyData(key);
}

void removeTokenHandOver(KeyChainManager& keychain)
{
    keychain.getToken(); // the result is not needed: the read adopts a token the provider renewed
    keychain.deleteTokenFile();
    keychain.deleteCryptionKey(); // nothing without a bundle identifier
}

} // namespace ravix

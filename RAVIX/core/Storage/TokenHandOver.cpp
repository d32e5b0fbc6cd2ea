#include "RAVIX/core/Storage/TokenHandOver.h"

#include "RAVIX/core/Storage/KeyChainManager.h"
#include "shared/TokenSeal.h"
#include "vpn_control/CryptionManager.h"

namespace ravix {

QByteArray handOverToken(KeyChainManager& keychain)
{
    const SymmetricKey key = CryptionManager::makeKey();
    keychain.saveCryptionKey(key); // nothing without a bundle identifier
    keychain.deleteTokenFile();
    const auto token = keychain.getToken();
    if (token) {
        if (const auto stored = keychain.cryptionKey()) {
            const auto sealed = sealToken(*stored, *token);
            if (!sealed)
                throw platform::CryptoError(platform::CryptoError::Kind::Internal,
                        "token hand-over: the token could not be sealed");
            keychain.saveTokenFile(*sealed);
        }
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

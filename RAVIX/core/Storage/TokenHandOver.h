#pragma once

#include <QByteArray>

namespace ravix {

class KeyChainManager;

// Hands the refresh token over to the tunnel provider for one OpenVPN connect: a new 256-bit token key
// replaces the key item, and the token file is sealed anew under the key read back from the item (no
// file without a stored token or without the item). Returns the new key's 32 bytes, which travel to the
// provider in its configuration. Throws platform::CryptoError when sealing fails; nothing is written then.
QByteArray handOverToken(KeyChainManager& keychain);

// Removes what a hand-over left: the token file and the key item. A token the provider renewed in the
// file is adopted into the keychain first.
void removeTokenHandOver(KeyChainManager& keychain);

} // namespace ravix

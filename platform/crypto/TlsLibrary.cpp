#include "platform/crypto/TlsLibrary.h"

#include <openssl/crypto.h>

namespace ravix::platform {

void keepTlsLibraryUntilExit()
{
    // Only the first initialisation decides whether the exit handler is registered.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace ravix::platform

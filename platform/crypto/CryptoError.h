#pragma once

#include <stdexcept>
#include <string>

namespace ravix::platform {

// A failure of the crypto layer. The message names the operation, never key or data bytes.
class CryptoError : public std::runtime_error
{
public:
    enum class Kind {
        InvalidKeySize,         // a key that is not 16, 24 or 32 bytes long
        IncorrectParameterSize, // sealed input shorter than nonce plus tag
        AuthenticationFailure,  // wrong key, or the sealed bytes were altered
        RandomSourceFailed,     // the system's random source gave no bytes
        Internal,               // OpenSSL refused an operation that should not fail
    };

    CryptoError(Kind kind, const std::string& message)
        : std::runtime_error(message)
        , m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

} // namespace ravix::platform

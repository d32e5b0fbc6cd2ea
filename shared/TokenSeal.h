#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string>

namespace ravix {

// The sealed form of the refresh token that the token file holds, shared by the application and
// the provider: AES-GCM combined form (nonce 12 ‖ ciphertext ‖ tag 16, no associated data) of the
// standard Base64 text of the token's UTF-8 bytes. A key AES-GCM cannot use (other than 16, 24 or
// 32 bytes) seals and opens nothing.

// Nothing when sealing fails.
std::optional<QByteArray> sealToken(const QByteArray& key, const std::string& token);

// Nothing when the bytes are under 28, the key or a byte is wrong, the Base64 text is not strict
// (padding required, no line breaks or other bytes) or the token is not UTF-8.
std::optional<std::string> openToken(const QByteArray& key, const QByteArray& sealed);

// The token's Base64 text and back, strictly as above.
QByteArray tokenBase64(const std::string& token);
std::optional<std::string> tokenFromBase64(const QByteArray& base64);

// `bytes` as text when they are valid UTF-8.
std::optional<std::string> utf8Text(QByteArrayView bytes);

} // namespace ravix

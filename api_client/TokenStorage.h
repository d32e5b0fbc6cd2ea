#pragma once

#include <optional>
#include <string>

namespace ravix {

// A refresh-token store that the caller of APIManager supplies: the application keeps the token in the
// keychain, the tunnel provider in its sealed token file. APIManager calls both operations on the main
// thread, at configuration and after authorised answers; neither may block on the event loop.
class TokenStorage
{
public:
    virtual ~TokenStorage() = default;

    // Keeps `token` as the refresh token. Cannot fail: a store that cannot write logs and goes on.
    virtual void saveToken(std::optional<std::string> token) = 0;

    // The stored refresh token, or nothing when there is none or it cannot be read.
    virtual std::optional<std::string> readToken() = 0;
};

} // namespace ravix

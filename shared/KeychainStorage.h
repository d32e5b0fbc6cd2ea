#pragma once

#include <QByteArray>

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>
#include <unistd.h>

#include "api_client/TokenStorage.h"
#include "platform/log/Log.h"
#include "shared/SharedStoreFolder.h"

namespace ravix {

// The token and status files that the application and the tunnel provider share, in the member's
// store folder <base>/<uid> (base "/var/lib/ravix-members", made by ravix-netd). Despite its name it
// keeps nothing in the keychain.
//
// "packet-tunnel.data": AES-GCM combined form (nonce 12 ‖ ciphertext ‖ tag 16, no associated data)
// of the standard Base64 text of the refresh token's UTF-8 bytes, sealed under the token key.
// "status.data": exactly "idle" or "stop", no line end.
//
// Every operation is synchronous and ends quietly: a failure is at most logged (only in debug mode)
// and a reading operation returns nothing. Folder and files are handled by SharedStoreFolder (no
// links followed, owners checked, atomic replacement).
class KeychainStorage : public TokenStorage
{
public:
    static constexpr char kTokenFileName[] = "packet-tunnel.data";
    static constexpr char kStatusFileName[] = "status.data";
    static constexpr char kDefaultBaseFolder[] = "/var/lib/ravix-members";

    struct Location
    {
        std::string baseFolder = kDefaultBaseFolder;
        // The folder's name; defaults to the member's uid.
        std::optional<std::string> folderName;
        // The member whose application shares the files. A root process must name the member;
        // the member's own process leaves the default.
        uid_t memberUid = ::getuid();
        int folderFd = -1; // the folder already open (the provider's, from ravix-netd); not owned
    };

    KeychainStorage();
    explicit KeychainStorage(Location location);

    // Always replaces appName, appGroupIdentifier and isDebugMode; replaces the token key only when
    // bytes are given (any length; one AES-GCM cannot use makes every seal and open fail).
    void initialize(std::string appName, std::string appGroupIdentifier,
            std::optional<QByteArray> cryptionKey, bool isDebugMode);

    std::optional<std::string> readToken() override;
    void saveToken(std::optional<std::string> token) override; // nothing for an absent token or key
    void writeToken(const QByteArray& sealed);

    std::optional<std::string> getStatus(); // the file's text as stored, not trimmed
    void setStatus(std::string_view status);
    void setStatus(const char* status) { setStatus(std::string_view(status)); }
    void setStatus(const QByteArray& bytes);
    void deleteOpenVPNStatus();

    // The files' paths; computing one creates the folder when nothing is at its path.
    std::string statusFileURL();
    std::string tokenFileURL();

    void log(std::string_view text) const; // "[Keychain] <text>" at error level, only in debug mode
    // "[Keychain] <what>: <error>" at warning level, also outside debug mode.
    void warn(std::string_view what, const StoreError& error) const;

    // Fields; the owner may set them directly as the provider does at start.
    std::string appName;
    std::string appGroupIdentifier;
    bool isDebugMode = false;
    std::optional<QByteArray> tokenCryptKey; // a secret: never logged

private:
    std::string locate(const char* fileName);
    // The token the file holds now, without a log line; nothing when it cannot be read or opened.
    std::optional<std::string> storedToken() const;

    platform::Logger m_logger{"PacketTunnel", "OpenVPN"};
    SharedStoreFolder m_folder;
};

} // namespace ravix

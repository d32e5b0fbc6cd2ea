#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"
#include "shared/KeychainStorage.h"
#include "shared/SharedStoreFolder.h"
#include "vpn_control/CryptionManager.h"

namespace ravix {

// The application's keychain items and the sealed token file it shares with the tunnel provider.
//
// Items (generic passwords named by service, empty account):
//   "<app name>.token"      the refresh token's standard Base64 text
//   "<bundle id>.cryption"  the 32 raw bytes of the token key
//   "<app name>.deviceID"   a UUID in upper-case text form
// Token file: <base>/<uid>/packet-tunnel.data, the sealed Base64 text (KeychainStorage's form).
//
// Every operation is synchronous and throws nothing, as its callers on the main thread expect:
// reads answer from an in-memory copy of the items, which load() fills at start, and every change
// updates that copy at once and is written to the keychain in the background, in order (flush()
// waits for those writes). A replace deletes the item by name and adds it again, whatever its old
// value. Failures go to the debug log; a value that could not be written is also signalled (writeFailed).
// Nothing waits for the keyring: until load() has its answers the items read as absent, and isLoaded()
// and loadStateChanged() tell when they come.
class KeyChainManager : public QObject
{
    Q_OBJECT

public:
    static constexpr char kFallbackAppName[] = "vuro";

    struct Options
    {
        std::string bundleIdentifier;           // empty: every operation does nothing
        std::optional<std::string> displayName; // the application's display name, when it has one
        std::string tokenBaseFolder =
                KeychainStorage::kDefaultBaseFolder; // the member's folder is <base>/<uid>
        uid_t memberUid = ::getuid();
    };

    KeyChainManager(platform::Keychain& keychain, Options options, QObject* parent = nullptr);
    ~KeyChainManager() override;

    // Reads the three items into memory. Called at start; again (a retry) once a load has ended.
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }        // a load has ended
    bool isLoading() const { return m_loading; }      // a load waits for the keyring
    bool didLoadFail() const { return m_loadFailed; } // the last load's keyring refused or failed a read
    int writeFailureCount() const { return m_writeFailures; } // values the keyring refused so far
    // Completes when every change made so far has reached the keychain.
    QCoro::Task<> flush();

    // Refresh token.
    std::optional<std::string> getToken();   // adopts a different token found in the token file
    void setToken(const std::string& token); // re-seals the token file only while it exists
    void deleteToken();

    // Token file.
    std::optional<std::string> tokenFileURL(); // creates the folder when nothing is at its path
    void saveTokenFile(const QByteArray& sealed);
    std::optional<QByteArray> readTokenFile();
    void deleteTokenFile();
    void refreshTokenFile();
    std::optional<std::string> encryptToken(const std::string& text);
    std::optional<std::string> decryptToken(const std::string& base64);

    // Token key.
    std::optional<QByteArray> cryptionKey();
    void saveCryptionKey(const SymmetricKey& key);
    void deleteCryptionKey();

    std::string deviceID();
    std::string appDisplayName() const;

    // Item names and primitives (get answers from memory; set replaces; delete by name).
    QString tokenItemName() const;
    QString cryptionItemName() const;
    QString deviceIDItemName() const;
    std::optional<QByteArray> keychainGet(const QString& itemName) const;
    void keychainDelete(const QString& itemName);
    void keychainSet(const QString& itemName, const QByteArray& value);

signals:
    void writesFinished();
    void loadStateChanged();
    void writeFailed(const QString& itemName); // the keyring refused the item's new value

private:
    using Write = std::function<QCoro::Task<>()>;

    void enqueue(Write write);
    QCoro::Task<> drain();
    void debugLog(const std::string& text) const;
    std::optional<SharedStoreFolder> tokenFolder() const;

    platform::Keychain& m_keychain;
    Options m_options;
    platform::Logger m_logger{"RAVIX", "KeyChain"};
    std::map<QString, QByteArray> m_items; // the in-memory copy
    std::deque<Write> m_pending;
    bool m_draining = false;
    bool m_loaded = false;
    bool m_loading = false;
    bool m_loadFailed = false;
    int m_writeFailures = 0;
};

} // namespace ravix

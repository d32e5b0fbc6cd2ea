/*
 * Keeps a few secrets in memory, mirrors every change to the system keychain in the background,
 * and shares a refresh token through a sealed file. Reads look only at the in-memory map, which
 * load() fills, so an item reads as absent until its read has ended. A change updates the map at
 * once and queues a coroutine; one drain loop runs the queue in order, and flush() waits for that
 * loop. The token methods combine three sources: the token item, the key item that seals and opens
 * the file, and the file itself. With an empty bundle identifier the token and key methods do
 * nothing.
 */
#include "RAVIX/core/Storage/KeyChainManager.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QUuid>

#include "platform/keychain/KeychainError.h"
#include "shared/KeychainStorage.h"
#include "shared/TokenSeal.h"

namespace ravix {

namespace {

constexpr auto kTokenSuffix = ".token";
constexpr auto kCryptionSuffix = ".cryption";
constexpr auto kDeviceIDSuffix = ".deviceID";
const QString kNoAccount; // items are named by service alone

// What a keychain status means, for the log line that prints it.
const char* meaning(platform::KeychainError::Kind kind)
{
    using Kind = platform::KeychainError::Kind;
    // There is no default label, so a compiler that checks switches can point out a new Kind.
    // Failed leaves the switch and shares the general text below it.
    switch (kind) {
    case Kind::AccessDenied:
        return "the keyring refused access: it is locked, or unlocking it was declined";
    case Kind::Unavailable:
        return "no keyring answered: none runs, or it is locked or did not answer in time";
    case Kind::DuplicateItem:
        return "the item exists already";
    case Kind::ItemNotFound:
        return "no such item";
    case Kind::InvalidData:
        return "the data is not what the item holds";
    case Kind::Failed:
        break;
    }
    return "the keyring reported a failure";
}

} // namespace

// Reads nothing yet: load() has to be started separately. The keychain is held by reference and
// must outlive this object and its queued writes.
KeyChainManager::KeyChainManager(platform::Keychain& keychain, Options options, QObject* parent)
    : QObject(parent)
    , m_keychain(keychain)
    , m_options(std::move(options))
{
}

KeyChainManager::~KeyChainManager() = default;

void KeyChainManager::debugLog(const std::string& text) const
{
    m_logger.debug(text);
}

std::string KeyChainManager::appDisplayName() const
{
    // The name is part of two item names: without a display name the token item is "vuro.token".
    // Changing the name therefore makes items stored under the old one unreachable.
    return m_options.displayName.value_or(kFallbackAppName);
}

QString KeyChainManager::tokenItemName() const
{
    return QString::fromStdString(appDisplayName() + kTokenSuffix);
}

QString KeyChainManager::cryptionItemName() const
{
    // Built from the bundle identifier, unlike the other two names, so the key stays reachable
    // when the display name changes.
    return QString::fromStdString(m_options.bundleIdentifier + kCryptionSuffix);
}

QString KeyChainManager::deviceIDItemName() const
{
    return QString::fromStdString(appDisplayName() + kDeviceIDSuffix);
}

// --- keychain --------------------------------------------------------------------------------

QCoro::Task<> KeyChainManager::load()
{
    // The object can be destroyed while a read is awaited, so no member may be touched after a
    // co_await until this pointer has been checked.
    const QPointer self(this);
    m_loading = true;
    m_loadFailed = false;
    emit loadStateChanged();
    bool failed = false;
    // The items are read one after another, and a failed read does not stop the rest: the other
    // items still arrive and only the failure flag is set.
    for (const QString& name : {tokenItemName(), cryptionItemName(), deviceIDItemName()}) {
        std::optional<QByteArray> value;
        try {
            value = co_await m_keychain.readPassword(name, kNoAccount);
        } catch (const platform::KeychainError& error) {
            failed = true;
            if (self)
                debugLog("[Keyhain] get error: " + std::to_string(error.status()));
        }
        if (!self)
            co_return;
        // A change made while loading is newer than what the keychain held.
        if (value && !m_items.contains(name))
            m_items[name] = *value;
    }
    // All three flags are final before the signal, so a slot sees a consistent state. m_loaded
    // means that a load ended, even with failures, and it stays true during a retry.
    m_loading = false;
    m_loaded = true;
    m_loadFailed = failed;
    emit loadStateChanged();
}

std::optional<QByteArray> KeyChainManager::keychainGet(const QString& itemName) const
{
    const auto it = m_items.find(itemName);
    if (it == m_items.end())
        return std::nullopt;
    return it->second;
}

void KeyChainManager::keychainDelete(const QString& itemName)
{
    m_items.erase(itemName);
    // The map has already changed, so callers see the item gone before the keychain does. A failed
    // delete is logged and the map is not restored.
    enqueue([this, itemName]() -> QCoro::Task<> {
        try {
            co_await m_keychain.deletePassword(itemName, kNoAccount);
        } catch (const platform::KeychainError& error) {
            debugLog("[Keyhain] delete error: " + std::to_string(error.status()));
        }
    });
}

void KeyChainManager::keychainSet(const QString& itemName, const QByteArray& value)
{
    m_items[itemName] = value;
    enqueue([this, itemName, value]() -> QCoro::Task<> {
        // Delete by name, then add: the new value replaces whatever the old one was.
        try {
            // This has its own try block so that a failed delete does not prevent the add that
            // follows.
            co_await m_keychain.deletePassword(itemName, kNoAccount);
        } catch (const platform::KeychainError& error) {
            debugLog("[Keyhain] delete error: " + std::to_string(error.status()));
        }
        try {
            co_await m_keychain.addPassword(itemName, kNoAccount, value);
        } catch (const platform::KeychainError& error) {
            debugLog("[Keyhain] set error: " + std::to_string(error.status()));
            m_logger.error("[Keychain] " + itemName.toStdString() + " could not be stored: status "
                    + std::to_string(error.status()) + " (" + meaning(error.kind()) + ")");
            // Counted before the signal, so a slot that reads writeFailureCount() finds this
            // failure included. The map keeps the new value, which goes on being used for this
            // run.
            ++m_writeFailures;
            emit writeFailed(itemName);
        }
    });
}

// Starts a drain only when none is running. A change made while one runs just joins the queue, so
// a delete followed by a set of the same item reaches the keychain in that order.
void KeyChainManager::enqueue(Write write)
{
    m_pending.push_back(std::move(write));
    if (!m_draining)
        drain(); // runs until the queue is empty; nobody awaits it, it catches everything itself
}

QCoro::Task<> KeyChainManager::drain()
{
    const QPointer self(this);
    m_draining = true;
    while (!m_pending.empty()) {
        // The closure is moved into a local because a coroutine lambda's captures live in the
        // closure, not in the coroutine's frame. It must stay alive until the awaited write has
        // ended, and the queue may grow meanwhile.
        Write write = std::move(m_pending.front());
        m_pending.pop_front();
        try {
            co_await write();
        } catch (const std::exception& error) {
            if (self)
                debugLog(std::string("[Keyhain] set error: ") + error.what());
        }
        if (!self)
            co_return; // the manager went away while a write ran
    }
    // Cleared before the signal, so a slot that makes a new change starts a fresh drain instead of
    // leaving its write in the queue.
    m_draining = false;
    emit writesFinished();
}

QCoro::Task<> KeyChainManager::flush()
{
    // With no drain running nothing is pending and this completes at once. Changes queued during
    // the wait prolong it, since the signal comes only when the queue is empty.
    if (m_draining)
        co_await qCoro(this, &KeyChainManager::writesFinished);
}

// --- refresh token ---------------------------------------------------------------------------

std::optional<std::string> KeyChainManager::getToken()
{
    // The keychain item must exist and decode, or there is no token, whatever the file holds. If
    // the key is missing or the file cannot be read or opened, the keychain's token is the answer.
    if (m_options.bundleIdentifier.empty())
        return std::nullopt;
    const auto item = keychainGet(tokenItemName());
    if (!item)
        return std::nullopt;
    auto keychainToken = tokenFromBase64(*item);
    if (!keychainToken)
        return std::nullopt;
    const auto key = cryptionKey();
    if (!key)
        return keychainToken;
    const auto sealed = readTokenFile();
    if (!sealed)
        return keychainToken;
    auto fileToken = openToken(*key, *sealed);
    if (!fileToken) {
        debugLog("getToken Error: the token file does not open");
        return keychainToken;
    }
    if (*fileToken == *keychainToken)
        return keychainToken;
    // With "A" in the keychain and "B" in the file, "B" is stored as the item, sealed into the
    // file again and returned. The next call finds both equal and writes nothing.
    setToken(*fileToken); // the provider renewed it: adopt it
    return fileToken;
}

void KeyChainManager::setToken(const std::string& token)
{
    if (m_options.bundleIdentifier.empty())
        return;
    // The item is stored before the key is looked up, so a missing key or file affects only the
    // file.
    keychainSet(tokenItemName(), tokenBase64(token));
    const auto key = cryptionKey();
    // Reading serves as the existence test, so a file that cannot be read is left alone too.
    if (!key || !readTokenFile())
        return; // the file is only refreshed while it exists, never created here
    const auto sealed = sealToken(*key, token);
    if (!sealed) {
        debugLog("setToken Error: the token key cannot seal");
        return;
    }
    saveTokenFile(*sealed);
}

void KeyChainManager::deleteToken()
{
    // Without an item in memory no keychain delete is queued. The token file is not touched here;
    // deleteTokenFile() does that.
    if (m_options.bundleIdentifier.empty() || !keychainGet(tokenItemName()))
        return;
    keychainDelete(tokenItemName());
}

// --- token file ------------------------------------------------------------------------------

std::optional<SharedStoreFolder> KeyChainManager::tokenFolder() const
{
    if (m_options.bundleIdentifier.empty())
        return std::nullopt;
    // For user id 1000 the folder is named "1000" under the base folder.
    return SharedStoreFolder(m_options.tokenBaseFolder, std::to_string(m_options.memberUid),
            m_options.memberUid);
}

std::optional<std::string> KeyChainManager::tokenFileURL()
{
    const auto folder = tokenFolder();
    if (!folder)
        return std::nullopt;
    try {
        folder->ensure();
    } catch (const StoreError&) {
        // Noticed by the file operation that follows.
    }
    // The path is returned even when the folder could not be made, so a result does not prove that
    // the folder or file exists.
    return folder->filePath(KeychainStorage::kTokenFileName);
}

void KeyChainManager::saveTokenFile(const QByteArray& sealed)
{
    const auto folder = tokenFolder();
    if (!folder)
        return;
    try {
        folder->write(KeychainStorage::kTokenFileName, sealed);
    } catch (const StoreError& error) {
        debugLog("[Keychain] Failed to Save Token File");
        debugLog(error.what());
        // Outside debug mode too: without the file the provider's requests go without the member's token,
        // and all the member sees is a connection that fails.
        m_logger.warning("[Keychain] Failed to Save Token File: %{public}s", error.what());
    }
}

std::optional<QByteArray> KeyChainManager::readTokenFile()
{
    const auto folder = tokenFolder();
    if (!folder)
        return std::nullopt;
    try {
        return folder->read(KeychainStorage::kTokenFileName);
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

void KeyChainManager::deleteTokenFile()
{
    const auto folder = tokenFolder();
    if (!folder)
        return;
    try {
        folder->remove(KeychainStorage::kTokenFileName);
    } catch (const StoreError& error) {
        debugLog("[Keychain] Failed to Delete Token File");
        debugLog(error.what());
    }
}

void KeyChainManager::refreshTokenFile()
{
    // Deleted before getToken() so that, once the file is gone, the keychain's token is used and
    // not one adopted from the file. Without a token or key the file stays deleted.
    deleteTokenFile();
    const auto token = getToken();
    if (!token)
        return;
    const auto key = cryptionKey();
    if (!key)
        return;
    if (const auto sealed = sealToken(*key, *token))
        saveTokenFile(*sealed); // a key that cannot seal writes nothing
}

std::optional<std::string> KeyChainManager::encryptToken(const std::string& text)
{
    const auto key = cryptionKey();
    if (!key)
        return std::nullopt;
    try {
        return CryptionManager::encrypt(QByteArray::fromStdString(text), CryptionManager::key(*key))
                .toBase64()
                .toStdString();
    } catch (const platform::CryptoError&) {
        return std::nullopt;
    }
}

std::optional<std::string> KeyChainManager::decryptToken(const std::string& base64)
{
    const auto key = cryptionKey();
    if (!key)
        return std::nullopt;
    const QByteArray text = QByteArray::fromStdString(base64);
    const auto sealed = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    // Qt's decoder accepts text that lacks its padding, so the length is checked as well: "YWI="
    // passes, while "YWI" is refused although it would decode.
    if (!sealed || text.size() % 4 != 0)
        return std::nullopt;
    try {
        return utf8Text(CryptionManager::decrypt(*sealed, CryptionManager::key(*key)));
    } catch (const platform::CryptoError&) {
        return std::nullopt;
    }
}

// --- token key and device identifier ---------------------------------------------------------

std::optional<QByteArray> KeyChainManager::cryptionKey()
{
    if (m_options.bundleIdentifier.empty())
        return std::nullopt;
    return keychainGet(cryptionItemName());
}

void KeyChainManager::saveCryptionKey(const SymmetricKey& key)
{
    if (m_options.bundleIdentifier.empty())
        return;
    keychainSet(cryptionItemName(), CryptionManager::keyData(key));
}

void KeyChainManager::deleteCryptionKey()
{
    if (m_options.bundleIdentifier.empty())
        return;
    keychainDelete(cryptionItemName());
}

std::string KeyChainManager::deviceID()
{
    std::string identifier;
    if (const auto item = keychainGet(deviceIDItemName())) {
        // An item that is not valid UTF-8 gives an empty identifier; it is not replaced by a new
        // one.
        identifier = utf8Text(*item).value_or(std::string());
    } else {
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        // Stored in the map at once, so the next call returns the same identifier even before the
        // keychain write has ended. Call this after load() has ended, since an unread item looks
        // absent and a new identifier takes its place.
        keychainSet(deviceIDItemName(), QByteArray::fromStdString(identifier));
    }
    debugLog("[KeyChain] Device ID : " + identifier);
    return identifier;
}

} // namespace ravix

#include "shared/KeychainStorage.h"

#include <cerrno>

#include "shared/BundleIdentifier.h"
#include "shared/TokenSeal.h"

namespace ravix {

namespace {

constexpr auto kLogFormat = "[Keychain] %{public}s";

} // namespace

KeychainStorage::KeychainStorage()
    : KeychainStorage(Location{})
{
}

KeychainStorage::KeychainStorage(Location location)
    : m_folder(std::move(location.baseFolder),
            location.folderName.value_or(std::to_string(location.memberUid)), location.memberUid,
            location.folderFd)
{
}

void KeychainStorage::initialize(std::string appName, std::string appGroupIdentifier,
        std::optional<QByteArray> cryptionKey, bool isDebugMode)
{
    this->appName = std::move(appName);
    this->appGroupIdentifier = std::move(appGroupIdentifier);
    if (cryptionKey)
        tokenCryptKey = std::move(cryptionKey);
    this->isDebugMode = isDebugMode;
}

void KeychainStorage::log(std::string_view text) const
{
    if (isDebugMode)
        m_logger.error(kLogFormat, text);
}

void KeychainStorage::warn(std::string_view what, const StoreError& error) const
{
    // Outside debug mode too: a token or status the other side cannot use ends its connection attempt.
    m_logger.warning(kLogFormat, std::string(what) + ": " + error.what());
}

std::string KeychainStorage::locate(const char* fileName)
{
    log(m_folder.path());
    try {
        m_folder.ensure();
    } catch (const StoreError&) {
        // A folder that cannot be made is noticed by the file operation that follows.
    }
    return m_folder.filePath(fileName);
}

std::string KeychainStorage::statusFileURL()
{
    return locate(kStatusFileName);
}

std::string KeychainStorage::tokenFileURL()
{
    return locate(kTokenFileName);
}

std::optional<std::string> KeychainStorage::readToken()
{
    if (!tokenCryptKey)
        return std::nullopt;
    log(tokenFileURL());
    QByteArray sealed;
    try {
        sealed = m_folder.read(kTokenFileName);
    } catch (const StoreError& error) {
        log("Failed to Read Token");
        if (error.errnoValue() != ENOENT) // none handed over: the backend's refusal says so
            warn("Failed to Read Token", error);
        return std::nullopt;
    }
    return openToken(*tokenCryptKey, sealed);
}

void KeychainStorage::saveToken(std::optional<std::string> token)
{
    if (!token || !tokenCryptKey)
        return;
    // Most answers hand back the token that was sent: a file that holds it already stays as it is,
    // which spares a flushed write per request. A changed token is written (and flushed) as always.
    if (storedToken() == token)
        return;
    if (const auto sealed = sealToken(*tokenCryptKey, *token))
        writeToken(*sealed);
}

std::optional<std::string> KeychainStorage::storedToken() const
{
    try {
        return openToken(*tokenCryptKey, m_folder.read(kTokenFileName));
    } catch (const StoreError&) {
        return std::nullopt;
    }
}

void KeychainStorage::writeToken(const QByteArray& sealed)
{
    tokenFileURL();
    try {
        m_folder.write(kTokenFileName, sealed);
    } catch (const StoreError& error) {
        log("Failed to Write Token");
        warn("Failed to Write Token", error);
    }
}

std::optional<std::string> KeychainStorage::getStatus()
{
    log(statusFileURL());
    QByteArray content;
    try {
        content = m_folder.read(kStatusFileName);
    } catch (const StoreError&) {
        log("Failed to Read Status");
        return std::nullopt;
    }
    return utf8Text(content);
}

void KeychainStorage::setStatus(std::string_view status)
{
    setStatus(QByteArray(status.data(), static_cast<qsizetype>(status.size())));
}

void KeychainStorage::setStatus(const QByteArray& bytes)
{
    statusFileURL();
    try {
        // Only the word that refuses a start must survive a power loss: any other reads as an empty file
        // does.
        m_folder.write(kStatusFileName, bytes, bytes == "stop");
    } catch (const StoreError& error) {
        log("Failed to Write Status");
        warn("Failed to Write Status", error);
    }
}

void KeychainStorage::deleteOpenVPNStatus()
{
    statusFileURL();
    try {
        m_folder.remove(kStatusFileName);
    } catch (const StoreError& error) {
        log("Failed to Delete Status File");
        log(error.what());
        if (error.errnoValue() != ENOENT) // no status is the usual case
            warn("Failed to Delete Status File", error);
    }
}

} // namespace ravix

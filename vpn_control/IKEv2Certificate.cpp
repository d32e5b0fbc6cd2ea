/*
 * Keeps the certificate and password of an IKEv2 service in the keychain. install replaces the
 * certificate first and the password second, using the smaller methods. passwordReference hands
 * out a reference built from names, and resolveReference later parses it and reads the password
 * afresh. Keychain failures around certificates are swallowed or printed in debug mode, whereas a
 * password that cannot be stored throws.
 */
#include "vpn_control/IKEv2Certificate.h"

#include <string>

#include <QSslCertificate>

#include "platform/keychain/KeychainError.h"
#include "platform/log/Log.h"
#include "vpn_control/IKEv2Error.h"

namespace ravix {

namespace {

void debugPrint(bool isDebugMode, const std::string& line)
{
    if (isDebugMode)
        platform::Log::print(line);
}

// Exceptions that are not a KeychainError carry no status, so they get the general failure value
// and the debug line still has a number.
int statusOf(const std::exception& error)
{
    if (const auto* keychainError = dynamic_cast<const platform::KeychainError*>(&error))
        return keychainError->status();
    return platform::KeychainError::kStatusFailed;
}

} // namespace

Certificate::Certificate(platform::Keychain& keychain, bool isDebugMode)
    : m_keychain(keychain)
    , m_isDebugMode(isDebugMode)
{
}

QCoro::Task<> Certificate::install(IKEv2Config config)
{
    const QString subID = QString::fromStdString(config.subID);
    std::optional<QByteArray> certificate;
    if (const auto der = config.derData()) {
        // The old item is removed before the add, so that two certificates do not compete for one
        // label. A failed lookup looks like an absent item and skips the delete.
        if (co_await findCertificate(subID))
            co_await deleteCertificate(subID);
        certificate = co_await setCertificate(*der, subID);
    }
    // The password is stored even without a usable certificate, so that a stale one from an earlier
    // install is never used with new credentials.
    co_await setPassword(QString::fromStdString(config.bundleID), subID,
            QString::fromStdString(config.accessPW));
    if (certificate) {
        const QSslCertificate parsed(*certificate, QSsl::Der);
        debugPrint(m_isDebugMode, "[IKEv2] " + parsed.subjectDisplayName().toStdString());
    }
}

QCoro::Task<std::optional<QByteArray>> Certificate::findCertificate(QString label)
{
    try {
        co_return co_await m_keychain.findCertificate(label);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<> Certificate::deleteCertificate(QString label)
{
    try {
        co_await m_keychain.deleteCertificate(label);
    } catch (const std::exception& error) {
        debugPrint(m_isDebugMode, "[IKEv2] deleteCertificate error: " + std::to_string(statusOf(error)));
    }
}

QCoro::Task<std::optional<QByteArray>> Certificate::setCertificate(QByteArray der, QString label)
{
    // Decoded Base64 need not be a certificate, so the bytes are parsed before the keychain is
    // touched.
    if (QSslCertificate(der, QSsl::Der).isNull())
        co_return std::nullopt;
    try {
        co_await m_keychain.addCertificate(label, der);
    } catch (const std::exception& error) {
        debugPrint(m_isDebugMode, "[IKEv2] setCertificate error: " + std::to_string(statusOf(error)));
    }
    co_return der;
}

QCoro::Task<std::optional<QByteArray>> Certificate::setPassword(QString service, QString account,
        QString password)
{
    const QByteArray value = password.toUtf8();
    try {
        co_await m_keychain.deletePassword(service, account);
    } catch (const std::exception&) {
        // Nothing to delete, or the add below fails too.
    }
    bool failed = false;
    try {
        co_await m_keychain.addPassword(service, account, value);
    } catch (const std::exception&) {
        failed = true;
    }
    // The keychain's own exception is replaced by an IKEv2Error, the type that
    // decideConnectVPNError has rows for.
    if (failed)
        throw IKEv2Error::keychainSetPassword();
    co_return value;
}

QCoro::Task<std::optional<QByteArray>> Certificate::passwordReference(QString service, QString account)
{
    std::optional<QByteArray> stored;
    bool failed = false;
    try {
        stored = co_await m_keychain.readPassword(service, account);
    } catch (const std::exception&) {
        failed = true;
    }
    // The password is read only to prove that the item exists; its value is dropped and the caller
    // gets the names.
    if (failed || !stored)
        throw IKEv2Error::keychainGetPassword();
    co_return makeReference(service, account);
}

QByteArray Certificate::makeReference(const QString& service, const QString& account)
{
    // Encoding turns a line feed inside a name into %0A, so the separator is the only raw one.
    // Service "a.b" and account "x y" become "a.b", a line feed and "x%20y".
    return service.toUtf8().toPercentEncoding() + '\n' + account.toUtf8().toPercentEncoding();
}

std::optional<std::pair<QString, QString>> Certificate::parseReference(const QByteArray& reference)
{
    const QList<QByteArray> parts = reference.split('\n');
    // Exactly one line feed is required. Empty bytes split into a single part and give no result.
    if (parts.size() != 2)
        return std::nullopt;
    return std::pair{QString::fromUtf8(QByteArray::fromPercentEncoding(parts[0])),
            QString::fromUtf8(QByteArray::fromPercentEncoding(parts[1]))};
}

QCoro::Task<std::optional<QByteArray>> Certificate::resolveReference(platform::Keychain& keychain,
        QByteArray reference)
{
    const auto names = parseReference(reference);
    if (!names)
        co_return std::nullopt;
    // A keychain exception passes through to the caller here, unlike in passwordReference. The
    // keychain is held by reference and must outlive the task.
    co_return co_await keychain.readPassword(names->first, names->second);
}

} // namespace ravix

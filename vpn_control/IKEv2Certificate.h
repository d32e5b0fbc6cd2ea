#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include "platform/keychain/Keychain.h"
#include "vpn_control/IKEv2Config.h"

namespace ravix {

// The IKEv2 items of the member's keychain: per service, the server certificate (a certificate item
// labelled with the service ID) and the account password (a generic password, service = the bundle
// identifier, account = the service ID). A password item is named elsewhere by an opaque reference
// that is valid only while the item exists. Holds no state besides its debug flag.
class Certificate
{
public:
    explicit Certificate(platform::Keychain& keychain, bool isDebugMode = false);

    bool isDebugMode() const { return m_isDebugMode; }

    // Stores the record's certificate (replacing the service's old one) and its password. A
    // certificate that does not decode or parse is skipped, the password is stored all the same.
    // Throws IKEv2Error::keychainSetPassword.
    QCoro::Task<> install(IKEv2Config config);

    // The DER bytes of the certificate item labelled `label`, or absent (also when the keychain fails).
    QCoro::Task<std::optional<QByteArray>> findCertificate(QString label);
    // Removes the certificate item labelled `label`; never fails.
    QCoro::Task<> deleteCertificate(QString label);
    // Adds `der` under `label`; absent when the bytes are no certificate. A failed add is only
    // printed in debug mode; the certificate is returned all the same.
    QCoro::Task<std::optional<QByteArray>> setCertificate(QByteArray der, QString label);

    // Replaces the password item (delete, then add) and returns the password's UTF-8 bytes.
    // Throws IKEv2Error::keychainSetPassword.
    QCoro::Task<std::optional<QByteArray>> setPassword(QString service, QString account, QString password);
    // The reference of the password item. Throws IKEv2Error::keychainGetPassword when there is none
    // or the keychain fails.
    QCoro::Task<std::optional<QByteArray>> passwordReference(QString service, QString account);

    // The reference format: service and account, each percent-encoded, joined by a line feed.
    static QByteArray makeReference(const QString& service, const QString& account);
    // Service and account of a reference, or absent for bytes that are no reference.
    static std::optional<std::pair<QString, QString>> parseReference(const QByteArray& reference);
    // The password a reference names, read from `keychain`; absent when the item is gone.
    static QCoro::Task<std::optional<QByteArray>> resolveReference(platform::Keychain& keychain,
            QByteArray reference);

private:
    platform::Keychain& m_keychain;
    const bool m_isDebugMode;
};

} // namespace ravix

#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "platform/keychain/KeychainError.h"

namespace ravix::platform {

// The user's keychain: generic-password items named by service and account (either may be empty) and
// certificate items named by label. Values are raw bytes. Every operation throws KeychainError when
// the keychain cannot be used; a missing item is not an error for reads. The asynchronous operations
// run on the event loop's thread; each has a blocking form that waits on a local event loop, for the
// callers that must answer at once (keep calls from re-entering while one waits).
//
// Backends implement three primitives on an opaque item key; the item semantics (add refuses an
// existing item, replace deletes then adds, certificates must parse) live here, shared by all of them.
// SecretServiceKeychain is the real one; MemoryKeychain serves unit tests.
class Keychain
{
public:
    virtual ~Keychain() = default;

    // Generic passwords.
    QCoro::Task<std::optional<QByteArray>> readPassword(QString service, QString account); // nullopt: missing
    QCoro::Task<> addPassword(QString service, QString account, QByteArray value);         // DuplicateItem
    QCoro::Task<> deletePassword(QString service, QString account);                        // ItemNotFound
    QCoro::Task<> replacePassword(QString service, QString account, QByteArray value);     // delete, then add

    // Certificate items; the value is the certificate's DER encoding.
    QCoro::Task<std::optional<QByteArray>> findCertificate(QString label); // nullopt: missing
    QCoro::Task<> addCertificate(QString label, QByteArray der);           // InvalidData, DuplicateItem
    QCoro::Task<> deleteCertificate(QString label);                        // ItemNotFound

    // Blocking forms of the above, same results and errors.
    std::optional<QByteArray> readPasswordBlocking(const QString& service, const QString& account);
    void addPasswordBlocking(const QString& service, const QString& account, const QByteArray& value);
    void deletePasswordBlocking(const QString& service, const QString& account);
    void replacePasswordBlocking(const QString& service, const QString& account, const QByteArray& value);
    std::optional<QByteArray> findCertificateBlocking(const QString& label);
    void addCertificateBlocking(const QString& label, const QByteArray& der);
    void deleteCertificateBlocking(const QString& label);

    // The backend key of an item: "password/<service>/<account>" and "certificate/<label>", with '%'
    // and '/' inside the names percent-encoded so that no two items share a key.
    static QString passwordKey(const QString& service, const QString& account);
    static QString certificateKey(const QString& label);

protected:
    // The stored value, or nullopt when no item has this key.
    virtual QCoro::Task<std::optional<QByteArray>> readItem(QString key) = 0;
    // Creates the item or overwrites its value.
    virtual QCoro::Task<> writeItem(QString key, QByteArray value) = 0;
    // Removes the item; false when there was none.
    virtual QCoro::Task<bool> deleteItem(QString key) = 0;
};

} // namespace ravix::platform

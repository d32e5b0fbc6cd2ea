/*
 * Maps passwords and certificates onto string keys and builds their rules from the backend's read,
 * write and delete primitives. Each asynchronous operation computes its key, awaits the primitives
 * in order and turns a missing or existing item into a result or a KeychainError. The blocking
 * forms hand the same coroutines to blockingWait, so the rules live in one place.
 */
#include "platform/keychain/Keychain.h"

#include <openssl/x509.h>

#include "platform/async/BlockingWait.h"

namespace ravix::platform {

namespace {

// The percent sign must be replaced first: "a/b%" becomes "a/b%25", then "a%2Fb%25". In the other
// order the '%' of a fresh "%2F" would be encoded again.
QString encodeName(const QString& name)
{
    QString encoded = name;
    encoded.replace(QLatin1Char('%'), QLatin1String("%25"));
    encoded.replace(QLatin1Char('/'), QLatin1String("%2F"));
    return encoded;
}

std::string describePassword(const QString& service, const QString& account)
{
    return "password item \"" + service.toStdString() + "\"/\"" + account.toStdString() + "\"";
}

std::string describeCertificate(const QString& label)
{
    return "certificate item \"" + label.toStdString() + "\"";
}

// True when the bytes are exactly one DER-encoded X.509 certificate.
bool isDerCertificate(const QByteArray& der)
{
    // d2i_X509 moves this cursor past the bytes it parsed, which is how trailing data is noticed
    // below.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    X509* certificate = d2i_X509(nullptr, &cursor, der.size());
    if (!certificate)
        return false;
    // Only the parse result matters, so the certificate allocated by d2i_X509 is released here.
    X509_free(certificate);
    return cursor == reinterpret_cast<const unsigned char*>(der.constData()) + der.size();
}

} // namespace

QString Keychain::passwordKey(const QString& service, const QString& account)
{
    // The separator stays unambiguous because names no longer contain a raw slash: "a/b" with "c"
    // gives "password/a%2Fb/c", while "a" with "b/c" gives "password/a/b%2Fc". An empty account
    // leaves a trailing slash.
    return QLatin1String("password/") + encodeName(service) + QLatin1Char('/') + encodeName(account);
}

QString Keychain::certificateKey(const QString& label)
{
    return QLatin1String("certificate/") + encodeName(label);
}

// Parameters are taken by value because a coroutine keeps its own copies across suspension;
// references could dangle.
QCoro::Task<std::optional<QByteArray>> Keychain::readPassword(QString service, QString account)
{
    const QString key = passwordKey(service, account);
    auto value = co_await readItem(key);
    co_return value;
}

QCoro::Task<> Keychain::addPassword(QString service, QString account, QByteArray value)
{
    const QString key = passwordKey(service, account);
    // Looks first because writeItem overwrites silently and would never report a duplicate.
    const bool exists = (co_await readItem(key)).has_value();
    if (exists)
        throw KeychainError(KeychainError::Kind::DuplicateItem,
                "keychain add: " + describePassword(service, account) + " exists");
    co_await writeItem(key, std::move(value));
}

QCoro::Task<> Keychain::deletePassword(QString service, QString account)
{
    // GCC 12 mishandles a co_await on a temporary inside a condition: keep both in locals.
    const QString key = passwordKey(service, account);
    const bool deleted = co_await deleteItem(key);
    if (!deleted)
        throw KeychainError(KeychainError::Kind::ItemNotFound,
                "keychain delete: no " + describePassword(service, account));
}

QCoro::Task<> Keychain::replacePassword(QString service, QString account, QByteArray value)
{
    const QString key = passwordKey(service, account);
    // Only the false result is ignored; an exception from deleteItem still propagates and the
    // write is not attempted.
    co_await deleteItem(key); // a missing item is fine here
    co_await writeItem(key, std::move(value));
}

QCoro::Task<std::optional<QByteArray>> Keychain::findCertificate(QString label)
{
    const QString key = certificateKey(label);
    auto value = co_await readItem(key);
    co_return value;
}

QCoro::Task<> Keychain::addCertificate(QString label, QByteArray der)
{
    // Checked before the keychain is touched, so malformed bytes give InvalidData even when the
    // label is already taken.
    if (!isDerCertificate(der))
        throw KeychainError(KeychainError::Kind::InvalidData,
                "keychain add: the data for " + describeCertificate(label) + " is not a DER certificate");
    const QString key = certificateKey(label);
    const bool exists = (co_await readItem(key)).has_value();
    if (exists)
        throw KeychainError(KeychainError::Kind::DuplicateItem,
                "keychain add: " + describeCertificate(label) + " exists");
    co_await writeItem(key, std::move(der));
}

QCoro::Task<> Keychain::deleteCertificate(QString label)
{
    const QString key = certificateKey(label);
    // The primitive reports absence as false; this layer turns it into ItemNotFound.
    const bool deleted = co_await deleteItem(key);
    if (!deleted)
        throw KeychainError(KeychainError::Kind::ItemNotFound,
                "keychain delete: no " + describeCertificate(label));
}

std::optional<QByteArray> Keychain::readPasswordBlocking(const QString& service, const QString& account)
{
    return blockingWait(readPassword(service, account));
}

void Keychain::addPasswordBlocking(const QString& service, const QString& account, const QByteArray& value)
{
    // The referenced arguments are copied into the coroutine's by-value parameters.
    blockingWait(addPassword(service, account, value));
}

void Keychain::deletePasswordBlocking(const QString& service, const QString& account)
{
    blockingWait(deletePassword(service, account));
}

void Keychain::replacePasswordBlocking(const QString& service, const QString& account,
        const QByteArray& value)
{
    blockingWait(replacePassword(service, account, value));
}

std::optional<QByteArray> Keychain::findCertificateBlocking(const QString& label)
{
    return blockingWait(findCertificate(label));
}

void Keychain::addCertificateBlocking(const QString& label, const QByteArray& der)
{
    blockingWait(addCertificate(label, der));
}

void Keychain::deleteCertificateBlocking(const QString& label)
{
    blockingWait(deleteCertificate(label));
}

} // namespace ravix::platform

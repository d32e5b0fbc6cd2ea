#pragma once

#include <optional>

#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QStringList>

namespace ravix::tools {

// A P-256 key and a self-signed certificate for it, made in memory at run time. The certificate is
// its own CA and names "localhost", 127.0.0.1, ::1, the given address and the given host names (letters,
// digits, dots and dashes only); it is valid from an hour ago for seven days. The private key never
// leaves memory.
struct SelfSignedCertificate
{
    QSslCertificate certificate;
    QSslKey key;

    // Nullopt when OpenSSL fails; `error` then says where.
    static std::optional<SelfSignedCertificate> make(const QHostAddress& address, QString* error = nullptr,
            const QStringList& names = {});
};

} // namespace ravix::tools

#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace ravix {

// The content of a backend CA file that the provider trusts beside the system's: only from a regular
// file of root's that nobody else may write. A link to such a file is followed (root named the path).
// Throws platform::FileError when the file is not such a file or cannot be read. Not parsed: parsing
// sets up TLS, which the provider leaves until its start wait runs.
QByteArray readTrustedCertificatePem(const QString& path);
// The same from a descriptor ravix-netd opened for a provider that cannot open the path itself.
QByteArray readTrustedCertificatePemFd(int fd);
// The certificates of such a file; an empty list when it holds no PEM certificate.
QList<QSslCertificate> readTrustedCertificateFile(const QString& path);

} // namespace ravix

/*
 * Parses the PEM certificates of one file, read under rules built for uid 0; bytes without a
 * certificate give an empty list.
 */
#include "tunnel_provider/TrustedCertificateFile.h"

#include <vector>

#include "platform/files/AtomicFile.h"

namespace ravix {

QList<QSslCertificate> readTrustedCertificateFile(const QString& path)
{
    platform::ReadRules rules(std::vector<uid_t>{0}); // root
    rules.followLink = true;
    rules.otherNames = true;
    rules.writableByOwnerOnly = true;
    return QSslCertificate::fromData(platform::readFile(path, rules), QSsl::Pem);
}

} // namespace ravix

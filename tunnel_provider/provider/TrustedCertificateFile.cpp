/*
 * Reads certificate files by path or from an already open descriptor, accepting root's files only.
 * The path variant leaves the checks to the platform's file reader; the descriptor variant makes
 * its own before reading.
 */
#include "tunnel_provider/provider/TrustedCertificateFile.h"

#include <cerrno>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"

namespace ravix {

QByteArray readTrustedCertificatePem(const QString& path)
{
    platform::ReadRules rules(std::vector<uid_t>{0}); // root
    rules.followLink = true;
    rules.otherNames = true;
    rules.writableByOwnerOnly = true;
    return platform::readFile(path, rules);
}

QList<QSslCertificate> readTrustedCertificateFile(const QString& path)
{
    return QSslCertificate::fromData(readTrustedCertificatePem(path), QSsl::Pem);
}

QByteArray readTrustedCertificatePemFd(int fd)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        throw platform::FileError("read", "certificate descriptor", errno);
    // Mode 0644 passes, while 0664 is refused for its group write bit.
    if (!S_ISREG(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw platform::FileError("read", "certificate descriptor", EPERM, "is not root's own file");
    QByteArray content;
    char buffer[4096];
    for (;;) {
        // Reading at an explicit offset starts at the first byte wherever the descriptor stands,
        // and leaves its position unchanged.
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, content.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw platform::FileError("read", "certificate descriptor", errno);
        if (count == 0)
            break;
        content.append(buffer, count);
        // Bounds the memory used: 1048576 bytes are still accepted, one more throws EFBIG.
        if (content.size() > (1 << 20))
            throw platform::FileError("read", "certificate descriptor", EFBIG);
    }
    return content;
}

} // namespace ravix

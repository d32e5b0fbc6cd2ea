/*
 * Checks which certificate files readTrustedCertificateFile accepts by planting real files, links
 * and a fifo in a temporary directory and reading them back. Acceptance depends on owner and mode,
 * so the tests need root and skip themselves otherwise. A table pairs a planting step with the
 * errno expected in the FileError, where 0 means the certificate must come back.
 */
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FileError.h"
#include "tests/support/IKEv2TestCertificates.h"
#include "tunnel_provider/provider/TrustedCertificateFile.h"

namespace ravix::test {
namespace {

constexpr uid_t kOtherUid = 65534; // nobody

// Writes the file and then sets its mode with chmod, because the umask would trim the bits at
// creation: 0666 under umask 022 would end as 0644 and the WorldWritable case would test nothing.
void put(const std::string& path, const QByteArray& bytes, mode_t mode = 0644)
{
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Which CA files the provider trusts: root's, through a link too, that only root may write.
TEST(TrustedCertificateFile, OnlyARootFileThatNobodyElseMayWrite)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the file must be root's";
    QTemporaryDir dir;
    const std::string base = dir.path().toStdString();
    const std::string roots = base + "/roots.pem";
    put(roots, kServerCertificatePem);
    const std::string others = base + "/others.pem";
    put(others, kServerCertificatePem);
    // Giving a file to another user takes root's rights, which is one more reason for the skip
    // above.
    ASSERT_EQ(::chown(others.c_str(), kOtherUid, kOtherUid), 0);

    struct Case
    {
        const char* name;
        std::function<void(const std::string& path)> plant;
        int expectedErrno; // 0: trusted
    };
    // The target is captured by value, so the returned step stays valid after the string passed in
    // is gone.
    const auto linkTo = [](const std::string& target) {
        return [target](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); };
    };
    const Case cases[] = {
            {"RootsFile", [](auto& p) { put(p, kServerCertificatePem); }, 0},
            {"LinkToRootsFile", linkTo(roots), 0}, // as /etc/ssl/certs holds them
            {"HardLinkOfRootsFile", [&](auto& p) { ASSERT_EQ(::link(roots.c_str(), p.c_str()), 0); }, 0},
            {"Missing", [](auto&) {}, ENOENT},
            {"WorldWritable", [](auto& p) { put(p, kServerCertificatePem, 0666); }, EPERM},
            {"GroupWritable", [](auto& p) { put(p, kServerCertificatePem, 0664); }, EPERM},
            {"OthersFile", [&](auto& p) { ASSERT_EQ(::rename(others.c_str(), p.c_str()), 0); }, EPERM},
            {"LinkToOthersFile",
                    [&](auto& p) {
                        // The OthersFile case has renamed this file away, so it is written and
                        // given away again before the link to it is made.
                        put(others, kServerCertificatePem);
                        ASSERT_EQ(::chown(others.c_str(), kOtherUid, kOtherUid), 0);
                        linkTo(others)(p);
                    },
                    EPERM},
            {"Fifo", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, EINVAL}, // and does not block
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = base + "/" + c.name;
        c.plant(path);
        try {
            const auto certificates = readTrustedCertificateFile(QString::fromStdString(path));
            // Reached only if the read did not throw, so a row that expects an errno fails here.
            EXPECT_EQ(c.expectedErrno, 0) << "trusted";
            ASSERT_EQ(certificates.size(), 1);
            EXPECT_EQ(certificates.first(), QSslCertificate(QByteArray(kServerCertificatePem)));
        } catch (const platform::FileError& error) {
            EXPECT_EQ(error.errnoValue(), c.expectedErrno) << error.what();
        }
    }
}

TEST(TrustedCertificateFile, AFileWithoutACertificateTrustsNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the file must be root's";
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/empty.pem";
    put(path, "no certificate here\n");
    EXPECT_TRUE(readTrustedCertificateFile(QString::fromStdString(path)).isEmpty());
}

} // namespace
} // namespace ravix::test

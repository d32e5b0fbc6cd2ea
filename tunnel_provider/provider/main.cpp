#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>

#include <cstdio>

#include <sys/stat.h>

#include "api_client/APIManager.h"
#include "platform/log/Log.h"
#include "platform/netext/PacketTunnelProvider.h"
#include "tunnel_provider/BundleIdentifier.h"
#include "tunnel_provider/PacketTunnelProvider.h"

namespace {

// A backend certificate trusted beside the system's (the local backend simulator's, in tests and the
// demo). Taken only from a root-owned file that nobody else may write, and only from root's own
// environment: ravix-netd builds the provider's arguments, the application chooses nothing here.
constexpr char kTrustedCertificateVariable[] = "RAVIX_BACKEND_CA_FILE";

void trustBackendCertificate()
{
    const QByteArray path = qgetenv(kTrustedCertificateVariable);
    if (path.isEmpty())
        return;
    struct stat info{};
    if (::stat(path.constData(), &info) != 0 || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        std::fprintf(stderr, "ravix-tunnel: ignoring %s: not a root-owned file that only root may write\n",
                kTrustedCertificateVariable);
        return;
    }
    const auto certificates = QSslCertificate::fromPath(QString::fromLocal8Bit(path), QSsl::Pem);
    if (!certificates.isEmpty())
        ravix::APIManager::shared().setTrustedCertificates(certificates);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ravix::platform::Log::installQtMessageHandler();
    ravix::setMainBundleIdentifier(std::string(ravix::kApplicationBundleIdentifier) + ravix::kSystemExtensionSuffix);

    const auto fd = ravix::platform::ProviderHost::hostFd(app.arguments());
    if (!fd) {
        std::fprintf(stderr, "ravix-tunnel: runs only as the tunnel provider of ravix-netd (--host-fd missing)\n");
        return 2;
    }
    trustBackendCertificate();

    ravix::PacketTunnelProvider provider;
    ravix::platform::ProviderHost::attach(provider, *fd);
    return app.exec();
}

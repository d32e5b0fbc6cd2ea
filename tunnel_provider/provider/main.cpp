#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/prctl.h>

#include "platform/crypto/TlsLibrary.h"
#include "platform/files/FileError.h"
#include "platform/log/Log.h"
#include "platform/log/StepTimes.h"
#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/host/ProviderHost.h"
#include "shared/BundleIdentifier.h"
#include "openvpn_adapter/OpenVPNAdapter.h"
#include "tunnel_provider/provider/EngineTunnelAdapter.h"
#include "tunnel_provider/provider/PacketTunnelProvider.h"
#include "tunnel_provider/provider/TrustedCertificateFile.h"

namespace {

// A backend certificate trusted beside the system's (the local backend simulator's, in tests and the
// demo). Taken only from a root-owned file that nobody else may write (readTrustedCertificatePem),
// and only from root's own environment: ravix-netd builds the provider's arguments, the application
// chooses nothing here.
constexpr char kTrustedCertificateVariable[] = "RAVIX_BACKEND_CA_FILE";

// The certificate file's content (PEM), read and checked now; the provider parses it once its start wait
// runs. Empty when there is none.
QByteArray trustedBackendCertificates(std::optional<int> fd)
{
    const QByteArray path = qgetenv(kTrustedCertificateVariable);
    if (path.isEmpty() && !fd)
        return {};
    try {
        return fd ? ravix::readTrustedCertificatePemFd(*fd)
                  : ravix::readTrustedCertificatePem(QString::fromLocal8Bit(path));
    } catch (const ravix::platform::FileError& error) {
        qCWarning(ravix::platform::lcNetext, "ravix-tunnel: ignoring %s: %s", kTrustedCertificateVariable,
                error.what());
    }
    return {};
}

std::optional<uint> number(const QStringList& arguments, const QString& name)
{
    const auto index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    bool ok = false;
    const uint value = arguments.at(index + 1).toUInt(&ok);
    return ok ? std::optional<uint>(value) : std::nullopt;
}

// The member whose application shares the token and status files; ravix-netd names it. Without it
// the files must belong to root.
std::optional<uid_t> memberUid(const QStringList& arguments)
{
    return number(arguments, QStringLiteral("--member-uid"));
}

// A descriptor ravix-netd opened for this process, kept from its engine.
std::optional<int> inheritedFd(const QStringList& arguments, const QString& name)
{
    const auto fd = number(arguments, name);
    if (!fd || *fd > 1024 || ::fcntl(int(*fd), F_SETFD, FD_CLOEXEC) != 0)
        return std::nullopt;
    return int(*fd);
}

// The base folder of the token and status files when ravix-netd names one (its tests do, so that
// runs side by side never share them); nothing: the machine-wide default.
std::optional<QString> stringArgument(const QStringList& arguments, const QString& name)
{
    const auto index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

// The value of `--name VALUE`, when given.
std::optional<QString> optionValue(const QStringList& arguments, const QString& name)
{
    const auto index = arguments.indexOf(name);
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    return arguments.at(index + 1);
}

} // namespace

int main(int argc, char* argv[])
{
    ravix::platform::StepTimes steps;
    ravix::platform::keepTlsLibraryUntilExit();
    QCoreApplication app(argc, argv);
    ravix::platform::Log::installQtMessageHandler();
    steps.mark("provider: Qt started");
    ravix::setMainBundleIdentifier(
            std::string(ravix::kApplicationBundleIdentifier) + ravix::kSystemExtensionSuffix);

    // Nothing of this process is read by another one of the same user (the engine, another member's
    // provider).
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const QStringList arguments = app.arguments();
    const auto fd = ravix::platform::ProviderHost::hostFd(arguments);
    if (!fd) {
        (void)std::fprintf(stderr,
                "ravix-tunnel: runs only as the tunnel provider of ravix-netd (--host-fd missing)\n");
        return 2;
    }
    ravix::PacketTunnelProviderEnvironment environment;
    environment.trustedCertificates =
            trustedBackendCertificates(inheritedFd(arguments, QStringLiteral("--backend-ca-fd")));
    if (const auto uid = memberUid(arguments))
        environment.storeLocation.memberUid = *uid;
    // The member's folder, opened by ravix-netd: this process cannot reach it, nor any other, by path.
    if (const auto storeFd = inheritedFd(arguments, QStringLiteral("--store-fd")))
        environment.storeLocation.folderFd = *storeFd;
    if (const auto base = stringArgument(arguments, QStringLiteral("--store-base"))) {
        if (!QDir::isAbsolutePath(*base)) {
            (void)std::fprintf(stderr, "ravix-tunnel: --store-base needs an absolute path\n");
            return 2;
        }
        environment.storeLocation.baseFolder = QFile::encodeName(*base).toStdString();
    }
    // ravix-netd names the resolv.conf it manages, and its tests a stub resolver's upstream list.
    if (const auto path = optionValue(app.arguments(), QStringLiteral("--resolv-conf")))
        environment.resolverFiles.resolvConf = *path;
    if (const auto path = optionValue(app.arguments(), QStringLiteral("--resolver-upstream")))
        environment.resolverFiles.upstreamFiles = QStringList{*path};
    ravix::OpenVPNAdapterOptions options;
    if (const auto runtime = stringArgument(arguments, QStringLiteral("--runtime-dir")))
        options.runtimeDirectory = *runtime;
    // The engine's servers are looked up where the provider looks up the backend.
    options.lookUpHost = ravix::engineHostLookup(environment.resolverFiles);
    environment.makeAdapter = [options] { return std::make_unique<ravix::EngineTunnelAdapter>(options); };
    ravix::PacketTunnelProvider provider(std::move(environment));
    ravix::platform::ProviderHost::attach(provider, *fd);
    steps.mark("provider: ready for its start");
    return app.exec();
}

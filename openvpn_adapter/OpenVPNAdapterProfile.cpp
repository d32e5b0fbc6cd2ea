#include "openvpn_adapter/OpenVPNAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapterFiles.h"
#include "openvpn_adapter/OpenVPNAdapterLog.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"

// OpenVPNAdapter: the profile openvpn runs, checked and written to the private directory, and the
// command line that keeps it a client.

namespace ravix {

namespace {

using adapter_files::kHookSocket;
using adapter_files::kManagementSocket;
using adapter_files::kProfile;

const QString kRootRuntimeDirectory = QStringLiteral("/run/ravix");
constexpr const char* kHookSocketVariable = "RAVIX_UP_SOCKET";

} // namespace

OpenVPNConfigurationEvaluation OpenVPNAdapter::applyConfiguration(const OpenVPNConfiguration& configuration)
{
    auto result = ProfileSanitizer::sanitize(configuration.fileContent);
    if (!result.profile) {
        // A refused profile also retires the one before it: no later connect may use a stale profile.
        m_profile.reset();
        if (!m_privateDirectory.isEmpty())
            QFile::remove(m_privateDirectory + QLatin1Char('/') + kProfile);
        qCWarning(lcOpenVPN).noquote() << "profile refused:" << QString::fromStdString(result.error);
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ProfileRefused,
                QStringLiteral("profile refused: ") + QString::fromStdString(result.error), true);
    }
    for (const auto& change : result.profile->changes)
        qCInfo(lcOpenVPN).noquote() << "profile:" << QString::fromStdString(change);
    ensurePrivateDirectory();
    writeProfile(*result.profile);
    m_profile = std::move(result.profile);
    m_configuration = configuration;
    m_credentials.reset();
    return OpenVPNConfigurationEvaluation{m_profile->autologin};
}

void OpenVPNAdapter::writeProfile(const SanitizedProfile& profile)
{
    // openvpn reads the profile written from the checked form, never the backend's text.
    try {
        // openvpn reads it at once and it goes with the engine: nothing to flush to the disk.
        platform::WriteRules rules;
        rules.durable = false;
        platform::writeFileAtomically(m_privateDirectory + QLatin1Char('/') + kProfile, profile.text(),
                rules);
    } catch (const platform::FileError& error) {
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("the profile could not be written: ") + QString::fromStdString(error.what()),
                true);
    }
}

void OpenVPNAdapter::provideCredentials(const OpenVPNCredentials& credentials)
{
    if (!management::quote(credentials.username) || !management::quote(credentials.password)) {
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::CredentialsFailure,
                QStringLiteral("the user name or password holds a line break"), true);
    }
    m_credentials = credentials;
}

void OpenVPNAdapter::ensurePrivateDirectory()
{
    if (!m_privateDirectory.isEmpty())
        return;
    QString base = m_options.runtimeDirectory;
    if (base.isEmpty())
        base = geteuid() == 0 ? kRootRuntimeDirectory : QDir::tempPath();
    if (m_options.runtimeDirectory.isEmpty()) {
        try {
            platform::PrivateDirectory::open(base);
        } catch (const platform::FileError& error) {
            throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                    QStringLiteral("the runtime directory %1 is not private: %2")
                            .arg(base, QString::fromStdString(error.what())),
                    true);
        }
    }
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/openvpn-XXXXXX"));
    if (!mkdtemp(pattern.data())) // mkdtemp makes it 0700
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("no private directory in %1: %2")
                        .arg(base, QString::fromLocal8Bit(std::strerror(errno))),
                true);
    m_privateDirectory = QFile::decodeName(pattern);
}

QString OpenVPNAdapter::upHookProgram() const
{
    if (!m_options.upHookProgram.isEmpty())
        return m_options.upHookProgram;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" RAVIX_OPENVPN_UP_NAME);
}

QStringList OpenVPNAdapter::engineArguments() const
{
    const QString dir = m_privateDirectory;
    // The profile comes first: the options after it override what it says, and it can name no script,
    // plugin, file or management interface of its own.
    QStringList arguments{QStringLiteral("--config"), dir + QLatin1Char('/') + kProfile,
            QStringLiteral("--dev"), m_options.tunnelDevice, QStringLiteral("--dev-type"),
            QStringLiteral("tun"), QStringLiteral("--management"), dir + QLatin1Char('/') + kManagementSocket,
            QStringLiteral("unix"), QStringLiteral("--management-client"),
            QStringLiteral("--management-hold"), QStringLiteral("--management-query-passwords"),
            QStringLiteral("--auth-retry"), QStringLiteral("none"), QStringLiteral("--auth-nocache"),
            QStringLiteral("--ifconfig-noexec"), QStringLiteral("--route-noexec"),
            QStringLiteral("--script-security"), QStringLiteral("2"), QStringLiteral("--up"), upHookProgram(),
            QStringLiteral("--up-restart"), QStringLiteral("--setenv"),
            QString::fromLatin1(kHookSocketVariable), dir + QLatin1Char('/') + kHookSocket,
            QStringLiteral("--disable-dco"),
            // the push reply is logged at this level, and the full-tunnel decision reads it
            QStringLiteral("--verb"), QStringLiteral("3")};
    // openvpn reads the profile where --config stands and a later option wins. These keep the profile
    // a client that connects out: no local port, nothing sent compressed (received only where the
    // profile compresses), TLS 1.2 at least.
    arguments << QStringLiteral("--nobind") << QStringLiteral("--allow-compression")
              << (m_profile && m_profile->receivesCompression ? QStringLiteral("asym") : QStringLiteral("no"))
              << QStringLiteral("--tls-version-min");
    if (m_profile && !m_profile->tlsVersionMin.empty()) {
        for (const auto& argument : m_profile->tlsVersionMin) // 1.2 or above, checked
            arguments << QString::fromStdString(argument);
    } else {
        arguments << QStringLiteral("1.2");
    }
    return arguments;
}

} // namespace ravix

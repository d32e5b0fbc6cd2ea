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

const QString kRootRuntimeDirectory = QStringLiteral("/run/ravix");
constexpr const char* kHookSocketVariable = "RAVIX_UP_SOCKET";

} // namespace

OpenVPNConfigurationEvaluation OpenVPNAdapter::applyConfiguration(const OpenVPNConfiguration& configuration)
{
    auto result = ProfileSanitizer::sanitize(configuration.fileContent);
    if (!result.profile) {
        // A refused profile also retires the one before it: no later connect may use a stale profile,
        // nor an engine started for it.
        m_profile.reset();
        m_profileText.clear();
        dropWaitingEngine();
        qCWarning(lcOpenVPN).noquote() << "profile refused:" << QString::fromStdString(result.error);
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ProfileRefused,
                QStringLiteral("profile refused: ") + QString::fromStdString(result.error), true);
    }
    for (const auto& change : result.profile->changes)
        qCInfo(lcOpenVPN).noquote() << "profile:" << QString::fromStdString(change);
    ensurePrivateDirectory();
    m_profileText = result.profile->text();
    m_profile = std::move(result.profile);
    m_configuration = configuration;
    m_credentials.reset();
    return OpenVPNConfigurationEvaluation{m_profile->autologin};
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
    const QString management = dir + QLatin1Char('/') + kManagementSocket;
    // The management interface and its hold come before the options on the standard input, which bring
    // the profile: however little of them openvpn gets, it waits for our release.
    QStringList arguments{QStringLiteral("--management"), management, QStringLiteral("unix"),
            QStringLiteral("--management-client"), QStringLiteral("--management-hold"),
            QStringLiteral("--management-query-passwords"), QStringLiteral("--config"),
            QStringLiteral("stdin")};
    // The options after it override what the profile says, and it can name no script, plugin, file or
    // management interface of its own.
    arguments << QStringLiteral("--dev") << m_options.tunnelDevice << QStringLiteral("--dev-type")
              << QStringLiteral("tun") << QStringLiteral("--management") << management
              << QStringLiteral("unix") << QStringLiteral("--management-client")
              << QStringLiteral("--management-hold") << QStringLiteral("--management-query-passwords")
              << QStringLiteral("--auth-retry") << QStringLiteral("none") << QStringLiteral("--auth-nocache")
              << QStringLiteral("--ifconfig-noexec") << QStringLiteral("--route-noexec")
              << QStringLiteral("--script-security") << QStringLiteral("2") << QStringLiteral("--up")
              << upHookProgram() << QStringLiteral("--up-restart") << QStringLiteral("--setenv")
              << QString::fromLatin1(kHookSocketVariable) << dir + QLatin1Char('/') + kHookSocket
              << QStringLiteral("--disable-dco")
              // the push reply is logged at this level, and the full-tunnel decision reads it
              << QStringLiteral("--verb") << QStringLiteral("3");
    return arguments;
}

QByteArray OpenVPNAdapter::engineOptionText(const QByteArray& profileText) const
{
    // openvpn reads the profile where --config stands and a later option wins. These follow it on the
    // same input, as they depend on it, and keep it a client that connects out: no local port, nothing
    // sent compressed (received only where the profile compresses), TLS 1.2 at least.
    QList<QStringList> lines{{QStringLiteral("nobind")},
            {QStringLiteral("allow-compression"),
                    m_profile && m_profile->receivesCompression ? QStringLiteral("asym")
                                                                : QStringLiteral("no")}};
    QStringList tlsVersionMin{QStringLiteral("tls-version-min")};
    if (m_profile && !m_profile->tlsVersionMin.empty()) {
        for (const auto& argument : m_profile->tlsVersionMin) // 1.2 or above, checked
            tlsVersionMin << QString::fromStdString(argument);
    } else {
        tlsVersionMin << QStringLiteral("1.2");
    }
    lines << tlsVersionMin;
    QByteArray text = profileText;
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    for (const QStringList& line : lines) {
        text += line.first().toUtf8();
        for (qsizetype at = 1; at < line.size(); ++at) {
            QByteArray argument = line.at(at).toUtf8();
            argument.replace('\\', "\\\\").replace('"', "\\\"");
            text += " \"" + argument + '"';
        }
        text += '\n';
    }
    return text;
}

} // namespace ravix

#include "openvpn_adapter/OpenVPNAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapterLog.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileError.h"
#include "platform/files/PrivateDirectory.h"

namespace ravix {

namespace {

using namespace std::chrono_literals;

const QString kProfileFile = QStringLiteral("profile.ovpn");
const QString kManagementSocket = QStringLiteral("management.sock");
const QString kHookSocket = QStringLiteral("up.sock");
const QString kPushLogText = QStringLiteral("PUSH: Received control message: ");
const QString kRootRuntimeDirectory = QStringLiteral("/run/ravix");
constexpr const char* kHookSocketVariable = "RAVIX_UP_SOCKET";
constexpr int kRecentOutputLines = 20;

bool hasBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            return true;
    }
    return false;
}

} // namespace

OpenVPNAdapter::OpenVPNAdapter(OpenVPNAdapterOptions options, platform::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_clock(clock)
    , m_serverCheck(clock)
    , m_connectionTimeout(clock)
    , m_reconnectCall(clock)
    , m_killCall(clock)
    , m_settingsTimeout(clock)
    , m_holdRelease(clock)
{
    if (!m_options.jitter)
        m_options.jitter = [] { return QRandomGenerator::global()->generateDouble(); };
    QObject::connect(&m_engine, &EngineProcess::outputLine, this, &OpenVPNAdapter::onProcessOutput);
    QObject::connect(&m_engine, &EngineProcess::finished, this, &OpenVPNAdapter::onProcessFinished);
    QObject::connect(&m_engine, &EngineProcess::retiredEnded, this, &OpenVPNAdapter::launchIfPending);
    const auto enginePid = [this] { return m_engine.pid(); };
    m_management.setEnginePid(enginePid);
    QObject::connect(&m_management, &ManagementChannel::lineReceived, this, &OpenVPNAdapter::handleLine);
    QObject::connect(&m_management, &ManagementChannel::closed, this, &OpenVPNAdapter::onManagementEnded);
    QObject::connect(&m_management, &ManagementChannel::quiet, this, [this] {
        if (m_endingExitCode && m_management.isConnected())
            qCDebug(lcOpenVPN) << "management connection still open after openvpn ended";
        onManagementEnded();
    });
    m_hook.setEnginePid(enginePid);
    m_hook.setMessageHandler([this](UpHookMessage message) { onHookMessage(std::move(message)); });
    if (m_options.lookUpHost)
        m_serverCheck.setLookup(m_options.lookUpHost);
    QObject::connect(&m_serverCheck, &ServerAddressCheck::answer, this,
            [this](const QString& command) { send(command); });
    // Only a name on this machine or of a group refuses the profile for good; a name that does not
    // resolve fails the run as openvpn's own failure to resolve it would.
    QObject::connect(&m_serverCheck, &ServerAddressCheck::refused, this,
            [this](const QString& reason, bool refusedAddress) {
                reportError(refusedAddress ? OpenVPNAdapterError::Code::ProfileRefused
                                        : OpenVPNAdapterError::Code::EngineFailure,
                        reason, true);
            });
}

OpenVPNAdapter::~OpenVPNAdapter()
{
    m_delegate = nullptr; // nothing is reported from here on
    // The one wait that remains: the adapter goes when its process tears down, after the event loop,
    // and the engine must not outlive it.
    stopEnginesNow();
    if (!m_privateDirectory.isEmpty())
        QDir(m_privateDirectory).removeRecursively();
}

void OpenVPNAdapter::setDelegate(OpenVPNAdapterDelegate* delegate)
{
    m_delegate = delegate;
}

OpenVPNConfigurationEvaluation OpenVPNAdapter::applyConfiguration(const OpenVPNConfiguration& configuration)
{
    auto result = ProfileSanitizer::sanitize(configuration.fileContent);
    if (!result.profile) {
        // A refused profile also retires the one before it: no later connect may use a stale profile.
        m_profile.reset();
        if (!m_privateDirectory.isEmpty())
            QFile::remove(m_privateDirectory + QLatin1Char('/') + kProfileFile);
        qCWarning(lcOpenVPN).noquote() << "profile refused:" << QString::fromStdString(result.error);
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ProfileRefused,
                QStringLiteral("profile refused: ") + QString::fromStdString(result.error), true);
    }
    for (const auto& change : result.profile->changes)
        qCInfo(lcOpenVPN).noquote() << "profile:" << QString::fromStdString(change);
    ensurePrivateDirectory();
    // openvpn reads the profile written from the checked form, never the backend's text.
    try {
        // openvpn reads it at once and it goes with the engine: nothing to flush to the disk.
        platform::WriteRules rules;
        rules.durable = false;
        platform::writeFileAtomically(m_privateDirectory + QLatin1Char('/') + kProfileFile,
                result.profile->text(), rules);
    } catch (const platform::FileError& error) {
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("the profile could not be written: ") + QString::fromStdString(error.what()),
                true);
    }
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
    // The profile comes first: the options after it override what it says, and it can name no script,
    // plugin, file or management interface of its own.
    QStringList arguments{QStringLiteral("--config"), dir + QLatin1Char('/') + kProfileFile,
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
    if (m_profile)
        arguments << ServerAddressCheck::engineArguments(*m_profile);
    return arguments;
}

bool OpenVPNAdapter::isRunning() const
{
    return m_engine.isRunning();
}

qint64 OpenVPNAdapter::enginePid() const
{
    return m_engine.pid();
}

void OpenVPNAdapter::connect(OpenVPNPacketFlow* packetFlow)
{
    Q_UNUSED(packetFlow) // openvpn owns the tunnel device and moves the packets itself
    ++m_session;         // late signals of the old engine are ignored
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_killCall.cancel();
    m_engine.retire();
    cleanUpSession();
    m_paused = false;
    m_stopping = false;
    m_holdReleaseSent = false;
    m_connected = false;
    m_fatalReported = false;
    m_pushReply = {};
    m_pacing = {};
    m_recentOutput.clear();
    // The old engine holds the tunnel device until it has ended: the new one starts after it.
    m_launchPending = m_engine.isRetiring();
    if (!m_launchPending)
        launch();
}

void OpenVPNAdapter::launch()
{
    if (!m_profile || m_privateDirectory.isEmpty()) {
        reportError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("no configuration applied"), true);
        return;
    }
    const QString hook = upHookProgram();
    if (hasBlank(hook) || !QFileInfo(hook).isExecutable()) {
        // openvpn splits its --up command at blanks
        reportError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("the up program %1 is missing or its path holds blanks").arg(hook), true);
        return;
    }
    try {
        startServers();
    } catch (const OpenVPNAdapterError& error) {
        reportError(error.code(), error.message(), true);
        return;
    }

    m_serverCheck.start(*m_profile);
    if (const auto problem = m_engine.start(m_options.openvpnProgram, engineArguments())) {
        reportError(OpenVPNAdapterError::Code::EngineFailure, *problem, true);
        return;
    }
    const quint64 session = m_session;

    if (m_configuration.connectionTimeout > 0) {
        const QPointer self(this);
        m_connectionTimeout.start(std::chrono::seconds(m_configuration.connectionTimeout), [self, session] {
            if (!self || session != self->m_session || self->m_connected)
                return;
            self->reportError(OpenVPNAdapterError::Code::ConnectionTimeout,
                    QStringLiteral("CONNECTION_TIMEOUT"), true);
        });
    }
}

void OpenVPNAdapter::startServers()
{
    if (!m_management.listen(m_privateDirectory + QLatin1Char('/') + kManagementSocket)
            || !m_hook.listen(m_privateDirectory + QLatin1Char('/') + kHookSocket)) {
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("cannot listen in %1").arg(m_privateDirectory), true);
    }
}

void OpenVPNAdapter::launchIfPending()
{
    if (std::exchange(m_launchPending, false))
        launch();
}

void OpenVPNAdapter::stopEnginesNow()
{
    ++m_session;
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_killCall.cancel();
    m_launchPending = false;
    m_engine.stopNow();
    cleanUpSession();
}

void OpenVPNAdapter::cleanUpSession()
{
    m_settingsTimeout.cancel();
    m_holdRelease.cancel();
    m_endingExitCode.reset();
    m_serverCheck.abandonQuestion();
    m_hook.close();
    m_management.close();
}

void OpenVPNAdapter::reconnect(double seconds)
{
    const QPointer self(this);
    const quint64 session = m_session;
    const auto delay = std::chrono::milliseconds(static_cast<qint64>(std::max(0.0, seconds) * 1000.0));
    m_reconnectCall.start(delay, [self, session] {
        if (!self || session != self->m_session || !self->m_management.isConnected() || !self->isRunning())
            return;
        qCInfo(lcOpenVPN) << "reconnecting";
        self->send(QStringLiteral("signal SIGUSR1"));
    });
}

void OpenVPNAdapter::pause(const QString& reason)
{
    if (!m_management.isConnected() || !isRunning())
        return;
    m_paused = true;
    m_holdRelease.cancel(); // the engine stays in its hold until resume()
    send(QStringLiteral("hold on"));
    send(QStringLiteral("signal SIGUSR1"));
    reportEvent(OpenVPNAdapterEvent::Pause, reason);
}

void OpenVPNAdapter::resume()
{
    if (!m_management.isConnected() || !m_paused || !isRunning())
        return;
    m_paused = false;
    m_pacing.forgetRestart(); // the restart into the hold was the pause's
    // The hold stays on: every later restart waits for its release, which the pacing gives.
    send(QStringLiteral("hold release"));
    reportEvent(OpenVPNAdapterEvent::Resume, {});
}

void OpenVPNAdapter::disconnect()
{
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_holdRelease.cancel();
    if (std::exchange(m_launchPending, false)) {
        // The engine never started: it has ended as far as the delegate can tell.
        const QPointer self(this);
        const quint64 session = m_session;
        QMetaObject::invokeMethod(
                this,
                [self, session] {
                    if (self && session == self->m_session)
                        self->reportEvent(OpenVPNAdapterEvent::Disconnected, {});
                },
                Qt::QueuedConnection);
        return;
    }
    if (!isRunning() || m_stopping)
        return;
    m_stopping = true;
    if (m_management.isConnected())
        send(QStringLiteral("signal SIGTERM"));
    else
        m_engine.terminate();
    const QPointer self(this);
    const quint64 session = m_session;
    m_killCall.start(m_options.stopGracePeriod, [self, session] {
        if (self && session == self->m_session && self->isRunning()) {
            qCWarning(lcOpenVPN) << "openvpn did not stop in time; killing it";
            self->m_engine.kill();
        }
    });
}

void OpenVPNAdapter::send(const QString& command, const QString& logForm)
{
    m_management.send(command, logForm);
}

void OpenVPNAdapter::handleLine(const QString& line)
{
    const management::Message message = management::parseLine(line);
    if (const auto* state = std::get_if<management::State>(&message)) {
        handleState(*state);
    } else if (const auto* password = std::get_if<management::Password>(&message)) {
        handlePassword(*password);
    } else if (const auto* log = std::get_if<management::Log>(&message)) {
        if (const auto push = management::parsePushReply(log->text))
            m_pushReply = *push;
        m_pacing.noteLog(log->text);
        reportLog(log->text);
    } else if (const auto* hold = std::get_if<management::Hold>(&message)) {
        handleHold(*hold);
    } else if (const auto* fatal = std::get_if<management::Fatal>(&message)) {
        reportError(OpenVPNAdapterError::Code::EngineFailure, fatal->text, true);
    } else if (const auto* notification = std::get_if<management::Notification>(&message)) {
        if (notification->source == QLatin1String("INFO")
                && notification->text.startsWith(QLatin1String("OpenVPN"))) {
            send(QStringLiteral("state on"));
            send(QStringLiteral("log on"));
            // openvpn holds right after this greeting: the release waiting in the socket spares a round
            // trip. The commands run in order, so nothing happens before state and log are on.
            if (!m_paused) {
                send(QStringLiteral("hold release"));
                m_holdReleaseSent = true;
            }
        } else if (notification->source == QLatin1String("REMOTE")) {
            m_serverCheck.askedForRemote(notification->text);
        } else if (notification->source == QLatin1String("PROXY")) {
            m_serverCheck.askedForProxy(notification->text);
        } else {
            qCDebug(lcOpenVPN).noquote() << "<<" << line;
        }
    } else if (const auto* reply = std::get_if<management::Reply>(&message)) {
        if (reply->success)
            qCDebug(lcOpenVPN).noquote() << "<<" << line;
        else
            qCWarning(lcOpenVPN).noquote() << "management command failed:" << reply->text;
    }
}

void OpenVPNAdapter::handleState(const management::State& state)
{
    m_serverCheck.abandonQuestion(); // openvpn moved on from any question it asked
    m_holdReleaseSent = false;       // past the first hold: a later one waits for its own release
    const OpenVPNAdapterEvent event = eventForEngineState(state.name);
    switch (event) {
    case OpenVPNAdapterEvent::Connected:
        m_connected = true;
        m_pacing.noteConnected();
        m_connectionTimeout.cancel();
        // The tunnel exists but something failed on the way (CONNECTED,ERROR): say so, but it is up.
        if (state.detail != QLatin1String("SUCCESS"))
            reportError(OpenVPNAdapterError::Code::ConnectedWithErrors, state.detail, false);
        reportEvent(event, state.detail);
        break;
    case OpenVPNAdapterEvent::Reconnecting:
        m_connected = false;
        if (m_paused) // a pause was reported as such; the engine restarting into its hold is part of it
            break;
        m_pacing.noteRestart(state.detail);
        reportEvent(event, state.detail);
        break;
    case OpenVPNAdapterEvent::Disconnected:
        // EXITING: the Disconnected event follows the process's end.
        qCInfo(lcOpenVPN).noquote() << "openvpn exiting:" << state.detail;
        break;
    default:
        reportEvent(event, state.name);
        break;
    }
}

void OpenVPNAdapter::handleHold(const management::Hold& hold)
{
    if (m_paused)
        return; // resume() releases it
    if (std::exchange(m_holdReleaseSent, false))
        return; // released with the greeting already
    // "Waiting for hold release:N": the pause openvpn itself would make before its next try.
    const int engineSeconds = hold.text.section(QLatin1Char(':'), -1).trimmed().toInt();
    const EngineRestartPacing::Verdict verdict = m_pacing.onHold(engineSeconds, m_options.jitter());
    if (verdict.giveUp) {
        reportError(m_pacing.lastKind() == EngineFailureKind::PushRefused
                        ? OpenVPNAdapterError::Code::PushRefused
                        : OpenVPNAdapterError::Code::TlsFailed,
                *verdict.giveUp, true);
        return;
    }
    if (verdict.delay <= std::chrono::milliseconds::zero()) {
        send(QStringLiteral("hold release"));
        return;
    }
    const QString next =
            QStringLiteral("openvpn tries again in %1 ms (%2 in a row of this kind; its own pause %3 s)")
                    .arg(verdict.delay.count())
                    .arg(m_pacing.streak())
                    .arg(engineSeconds);
    qCInfo(lcOpenVPN).noquote() << next;
    const QPointer self(this);
    const quint64 session = m_session;
    m_holdRelease.start(verdict.delay, [self, session] {
        if (self && session == self->m_session && !self->m_paused && !self->m_stopping)
            self->send(QStringLiteral("hold release"));
    });
}

void OpenVPNAdapter::handlePassword(const management::Password& password)
{
    using Kind = management::Password::Kind;
    if (password.kind == Kind::VerificationFailed) {
        reportLog(QStringLiteral("AUTH_FAILED"));
        reportError(OpenVPNAdapterError::Code::AuthFailed, QStringLiteral("AUTH_FAILED"), true);
        return;
    }
    if (password.kind != Kind::Need)
        return;
    const QString type = password.type;
    const auto quotedType = management::quote(type);
    if (type == QLatin1String("Auth") && m_credentials) {
        const auto user = management::quote(m_credentials->username);
        const auto secret = management::quote(m_credentials->password);
        if (!user || !secret || !quotedType) {
            reportError(OpenVPNAdapterError::Code::CredentialsFailure,
                    QStringLiteral("the user name or password holds a line break"), true);
            return;
        }
        send(QStringLiteral("username %1 %2").arg(*quotedType, *user));
        send(QStringLiteral("password %1 %2").arg(*quotedType, *secret),
                QStringLiteral("password \"Auth\" <redacted>"));
        return;
    }
    if (type == QLatin1String("Private Key")) {
        const auto secret = management::quote(m_configuration.privateKeyPassword);
        if (secret && quotedType) {
            send(QStringLiteral("password %1 %2").arg(*quotedType, *secret),
                    QStringLiteral("password \"Private Key\" <redacted>"));
            return;
        }
    }
    reportError(OpenVPNAdapterError::Code::NeedCredentials,
            QStringLiteral("the engine asks for credentials that were not provided: %1").arg(type), true);
}

void OpenVPNAdapter::onHookMessage(UpHookMessage message)
{
    // redirect-gateway is not in the up program's environment; openvpn logged the push reply before it
    // ran the program, but holds its management output until the program ends. Its standard output is
    // already written: read what is there so that the full-tunnel decision sees it.
    m_engine.drainOutput();

    auto& settings = message.settings;
    const QString& problem = message.problem;
    if (!settings) {
        m_hook.answer(problem);
        reportError(OpenVPNAdapterError::Code::TunnelSetupFailed, problem, true);
        return;
    }
    if (settings->tunnelDevice != m_options.tunnelDevice.toStdString()) {
        const QString wrong = QStringLiteral("the up program names device %1")
                                      .arg(QString::fromStdString(settings->tunnelDevice));
        m_hook.answer(wrong);
        reportError(OpenVPNAdapterError::Code::TunnelSetupFailed, wrong, true);
        return;
    }
    settings->fullTunnel = m_pushReply.redirectGateway || m_profile->redirectGateway;
    settings->fullTunnelIPv6 = m_pushReply.redirectGatewayIPv6 || m_profile->redirectGatewayIPv6;
    qCInfo(lcOpenVPN).noquote() << "network settings:" << QString::fromStdString(settings->description());

    if (!m_delegate) {
        m_hook.answer(QStringLiteral("nobody applies the network settings"));
        return;
    }
    const QPointer self(this);
    const quint64 session = m_session;
    auto answered = std::make_shared<bool>(false);
    auto finish = [self, session, answered](std::optional<QString> error) {
        if (*answered || !self || session != self->m_session)
            return;
        *answered = true;
        self->m_settingsTimeout.cancel();
        self->m_hook.answer(error);
        if (error)
            self->reportError(OpenVPNAdapterError::Code::TunnelSetupFailed, *error, true);
    };
    m_settingsTimeout.start(m_options.settingsTimeout, [finish, timeout = m_options.settingsTimeout] {
        finish(QStringLiteral("the network settings were not applied within %1 seconds")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    });
    m_delegate->configureTunnel(std::move(settings), finish);
}

void OpenVPNAdapter::onProcessOutput(const QString& line)
{
    // The engine's own account of a connection (and of why one fails) belongs in the log outside debug
    // mode too; it never holds the credentials, which go over the management socket.
    qCInfo(lcOpenVPN).noquote() << "openvpn:" << line;
    // "2026-12-14 09:12:47 PUSH: Received control message: 'PUSH_REPLY,...'"
    if (const auto at = line.indexOf(kPushLogText); at >= 0) {
        if (const auto push = management::parsePushReply(line.mid(at)))
            m_pushReply = *push;
    }
    m_recentOutput.append(line);
    if (m_recentOutput.size() > kRecentOutputLines)
        m_recentOutput.removeFirst();
}

void OpenVPNAdapter::onProcessFinished(int exitCode)
{
    m_engine.drainOutput();
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_holdRelease.cancel();
    m_killCall.cancel();
    if (!m_management.isConnected()) {
        endSession(exitCode);
        return;
    }
    // The exit can be seen before openvpn's last management lines (an AUTH_FAILED, a >FATAL): they are
    // in the socket already. The end is decided once the socket closes, or is quiet for a moment.
    m_endingExitCode = exitCode;
    m_management.finishReading();
}

void OpenVPNAdapter::onManagementEnded()
{
    if (m_endingExitCode)
        endSession(*std::exchange(m_endingExitCode, std::nullopt)); // every line before the close is read
}

void OpenVPNAdapter::endSession(int exitCode)
{
    qCInfo(lcOpenVPN) << "openvpn ended with status" << exitCode;
    m_hook.answer(QStringLiteral("openvpn ended"));
    cleanUpSession();
    if (!m_stopping && !m_fatalReported) {
        QString reason;
        for (auto it = m_recentOutput.crbegin(); it != m_recentOutput.crend(); ++it) {
            if (it->contains(QLatin1String("error"), Qt::CaseInsensitive)) {
                reason = *it;
                break;
            }
        }
        const bool crashed = m_engine.crashed();
        reportError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("openvpn ended unexpectedly (%1)%2")
                        .arg(crashed ? QStringLiteral("killed by a signal")
                                     : QStringLiteral("status %1").arg(exitCode))
                        .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason),
                true);
    }
    m_stopping = false;
    m_connected = false;
    m_engine.release();
    reportEvent(OpenVPNAdapterEvent::Disconnected, {});
}

void OpenVPNAdapter::reportEvent(OpenVPNAdapterEvent event, const QString& message)
{
    qCInfo(lcOpenVPN).noquote() << "event" << static_cast<int>(event) << message;
    if (m_delegate)
        m_delegate->handleEvent(event, message);
}

void OpenVPNAdapter::reportError(OpenVPNAdapterError::Code code, const QString& message, bool fatal)
{
    if (fatal) {
        if (m_fatalReported)
            return; // the first fatal error says why; the rest follow from it
        m_fatalReported = true;
    }
    qCWarning(lcOpenVPN).noquote() << (fatal ? "fatal error:" : "error:") << message;
    const QPointer self(this);
    if (m_delegate)
        m_delegate->handleError(OpenVPNAdapterError(code, message, fatal));
    if (fatal && self)
        disconnect();
}

void OpenVPNAdapter::reportLog(const QString& line)
{
    if (m_delegate)
        m_delegate->handleLogMessage(line);
}

} // namespace ravix

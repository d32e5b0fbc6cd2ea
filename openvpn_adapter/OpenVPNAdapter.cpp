#include "openvpn_adapter/OpenVPNAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include "platform/json/Json.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

namespace {

using namespace std::chrono_literals;

const QString kProfileFile = QStringLiteral("profile.ovpn");
const QString kManagementSocket = QStringLiteral("management.sock");
const QString kHookSocket = QStringLiteral("up.sock");
const QString kPushLogText = QStringLiteral("PUSH: Received control message: ");
const QString kRootRuntimeDirectory = QStringLiteral("/run/ravix");
constexpr const char* kHookSocketVariable = "RAVIX_UP_SOCKET";
constexpr qsizetype kMaxManagementLine = 65536;
constexpr qsizetype kMaxHookMessage = 262144;
constexpr int kRecentOutputLines = 20;
constexpr int kFinishWaitMs = 2000;
constexpr int kDrainRounds = 100;
constexpr int kDrainWaitMs = 50; // management quiet this long after openvpn ended: nothing more comes

std::optional<ucred> peerCredentials(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::nullopt;
    return credentials;
}

// Makes `path` a directory that only this user can enter, or checks that it already is one.
bool ensureOwnDirectory(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info{};
    if (lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Writes `data` to a new 0600 file at `path`, replacing an older one, without following a link.
bool writePrivateFile(const QString& path, const QByteArray& data)
{
    const QByteArray temporary = QFile::encodeName(path + QStringLiteral(".new"));
    unlink(temporary.constData());
    const int fd = open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < data.size()) {
        const auto n = write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(temporary.constData());
            return false;
        }
        written += n;
    }
    const bool ok = fsync(fd) == 0 && close(fd) == 0;
    return ok && rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
}

// The parent of process `pid`, from /proc/<pid>/stat ("pid (name) state ppid ..."); 0 when unknown.
qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const auto nameEnd = text.lastIndexOf(')'); // the name itself may hold blanks and parentheses
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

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
    , m_connectionTimeout(clock)
    , m_reconnectCall(clock)
    , m_killCall(clock)
    , m_settingsTimeout(clock)
{
    m_retireTimer.setSingleShot(true);
    QObject::connect(&m_retireTimer, &QTimer::timeout, this, &OpenVPNAdapter::onRetireTimeout);
    m_drainTimer.setSingleShot(true);
    QObject::connect(&m_drainTimer, &QTimer::timeout, this, &OpenVPNAdapter::onDrainTimeout);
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
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("profile refused: ") + QString::fromStdString(result.error), true);
    }
    for (const auto& dropped : result.profile->droppedDirectives)
        qCDebug(lcOpenVPN).noquote() << "profile directive dropped:" << QString::fromStdString(dropped);
    ensurePrivateDirectory();
    // openvpn reads the profile written from the checked form, never the backend's text.
    if (!writePrivateFile(m_privateDirectory + QLatin1Char('/') + kProfileFile, result.profile->text())) {
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("the profile could not be written: ") + QString::fromLocal8Bit(std::strerror(errno)),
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
    if (m_options.runtimeDirectory.isEmpty() && !ensureOwnDirectory(base))
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("the runtime directory %1 is not private").arg(base), true);
    QByteArray pattern = QFile::encodeName(base + QStringLiteral("/openvpn-XXXXXX"));
    if (!mkdtemp(pattern.data())) // mkdtemp makes it 0700
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::ConfigurationFailure,
                QStringLiteral("no private directory in %1: %2").arg(base, QString::fromLocal8Bit(std::strerror(errno))),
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
    return {QStringLiteral("--config"), dir + QLatin1Char('/') + kProfileFile,
            QStringLiteral("--dev"), m_options.tunnelDevice,
            QStringLiteral("--dev-type"), QStringLiteral("tun"),
            QStringLiteral("--management"), dir + QLatin1Char('/') + kManagementSocket, QStringLiteral("unix"),
            QStringLiteral("--management-client"),
            QStringLiteral("--management-hold"),
            QStringLiteral("--management-query-passwords"),
            QStringLiteral("--auth-retry"), QStringLiteral("none"),
            QStringLiteral("--auth-nocache"),
            QStringLiteral("--ifconfig-noexec"),
            QStringLiteral("--route-noexec"),
            QStringLiteral("--script-security"), QStringLiteral("2"),
            QStringLiteral("--up"), upHookProgram(),
            QStringLiteral("--up-restart"),
            QStringLiteral("--setenv"), QString::fromLatin1(kHookSocketVariable), dir + QLatin1Char('/') + kHookSocket,
            QStringLiteral("--disable-dco"),
            // the push reply is logged at this level, and the full-tunnel decision reads it
            QStringLiteral("--verb"), QStringLiteral("3")};
}

bool OpenVPNAdapter::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 OpenVPNAdapter::enginePid() const
{
    return isRunning() ? m_process->processId() : 0;
}

void OpenVPNAdapter::connect(OpenVPNPacketFlow* packetFlow)
{
    Q_UNUSED(packetFlow) // openvpn owns the tunnel device and moves the packets itself
    ++m_session; // late signals of the old engine are ignored
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_killCall.cancel();
    retireEngine();
    cleanUpSession();
    m_paused = false;
    m_stopping = false;
    m_connected = false;
    m_fatalReported = false;
    m_pushReply = {};
    m_recentOutput.clear();
    // The old engine holds the tunnel device until it has ended: the new one starts after it.
    m_launchPending = m_retired != nullptr;
    if (!m_launchPending)
        launch();
}

void OpenVPNAdapter::launch()
{
    if (!m_profile || m_privateDirectory.isEmpty()) {
        reportError(OpenVPNAdapterError::Code::ConfigurationFailure, QStringLiteral("no configuration applied"), true);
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

    m_process = new QProcess(this);
    EngineOutput* output = nullptr;
    try {
        output = new EngineOutput(m_process);
    } catch (const std::system_error& error) {
        delete std::exchange(m_process, nullptr);
        reportError(OpenVPNAdapterError::Code::EngineFailure, QString::fromLocal8Bit(error.what()), true);
        return;
    }
    m_output = output;
    m_process->setProgram(m_options.openvpnProgram);
    m_process->setArguments(engineArguments());
    m_process->setProcessChannelMode(QProcess::ForwardedChannels); // output comes through `output`
    QProcessEnvironment environment; // nothing of ours reaches openvpn or its up program
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    m_process->setProcessEnvironment(environment);
    const pid_t parent = getpid();
    m_process->setChildProcessModifier([parent, output] {
        // The engine dies with us, also when we are killed; and not at all if we already are.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        output->childSetUp();
    });
    const quint64 session = m_session;
    output->setLineHandler([this](const QString& line) { onProcessOutput(line); });
    QObject::connect(m_process, &QProcess::finished, this, [this, session](int exitCode) {
        if (session == m_session)
            onProcessFinished(exitCode);
    });
    QObject::connect(m_process, &QProcess::errorOccurred, this, [this, session](QProcess::ProcessError error) {
        if (session == m_session && error == QProcess::FailedToStart)
            onProcessFinished(-1);
    });
    qCInfo(lcOpenVPN).noquote() << "starting" << m_options.openvpnProgram << engineArguments().join(QLatin1Char(' '));
    m_process->start();
    output->closeWriteEnd();

    if (m_configuration.connectionTimeout > 0) {
        const QPointer self(this);
        m_connectionTimeout.start(std::chrono::seconds(m_configuration.connectionTimeout), [self, session] {
            if (!self || session != self->m_session || self->m_connected)
                return;
            self->reportError(OpenVPNAdapterError::Code::ConnectionTimeout, QStringLiteral("CONNECTION_TIMEOUT"), true);
        });
    }
}

void OpenVPNAdapter::startServers()
{
    for (QLocalServer** server : {&m_managementServer, &m_hookServer}) {
        delete *server;
        *server = new QLocalServer(this);
        (*server)->setSocketOptions(QLocalServer::UserAccessOption);
    }
    const QString managementPath = m_privateDirectory + QLatin1Char('/') + kManagementSocket;
    const QString hookPath = m_privateDirectory + QLatin1Char('/') + kHookSocket;
    QLocalServer::removeServer(managementPath);
    QLocalServer::removeServer(hookPath);
    if (!m_managementServer->listen(managementPath) || !m_hookServer->listen(hookPath)) {
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("cannot listen in %1").arg(m_privateDirectory), true);
    }
    QObject::connect(m_managementServer, &QLocalServer::newConnection, this, &OpenVPNAdapter::onManagementConnection);
    QObject::connect(m_hookServer, &QLocalServer::newConnection, this, &OpenVPNAdapter::onHookConnection);
}

void OpenVPNAdapter::retireEngine()
{
    QProcess* process = std::exchange(m_process, nullptr);
    if (!process)
        return;
    process->disconnect(this);
    if (m_output)
        m_output->setLineHandler({}); // still read, so that the engine never blocks on its output
    m_output = nullptr;
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // Only the last engine is waited for: one that was retired before is let go.
    if (m_retired)
        releaseRetired();
    m_retired = process;
    m_retiredKilled = false;
    QObject::connect(process, &QProcess::finished, this, &OpenVPNAdapter::onRetiredFinished);
    process->terminate();
    m_retireTimer.start(kFinishWaitMs);
}

void OpenVPNAdapter::onRetireTimeout()
{
    if (!m_retired)
        return;
    if (!m_retiredKilled) {
        m_retiredKilled = true;
        m_retired->kill();
        m_retireTimer.start(kFinishWaitMs);
        return;
    }
    qCWarning(lcOpenVPN) << "the old openvpn did not end after SIGKILL; starting the new one anyway";
    releaseRetired();
    launchIfPending();
}

void OpenVPNAdapter::onRetiredFinished()
{
    m_retireTimer.stop();
    if (m_retired) {
        m_retired->disconnect(this);
        m_retired->deleteLater();
        m_retired = nullptr;
    }
    launchIfPending();
}

void OpenVPNAdapter::releaseRetired()
{
    // Deleting a running QProcess waits for it: the object goes once its process has.
    QProcess* process = std::exchange(m_retired, nullptr);
    m_retireTimer.stop();
    process->disconnect(this);
    process->setParent(nullptr);
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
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
    m_retireTimer.stop();
    for (QProcess* process : {std::exchange(m_process, nullptr), std::exchange(m_retired, nullptr)}) {
        if (!process)
            continue;
        process->disconnect(this);
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(kFinishWaitMs)) {
                process->kill();
                process->waitForFinished(kFinishWaitMs);
            }
        }
        delete process;
    }
    m_output = nullptr;
    cleanUpSession();
}

void OpenVPNAdapter::cleanUpSession()
{
    m_settingsTimeout.cancel();
    m_drainTimer.stop();
    m_endingExitCode.reset();
    if (m_hookSocket) {
        m_hookSocket->disconnect(this);
        m_hookSocket->abort();
        m_hookSocket->deleteLater();
    }
    m_hookSocket = nullptr;
    if (m_management) {
        m_management->disconnect(this);
        m_management->abort();
        m_management->deleteLater();
    }
    m_management = nullptr;
    m_managementBuffer.clear();
    for (QLocalServer** server : {&m_managementServer, &m_hookServer}) {
        if (*server) {
            (*server)->close();
            (*server)->deleteLater();
            *server = nullptr;
        }
    }
}

void OpenVPNAdapter::reconnect(double seconds)
{
    const QPointer self(this);
    const quint64 session = m_session;
    const auto delay = std::chrono::milliseconds(static_cast<qint64>(std::max(0.0, seconds) * 1000.0));
    m_reconnectCall.start(delay, [self, session] {
        if (!self || session != self->m_session || !self->m_management || !self->isRunning())
            return;
        qCInfo(lcOpenVPN) << "reconnecting";
        self->send(QStringLiteral("signal SIGUSR1"));
    });
}

void OpenVPNAdapter::pause(const QString& reason)
{
    if (!m_management || !isRunning())
        return;
    m_paused = true;
    send(QStringLiteral("hold on"));
    send(QStringLiteral("signal SIGUSR1"));
    reportEvent(OpenVPNAdapterEvent::Pause, reason);
}

void OpenVPNAdapter::resume()
{
    if (!m_management || !m_paused || !isRunning())
        return;
    m_paused = false;
    send(QStringLiteral("hold off"));
    send(QStringLiteral("hold release"));
    reportEvent(OpenVPNAdapterEvent::Resume, {});
}

void OpenVPNAdapter::disconnect()
{
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    if (std::exchange(m_launchPending, false)) {
        // The engine never started: it has ended as far as the delegate can tell.
        const QPointer self(this);
        const quint64 session = m_session;
        QMetaObject::invokeMethod(this, [self, session] {
            if (self && session == self->m_session)
                self->reportEvent(OpenVPNAdapterEvent::Disconnected, {});
        }, Qt::QueuedConnection);
        return;
    }
    if (!isRunning() || m_stopping)
        return;
    m_stopping = true;
    if (m_management)
        send(QStringLiteral("signal SIGTERM"));
    else
        m_process->terminate();
    const QPointer self(this);
    const quint64 session = m_session;
    m_killCall.start(m_options.stopGracePeriod, [self, session] {
        if (self && session == self->m_session && self->isRunning()) {
            qCWarning(lcOpenVPN) << "openvpn did not stop in time; killing it";
            self->m_process->kill();
        }
    });
}

void OpenVPNAdapter::onManagementConnection()
{
    while (QLocalSocket* socket = m_managementServer ? m_managementServer->nextPendingConnection() : nullptr) {
        const auto peer = peerCredentials(socket->socketDescriptor());
        // Only the openvpn we started may speak for the engine.
        if (m_management || !peer || !isRunning() || peer->pid != m_process->processId()) {
            qCWarning(lcOpenVPN) << "management connection refused from pid" << (peer ? peer->pid : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_management = socket;
        QObject::connect(socket, &QLocalSocket::readyRead, this, &OpenVPNAdapter::onManagementData);
        QObject::connect(socket, &QLocalSocket::disconnected, this, &OpenVPNAdapter::onManagementClosed);
        onManagementData();
    }
}

void OpenVPNAdapter::onManagementData()
{
    // After openvpn ended, each arrival waits for the next quiet moment, a bounded number of times.
    if (m_endingExitCode && m_management && m_management->bytesAvailable() > 0 && ++m_drainRounds < kDrainRounds)
        m_drainTimer.start(kDrainWaitMs);
    const QPointer self(this);
    const quint64 session = m_session;
    while (self && session == m_session && m_management) {
        m_managementBuffer += m_management->readAll();
        const auto end = m_managementBuffer.indexOf('\n');
        if (end < 0) {
            if (m_managementBuffer.size() > kMaxManagementLine)
                m_managementBuffer.clear(); // no line is this long; drop the garbage
            return;
        }
        const QString line = QString::fromUtf8(m_managementBuffer.left(end));
        m_managementBuffer.remove(0, end + 1);
        handleLine(line);
    }
}

void OpenVPNAdapter::onManagementClosed()
{
    qCDebug(lcOpenVPN) << "management connection closed";
    if (m_management)
        m_management->deleteLater();
    m_management = nullptr;
    if (m_endingExitCode)
        endSession(*std::exchange(m_endingExitCode, std::nullopt)); // every line before the close is read
}

void OpenVPNAdapter::send(const QString& command, const QString& logForm)
{
    if (!m_management)
        return;
    qCDebug(lcOpenVPN).noquote() << ">>" << (logForm.isEmpty() ? command : logForm);
    m_management->write(command.toUtf8() + '\n');
    m_management->flush();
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
        reportLog(log->text);
    } else if (std::holds_alternative<management::Hold>(message)) {
        if (!m_paused)
            send(QStringLiteral("hold release"));
    } else if (const auto* fatal = std::get_if<management::Fatal>(&message)) {
        reportError(OpenVPNAdapterError::Code::EngineFailure, fatal->text, true);
    } else if (const auto* notification = std::get_if<management::Notification>(&message)) {
        if (notification->source == QLatin1String("INFO") && notification->text.startsWith(QLatin1String("OpenVPN"))) {
            send(QStringLiteral("state on"));
            send(QStringLiteral("log on"));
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
    const OpenVPNAdapterEvent event = eventForEngineState(state.name);
    switch (event) {
    case OpenVPNAdapterEvent::Connected:
        m_connected = true;
        m_connectionTimeout.cancel();
        // The tunnel exists but something failed on the way (CONNECTED,ERROR): say so, but it is up.
        if (state.detail != QLatin1String("SUCCESS"))
            reportError(OpenVPNAdapterError::Code::ConnectedWithErrors, state.detail, false);
        reportEvent(event, state.detail);
        break;
    case OpenVPNAdapterEvent::Reconnecting:
        m_connected = false;
        if (!m_paused) // a pause was reported as such; the engine restarting into its hold is part of it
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
        send(QStringLiteral("password %1 %2").arg(*quotedType, *secret), QStringLiteral("password \"Auth\" <redacted>"));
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

void OpenVPNAdapter::onHookConnection()
{
    while (QLocalSocket* socket = m_hookServer ? m_hookServer->nextPendingConnection() : nullptr) {
        const auto peer = peerCredentials(socket->socketDescriptor());
        // Only the up program that our openvpn runs may hand over settings.
        if (m_hookSocket || !peer || !isRunning() || peer->uid != geteuid()
                || parentOf(peer->pid) != m_process->processId()) {
            qCWarning(lcOpenVPN) << "settings connection refused from uid" << (peer ? static_cast<int>(peer->uid) : -1);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_hookSocket = socket;
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onHookData(socket); });
        onHookData(socket);
    }
}

void OpenVPNAdapter::onHookData(QLocalSocket* socket)
{
    if (!isRunning())
        return; // the engine has ended; its up program is answered with that
    if (socket != m_hookSocket || !socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxHookMessage)
            answerHook(QStringLiteral("the up program's message is too long"));
        return;
    }
    socket->disconnect(this); // one message per run of the up program
    const QByteArray line = socket->readLine(kMaxHookMessage);

    // redirect-gateway is not in the up program's environment; openvpn logged the push reply before it
    // ran the program, but holds its management output until the program ends. Its standard output is
    // already written: read what is there so that the full-tunnel decision sees it.
    if (m_output)
        m_output->drain();

    using json::Json;
    const Json message = Json::parse(line.constData(), line.constData() + line.size(), nullptr, false);
    std::optional<OpenVPNNetworkSettings> settings;
    QString problem = QStringLiteral("the up program sent a malformed message");
    if (message.is_object()) {
        if (const auto warnings = message.find("warnings"); warnings != message.end() && warnings->is_array()) {
            for (const auto& warning : *warnings) {
                if (warning.is_string())
                    qCWarning(lcOpenVPN).noquote() << "up:" << QString::fromStdString(warning.get<std::string>());
            }
        }
        if (const auto error = message.find("error"); error != message.end() && error->is_string())
            problem = QString::fromStdString(error->get<std::string>());
        else if (const auto body = message.find("settings"); body != message.end())
            settings = OpenVPNNetworkSettings::fromJson(*body);
    }
    if (!settings) {
        answerHook(problem);
        reportError(OpenVPNAdapterError::Code::TunnelSetupFailed, problem, true);
        return;
    }
    if (settings->tunnelDevice != m_options.tunnelDevice.toStdString()) {
        const QString wrong = QStringLiteral("the up program names device %1").arg(QString::fromStdString(settings->tunnelDevice));
        answerHook(wrong);
        reportError(OpenVPNAdapterError::Code::TunnelSetupFailed, wrong, true);
        return;
    }
    settings->fullTunnel = m_pushReply.redirectGateway || m_profile->redirectGateway;
    settings->fullTunnelIPv6 = m_pushReply.redirectGatewayIPv6 || m_profile->redirectGatewayIPv6;
    qCInfo(lcOpenVPN).noquote() << "network settings:" << QString::fromStdString(settings->description());

    if (!m_delegate) {
        answerHook(QStringLiteral("nobody applies the network settings"));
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
        self->answerHook(error);
        if (error)
            self->reportError(OpenVPNAdapterError::Code::TunnelSetupFailed, *error, true);
    };
    m_settingsTimeout.start(m_options.settingsTimeout, [finish, timeout = m_options.settingsTimeout] {
        finish(QStringLiteral("the network settings were not applied within %1 seconds")
                        .arg(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()));
    });
    m_delegate->configureTunnel(std::move(settings), finish);
}

void OpenVPNAdapter::answerHook(const std::optional<QString>& error)
{
    if (!m_hookSocket)
        return;
    json::Json answer{{"ok", !error}};
    if (error)
        answer["error"] = error->toStdString();
    m_hookSocket->write(QByteArray::fromStdString(answer.dump()) + '\n');
    m_hookSocket->flush();
    m_hookSocket->disconnectFromServer();
    m_hookSocket->deleteLater();
    m_hookSocket = nullptr;
}

void OpenVPNAdapter::onProcessOutput(const QString& line)
{
    qCDebug(lcOpenVPN).noquote() << "openvpn:" << line;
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
    if (m_output)
        m_output->drain();
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_killCall.cancel();
    if (!m_management) {
        endSession(exitCode);
        return;
    }
    // The exit can be seen before openvpn's last management lines (an AUTH_FAILED, a >FATAL): they are
    // in the socket already. The end is decided once the socket closes, or is quiet for a moment.
    m_endingExitCode = exitCode;
    m_drainRounds = 0;
    m_drainTimer.start(kDrainWaitMs);
    onManagementData();
}

void OpenVPNAdapter::onDrainTimeout()
{
    if (!m_endingExitCode)
        return;
    if (m_management)
        qCDebug(lcOpenVPN) << "management connection still open after openvpn ended";
    endSession(*std::exchange(m_endingExitCode, std::nullopt));
}

void OpenVPNAdapter::endSession(int exitCode)
{
    m_drainTimer.stop();
    qCInfo(lcOpenVPN) << "openvpn ended with status" << exitCode;
    answerHook(QStringLiteral("openvpn ended"));
    cleanUpSession();
    if (!m_stopping && !m_fatalReported) {
        QString reason;
        for (auto it = m_recentOutput.crbegin(); it != m_recentOutput.crend(); ++it) {
            if (it->contains(QLatin1String("error"), Qt::CaseInsensitive)) {
                reason = *it;
                break;
            }
        }
        const bool crashed = m_process && m_process->exitStatus() == QProcess::CrashExit;
        reportError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("openvpn ended unexpectedly (%1)%2")
                        .arg(crashed ? QStringLiteral("killed by a signal") : QStringLiteral("status %1").arg(exitCode))
                        .arg(reason.isEmpty() ? QString() : QStringLiteral(": ") + reason),
                true);
    }
    m_stopping = false;
    m_connected = false;
    if (m_process) {
        m_process->deleteLater();
        m_process = nullptr;
    }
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

#include "openvpn_adapter/OpenVPNAdapter.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <memory>
#include <optional>

#include "openvpn_adapter/OpenVPNAdapterFiles.h"
#include "openvpn_adapter/OpenVPNAdapterLog.h"

namespace ravix {

namespace {

using adapter_files::kHookSocket;
using adapter_files::kManagementSocket;

const QString kPushLogText = QStringLiteral("PUSH: Received control message: ");
constexpr int kRecentOutputLines = 20;

bool hasBlank(const QString& text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('\\'))
            return true;
    }
    return false;
}

// What openvpn said when it refused to start with the profile, before any connection attempt: its
// "Options error: …" (an option it does not take, a data-ciphers list with a cipher this machine's
// OpenSSL lacks), or the line before "Exiting due to fatal error" (a provider it cannot load). Nothing
// where it said neither, or where the management interface failed, which is the adapter's own.
std::optional<QString> startRefusal(const QStringList& output)
{
    // "2026-12-16 21:19:49 failed to load provider 'legacy'": the time stamp goes
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
    QStringList lines;
    for (const QString& line : output)
        lines.append(QString(line).remove(stamp).trimmed());
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("Options error: ")))
            return line.mid(15);
    }
    const auto fatal = lines.indexOf(QStringLiteral("Exiting due to fatal error"));
    if (fatal <= 0 || lines.at(fatal - 1).startsWith(QLatin1String("MANAGEMENT:")))
        return std::nullopt;
    return lines.at(fatal - 1);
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
    EngineProcess::prepare(); // made with the adapter, not on the way to the first engine
    QObject::connect(&m_engine, &EngineProcess::outputLine, this, &OpenVPNAdapter::onProcessOutput);
    QObject::connect(&m_engine, &EngineProcess::finished, this, &OpenVPNAdapter::onProcessFinished);
    QObject::connect(&m_engine, &EngineProcess::retiredEnded, this, &OpenVPNAdapter::launchIfPending);
    QObject::connect(&m_engine, &EngineProcess::waitingEnded, this, [this] {
        // The connect starts another, with sockets of its own.
        qCInfo(lcOpenVPN) << "the openvpn started ahead of its profile ended";
        m_hook.close();
        m_management.close();
    });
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
    QObject::connect(&m_serverCheck, &ServerAddressCheck::resolved, this, &OpenVPNAdapter::onServersResolved);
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

bool OpenVPNAdapter::isRunning() const
{
    return m_engine.isRunning();
}

qint64 OpenVPNAdapter::enginePid() const
{
    return m_engine.pid();
}

void OpenVPNAdapter::prestartEngine()
{
    if (m_engine.isRunning() || m_engine.isRetiring() || m_launchPending || m_resolving != Resolving::None)
        return;
    const QString hook = upHookProgram();
    if (hasBlank(hook) || !QFileInfo(hook).isExecutable())
        return; // the connect says why
    platform::StepTimes steps;
    try {
        ensurePrivateDirectory();
        startServers();
    } catch (const OpenVPNAdapterError& error) {
        qCInfo(lcOpenVPN).noquote() << "openvpn starts with the connect:" << error.message();
        cleanUpSession();
        return;
    }
    steps.mark("engine ahead: sockets listen");
    if (const auto problem = m_engine.start(m_options.openvpnProgram, engineArguments())) {
        qCInfo(lcOpenVPN).noquote() << "openvpn starts with the connect:" << *problem;
        cleanUpSession();
        return;
    }
    steps.mark("engine ahead: forked");
}

void OpenVPNAdapter::connect(OpenVPNPacketFlow* packetFlow)
{
    Q_UNUSED(packetFlow) // openvpn owns the tunnel device and moves the packets itself
    ++m_session;         // late signals of the old engine are ignored
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_killCall.cancel();
    // An engine that waits for its options is this connect's, with its sockets.
    const bool waiting = m_engine.waitsForOptions();
    if (!waiting)
        m_engine.retire();
    cleanUpSession(waiting);
    m_paused = false;
    m_stopping = false;
    m_holdReleaseSent = false;
    m_connected = false;
    m_fatalReported = false;
    m_pushReply = {};
    m_temporaryRefusal.reset();
    m_busyRefusals = 0;
    m_engineGreeted = false;
    m_pacing = {};
    m_resolving = Resolving::None;
    m_relaunch = false;
    m_running.clear();
    m_recentOutput.clear();
    m_steps.restart();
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
    if (!std::exchange(m_relaunch, false)) {
        m_serverCheck.start(*m_profile);
        if (m_configuration.connectionTimeout > 0) {
            const QPointer self(this);
            const quint64 session = m_session;
            m_connectionTimeout.start(std::chrono::seconds(m_configuration.connectionTimeout),
                    [self, session] {
                        if (!self || session != self->m_session || self->m_connected)
                            return;
                        self->reportError(OpenVPNAdapterError::Code::ConnectionTimeout,
                                QStringLiteral("CONNECTION_TIMEOUT"), true);
                    });
        }
        if (ServerAddressCheck::looksUpServers(*m_profile)) {
            m_resolving = Resolving::Start; // the engine starts once the servers are looked up
            m_serverCheck.resolveServers();
            return;
        }
    }
    startEngine();
}

void OpenVPNAdapter::startEngine()
{
    m_steps.mark("engine: servers checked");
    if (!m_engine.waitsForOptions()) {
        try {
            startServers();
        } catch (const OpenVPNAdapterError& error) {
            reportError(error.code(), error.message(), true);
            return;
        }
        m_steps.mark("engine: sockets listen");
        if (const auto problem = m_engine.start(m_options.openvpnProgram, engineArguments())) {
            reportError(OpenVPNAdapterError::Code::EngineFailure, *problem, true);
            return;
        }
        m_steps.mark("engine: forked");
    }
    if (!m_engine.sendOptions(engineOptionText()))
        reportError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("openvpn's options could not be written"), true);
    m_steps.mark("engine: options written");
}

void OpenVPNAdapter::onServersResolved(const ServerAddresses& addresses)
{
    const Resolving why = std::exchange(m_resolving, Resolving::None);
    if (why == Resolving::None || !m_profile)
        return;
    if (why == Resolving::Restart && (m_paused || m_stopping))
        return; // paused or stopping meanwhile: the hold stays
    const auto profile = resolvedProfile(*m_profile, addresses);
    if (!profile) {
        reportError(OpenVPNAdapterError::Code::ProfileRefused,
                QStringLiteral("no server of the profile has an address of its protocol's family"), true);
        return;
    }
    if (why == Resolving::Restart && addresses == m_running) {
        send(QStringLiteral("hold release"));
        return;
    }
    m_profileText = profile->text();
    m_running = addresses;
    if (why == Resolving::Start) {
        startEngine();
        return;
    }
    // openvpn reads its servers once: a new address needs a new engine, which takes the old one's place.
    qCInfo(lcOpenVPN) << "the servers' addresses changed: openvpn starts again with them";
    m_engine.retire();
    cleanUpSession();
    m_holdReleaseSent = false;
    m_engineGreeted = false;
    m_relaunch = true;
    m_launchPending = m_engine.isRetiring();
    if (!m_launchPending)
        launch();
}

void OpenVPNAdapter::releaseHold()
{
    if (!m_profile || !ServerAddressCheck::looksUpServers(*m_profile)) {
        send(QStringLiteral("hold release"));
        return;
    }
    // Looked up and checked again before each try: the release follows (or a new engine).
    m_resolving = Resolving::Restart;
    m_serverCheck.resolveServers();
}

void OpenVPNAdapter::startServers()
{
    if (!m_management.listen(m_privateDirectory + QLatin1Char('/') + kManagementSocket)
            || !m_hook.listen(m_privateDirectory + QLatin1Char('/') + kHookSocket)) {
        throw OpenVPNAdapterError(OpenVPNAdapterError::Code::EngineFailure,
                QStringLiteral("cannot listen in %1").arg(m_privateDirectory), true);
    }
}

void OpenVPNAdapter::dropWaitingEngine()
{
    if (!m_engine.waitsForOptions())
        return;
    m_engine.retire(); // killed: it never got its options
    m_hook.close();
    m_management.close();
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
    m_resolving = Resolving::None;
    m_engine.stopNow();
    cleanUpSession();
}

void OpenVPNAdapter::cleanUpSession(bool keepSockets)
{
    m_settingsTimeout.cancel();
    m_holdRelease.cancel();
    m_endingExitCode.reset();
    m_serverCheck.abandonLookUps();
    if (keepSockets)
        return;
    m_hook.close();
    m_management.close();
}

void OpenVPNAdapter::disconnect()
{
    dropWaitingEngine();
    m_connectionTimeout.cancel();
    m_reconnectCall.cancel();
    m_holdRelease.cancel();
    if (std::exchange(m_launchPending, false)
            || std::exchange(m_resolving, Resolving::None) == Resolving::Start) {
        // The engine never started: it has ended as far as the delegate can tell.
        m_serverCheck.abandonLookUps();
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
    m_steps.mark("engine: connected, settings pushed");
    const QPointer self(this);
    const quint64 session = m_session;
    auto answered = std::make_shared<bool>(false);
    auto finish = [self, session, answered](std::optional<QString> error) {
        if (*answered || !self || session != self->m_session)
            return;
        *answered = true;
        self->m_steps.mark("engine: settings applied");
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
    const bool crashed = m_engine.crashed();
    if (!m_stopping && !m_fatalReported && !m_engineGreeted && !crashed && exitCode != 0) {
        if (const auto refusal = startRefusal(m_recentOutput))
            reportError(OpenVPNAdapterError::Code::ProfileRefused,
                    QStringLiteral("openvpn refuses the profile: ") + *refusal, true);
    }
    if (!m_stopping && !m_fatalReported) {
        QString reason;
        for (auto it = m_recentOutput.crbegin(); it != m_recentOutput.crend(); ++it) {
            if (it->contains(QLatin1String("error"), Qt::CaseInsensitive)) {
                reason = *it;
                break;
            }
        }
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

#include "openvpn_adapter/OpenVPNAdapter.h"

#include <QPointer>

#include <algorithm>
#include <chrono>
#include <utility>

#include "openvpn_adapter/OpenVPNAdapterLog.h"

// OpenVPNAdapter: the conversation with openvpn over its management socket (what it reports, what it
// asks, and the commands that restart, hold and release it).

namespace ravix {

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
    releaseHold();
    reportEvent(OpenVPNAdapterEvent::Resume, {});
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
        if (const auto refusal = management::parseTemporaryRefusal(log->text)) {
            m_temporaryRefusal = refusal;
            m_pacing.noteServerPause(std::chrono::seconds(refusal->backoffSeconds));
        }
        m_pacing.noteLog(log->text);
        reportLog(log->text);
    } else if (const auto* hold = std::get_if<management::Hold>(&message)) {
        handleHold(*hold);
    } else if (const auto* fatal = std::get_if<management::Fatal>(&message)) {
        reportError(OpenVPNAdapterError::Code::EngineFailure, fatal->text, true);
    } else if (const auto* notification = std::get_if<management::Notification>(&message)) {
        if (notification->source == QLatin1String("INFO")
                && notification->text.startsWith(QLatin1String("OpenVPN"))) {
            m_engineGreeted = true;
            m_steps.mark("engine: management greeted");
            send(QStringLiteral("state on"));
            send(QStringLiteral("log on"));
            // openvpn holds right after this greeting: the release waiting in the socket spares a round
            // trip. The commands run in order, so nothing happens before state and log are on.
            if (!m_paused) {
                send(QStringLiteral("hold release"));
                m_holdReleaseSent = true;
            }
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
    m_holdReleaseSent = false; // past the first hold: a later one waits for its own release
    const OpenVPNAdapterEvent event = eventForEngineState(state.name);
    switch (event) {
    case OpenVPNAdapterEvent::Connected:
        m_connected = true;
        m_busyRefusals = 0;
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
        releaseHold();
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
            self->releaseHold();
    });
}

void OpenVPNAdapter::handlePassword(const management::Password& password)
{
    using Kind = management::Password::Kind;
    if (password.kind == Kind::VerificationFailed) {
        // openvpn reports a refusal for now as a failed verification too, after the server's words.
        auto refusal = std::exchange(m_temporaryRefusal, std::nullopt);
        if (!refusal && password.text.contains(QLatin1String("['TEMP")))
            refusal = management::TemporaryRefusal{};
        if (refusal) {
            onServerBusy(*refusal);
            return;
        }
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

void OpenVPNAdapter::onServerBusy(const management::TemporaryRefusal& refusal)
{
    // openvpn restarts and holds; the hold's release waits for the server's pause (EngineRestartPacing).
    const QString said = refusal.message.isEmpty() ? QString() : QStringLiteral(": ") + refusal.message;
    if (++m_busyRefusals >= kBusyRefusals) {
        reportError(OpenVPNAdapterError::Code::ServerBusy,
                QStringLiteral("the server is busy (%1 refusals for now in a row)%2")
                        .arg(m_busyRefusals)
                        .arg(said),
                true);
        return;
    }
    reportError(OpenVPNAdapterError::Code::ServerBusy,
            QStringLiteral("the server is busy for now and is asked again after %1 s%2")
                    .arg(std::max(refusal.backoffSeconds, 0))
                    .arg(said),
            false);
}

} // namespace ravix

#include "openvpn_adapter/EngineRestartPacing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QString>
#include <QStringList>

namespace ravix {

namespace {

using namespace std::chrono_literals;

// openvpn's restart reasons (the third field of a RECONNECTING state).
const QString kRequested = QStringLiteral("SIGUSR1");
const QString kTlsError = QStringLiteral("tls-error");
const QString kPushFailed = QStringLiteral("process-push-msg-failed");

bool isUnreachable(const QString& reason)
{
    static const QStringList kReasons{QStringLiteral("connection-failed"), QStringLiteral("connection-reset"),
            QStringLiteral("ping-restart"), QStringLiteral("server_poll"),
            QStringLiteral("server-poll-timeout"), QStringLiteral("init_instance"),
            QStringLiteral("server-pushed-connection-reset")};
    return kReasons.contains(reason);
}

// "VERIFY ERROR: depth=0, error=certificate has expired: CN=server", "VERIFY X509NAME ERROR: ...",
// "OpenSSL: error:0A000086:SSL routines::certificate verify failed:". A handshake that only timed out
// ("TLS key negotiation failed to occur within 60 seconds") logs neither: the server did not answer.
// An end of the stream is a connection that went, not a handshake that failed.
bool isTlsProblem(const QString& text)
{
    if (text.startsWith(QLatin1String("VERIFY ")) && text.contains(QLatin1String("ERROR")))
        return true;
    return text.startsWith(QLatin1String("OpenSSL: error:"))
            && !text.contains(QLatin1String("unexpected eof"), Qt::CaseInsensitive);
}

// "OPTIONS ERROR: server pushed compression settings that are not allowed ...", then "ERROR: Failed to
// apply push options". A tun device that cannot be opened ends the same way, without these lines.
bool isPushProblem(const QString& text)
{
    return text.startsWith(QLatin1String("OPTIONS ERROR:"))
            || text.startsWith(QLatin1String("ERROR: Failed to apply push options"));
}

std::chrono::milliseconds backoff(int streak)
{
    if (streak < 2)
        return 0ms;
    const int doublings = std::min(streak - 2, 16);
    const std::chrono::milliseconds doubled =
            EngineRestartPacing::kFirstBackoff * (std::int64_t{1} << doublings);
    return std::min(doubled, EngineRestartPacing::kMaxBackoff);
}

} // namespace

EngineFailureKind EngineRestartPacing::classify(const QString& reason, const QString& tlsProblem,
        const QString& pushProblem)
{
    if (reason == kRequested)
        return EngineFailureKind::None;
    if (reason == kPushFailed)
        return pushProblem.isEmpty() ? EngineFailureKind::Other : EngineFailureKind::PushRefused;
    if (reason == kTlsError)
        return tlsProblem.isEmpty() ? EngineFailureKind::Unreachable : EngineFailureKind::TlsFailed;
    if (isUnreachable(reason))
        return EngineFailureKind::Unreachable;
    if (reason.startsWith(QLatin1String("auth-")))
        return EngineFailureKind::AuthFailed;
    return EngineFailureKind::Other;
}

void EngineRestartPacing::noteLog(const QString& text)
{
    if (m_tlsProblem.isEmpty() && isTlsProblem(text))
        m_tlsProblem = text;
    if (m_pushProblem.isEmpty() && isPushProblem(text))
        m_pushProblem = text;
}

void EngineRestartPacing::noteRestart(const QString& reason)
{
    const EngineFailureKind kind = classify(reason, m_tlsProblem, m_pushProblem);
    m_streak = kind == EngineFailureKind::None ? 0 : (kind == m_kind ? m_streak + 1 : 1);
    m_kind = kind;
    if (kind == EngineFailureKind::TlsFailed)
        m_finalWords = m_tlsProblem;
    else if (kind == EngineFailureKind::PushRefused)
        m_finalWords = m_pushProblem;
    m_tlsProblem.clear();
    m_pushProblem.clear();
    m_restarted = true;
}

void EngineRestartPacing::noteConnected()
{
    m_spread = {};
    m_kind = EngineFailureKind::None;
    m_streak = 0;
    m_tlsProblem.clear();
    m_pushProblem.clear();
}

void EngineRestartPacing::forgetRestart()
{
    m_restarted = false;
}

void EngineRestartPacing::noteServerPause(std::chrono::seconds pause)
{
    m_serverPause = std::clamp(pause, std::chrono::seconds::zero(), kMaxServerPause);
}

EngineRestartPacing::Verdict EngineRestartPacing::onHold(int engineSeconds, double jitter)
{
    if (!std::exchange(m_restarted, false))
        return {};
    const bool final = m_kind == EngineFailureKind::PushRefused || m_kind == EngineFailureKind::TlsFailed;
    if (final && m_streak >= kFinalTries) {
        const QString what = m_kind == EngineFailureKind::PushRefused
                ? QStringLiteral("the options the server pushed were refused")
                : QStringLiteral("the TLS handshake with the server failed");
        return {0ms, QStringLiteral("%1 %2 times in a row: %3").arg(what).arg(m_streak).arg(m_finalWords)};
    }
    const std::chrono::milliseconds engine = std::chrono::seconds(std::max(engineSeconds, 0));
    const std::chrono::milliseconds server = std::exchange(m_serverPause, std::chrono::seconds::zero());
    // openvpn's own pause grows while a server stays away: ours would only come on top of it.
    const auto own = m_kind == EngineFailureKind::Unreachable ? 0ms : backoff(m_streak);
    const auto base = std::max({engine, server, own});
    // The random share shifts each try from openvpn's own schedule by a new amount; the one before is
    // taken back, so that the shifts never add up beyond kMaxJitter behind a plain client.
    const auto spread = std::min(std::chrono::milliseconds(static_cast<qint64>(
                                         std::ceil(base.count() * kJitter * std::clamp(jitter, 0.0, 1.0)))),
            kMaxJitter);
    const auto delay = std::max(base + spread - std::exchange(m_spread, spread), 0ms);
    return {delay, std::nullopt};
}

} // namespace ravix

#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace ravix {

// Why the engine restarted, as far as its restart reason and the log lines of the try tell.
enum class EngineFailureKind {
    None,        // no failure: a restart we asked for (SIGUSR1), or nothing yet
    Unreachable, // refused, reset or silent server, keepalive time-out, name not found
    PushRefused, // the server pushed an option the client refuses
    TlsFailed,   // the TLS handshake failed: certificate check, protocol or cipher
    AuthFailed,  // a temporary refusal of the credentials or of the session token
    Other,
};

// Paces the engine's restarts. openvpn under a management hold leaves its restart pause to the management
// client (">HOLD:Waiting for hold release:N"): every next try waits at least those N seconds, as a plain
// openvpn client would, and at least the pause a server that refused for now asked for (bounded). A
// server that could not be reached is tried again after openvpn's own pause, which grows by itself while
// the server stays away, plus a random share of up to a quarter of it and at most kMaxJitter: the clients
// of a server that went down do not all come back at the same instant. Each try's share replaces the one
// before instead of adding to it, so no try lies more than kMaxJitter behind a plain client's. Another
// failure of the same kind as the one before waits longer, doubling up to a bound. A kind that no retry
// mends (a refused push, a failed TLS handshake) ends the connection after kFinalTries tries in a row,
// with the engine's own words for it.
// Pure: the adapter feeds it what the engine says and asks it at every hold.
class EngineRestartPacing
{
public:
    static constexpr int kFinalTries = 3;
    static constexpr std::chrono::milliseconds kFirstBackoff{1000}; // the second failure in a row
    static constexpr std::chrono::milliseconds kMaxBackoff{60000};
    static constexpr double kJitter = 0.25; // the most a wait grows at random, as a share of it
    static constexpr std::chrono::milliseconds kMaxJitter{1000}; // ... and at most this
    static constexpr std::chrono::seconds kMaxServerPause{300};  // the most a server's pause is kept

    struct Verdict
    {
        std::chrono::milliseconds delay{0}; // before "hold release"
        std::optional<QString> giveUp;      // end the connection with this reason instead
    };

    void noteLog(const QString& text);                // a log line of the current try
    void noteRestart(const QString& reason);          // ">STATE:...,RECONNECTING,<reason>"
    void noteConnected();                             // the tunnel came up: no streak any more
    void forgetRestart();                             // the restart was ours (a pause): it counts for nothing
    void noteServerPause(std::chrono::seconds pause); // the server asks to come back no sooner

    // The engine holds before its next try and would wait `engineSeconds` (negative: read as 0);
    // `jitter` in [0, 1) chooses the random share. A hold without a restart since the last one (the
    // first, or one after a pause) is released at once.
    Verdict onHold(int engineSeconds, double jitter);

    EngineFailureKind lastKind() const { return m_kind; }
    int streak() const { return m_streak; }

    // The kind of a restart with this reason after a try whose first TLS or certificate error line was
    // `tlsProblem` and whose first refused-push line was `pushProblem` ("" where there was none).
    static EngineFailureKind classify(const QString& reason, const QString& tlsProblem,
            const QString& pushProblem);

private:
    bool m_restarted = false; // a restart came since the last hold
    EngineFailureKind m_kind = EngineFailureKind::None;
    int m_streak = 0;
    QString m_tlsProblem;                  // the first TLS or certificate error line of the current try
    QString m_pushProblem;                 // the first refused-push line of the current try
    QString m_finalWords;                  // what the last final failure said
    std::chrono::seconds m_serverPause{0}; // for the next hold
    std::chrono::milliseconds m_spread{0}; // the random share of the last wait, behind openvpn's schedule
};

} // namespace ravix

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

#include "openvpn_adapter/EngineProcess.h"
#include "openvpn_adapter/EngineRestartPacing.h"
#include "openvpn_adapter/ManagementChannel.h"
#include "openvpn_adapter/ManagementProtocol.h"
#include "openvpn_adapter/OpenVPNAdapterDelegate.h"
#include "openvpn_adapter/OpenVPNConfiguration.h"
#include "openvpn_adapter/ProfileSanitizer.h"
#include "openvpn_adapter/ServerAddressCheck.h"
#include "openvpn_adapter/UpHookServer.h"
#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"
#include "platform/log/StepTimes.h"

namespace ravix {

struct OpenVPNAdapterOptions
{
    QString openvpnProgram = QStringLiteral("/usr/sbin/openvpn");
    QString upHookProgram;    // "" = ravix-openvpn-up beside the running program
    QString runtimeDirectory; // parent of the private directory; "" = /run/ravix as root, else the temp dir
    QString tunnelDevice = QStringLiteral("ravix0");
    std::chrono::milliseconds settingsTimeout = std::chrono::seconds(30);
    std::chrono::milliseconds stopGracePeriod = std::chrono::seconds(5);
    HostLookup lookUpHost; // how servers' and proxies' names are looked up; empty: the system's resolver
    std::function<double()> jitter; // in [0, 1), the random share of a restart pause; empty: random
};

// Drives one openvpn 2.6 process per connect through its management interface: the engine behind the
// provider. The profile is checked by ProfileSanitizer, written anew from its parsed form and handed to
// openvpn on its standard input, never through a file; the management and settings sockets live in a
// private 0700 directory; credentials go only over the management socket. openvpn can be started ahead
// of its profile (prestartEngine()): it waits for its options, which the connect hands it. openvpn leaves the
// tunnel device unconfigured and runs ravix-openvpn-up, which hands the pushed settings to this object; the
// delegate applies them, and openvpn goes on only when they are in place. Where the profile names a server
// (or the proxy it reaches its servers through) by a host name, ServerAddressCheck looks it up and checks its
// addresses before openvpn starts and before each of its restarts, and openvpn is handed the addresses (a new
// engine where they changed). The child never outlives this object or its process. The process
// (EngineProcess), the management socket (ManagementChannel) and the up program's socket (UpHookServer) are
// parts of their own; this object holds the connection's life cycle and settings (OpenVPNAdapter.cpp), the
// profile and command line it starts openvpn with (OpenVPNAdapterProfile.cpp) and the management conversation
// (OpenVPNAdapterManagement.cpp). openvpn restarts by itself after a failed try and holds before the next
// one: the adapter releases it when EngineRestartPacing says, on the clock, and ends the connection with a
// fatal error (PushRefused, TlsFailed) where the same failure that no retry mends came a few times in a row.
// A server that refuses for now (AUTH_FAILED,TEMP) is asked again after the pause it names, and reported busy
// (ServerBusy, fatal after a few refusals in a row), never as a wrong password. Used on the event-loop thread
// only.
class OpenVPNAdapter : public QObject
{
    Q_OBJECT

public:
    // A server that is still busy after this many refusals for now in a row ends the connection.
    static constexpr int kBusyRefusals = 5;

    explicit OpenVPNAdapter(OpenVPNAdapterOptions options = {},
            platform::Clock& clock = platform::Clock::system(), QObject* parent = nullptr);
    ~OpenVPNAdapter() override;

    void setDelegate(OpenVPNAdapterDelegate* delegate); // not owned
    OpenVPNAdapterDelegate* delegate() const { return m_delegate; }

    // Checks the profile and keeps it for the next connect. Throws OpenVPNAdapterError: ProfileRefused
    // naming the refused directive (an engine started ahead of it is killed), ConfigurationFailure when
    // the private directory cannot be made.
    OpenVPNConfigurationEvaluation applyConfiguration(const OpenVPNConfiguration& configuration);
    // Keeps the credentials for the engine's question. Throws OpenVPNAdapterError (CredentialsFailure)
    // for a value the management protocol cannot carry (line break, NUL).
    void provideCredentials(const OpenVPNCredentials& credentials);
    // Starts openvpn ahead of the connect, while its profile is not known yet: the private directory
    // and the management and up sockets are made, and the engine waits for its options, which the next
    // connect() hands it. Nothing is reported; where anything fails, the connect starts the engine
    // itself. Does nothing while an engine runs, waits or ends. disconnect() kills a waiting engine.
    void prestartEngine();
    // Starts openvpn (or hands the waiting one its options) and returns at once; progress, settings and
    // errors come through the delegate. A running engine is stopped first, without events; the new one
    // starts once the old has ended.
    void connect(OpenVPNPacketFlow* packetFlow);
    // Reconnects after `seconds` (a soft restart of the engine); a newer call replaces a pending one.
    void reconnect(double seconds);
    // Parks the engine between connections until resume().
    void pause(const QString& reason);
    void resume();
    // Stops the engine: SIGTERM through the management interface, a kill after the grace period. The
    // Disconnected event follows once the process has ended. Does nothing when nothing runs.
    void disconnect();

    bool isRunning() const;
    qint64 enginePid() const; // 0 when no engine runs
    QString tunnelDevice() const { return m_options.tunnelDevice; }
    QString privateDirectory() const { return m_privateDirectory; }
    QStringList engineArguments() const; // of the next or current launch
    // What the engine reads on its standard input: the checked profile (as the servers' look-up left it)
    // and the options after it that override it.
    QByteArray engineOptionText() const { return engineOptionText(m_profileText); }
    QByteArray engineOptionText(const QByteArray& profileText) const;

private:
    void ensurePrivateDirectory();
    QString upHookProgram() const;
    void launch();
    void startEngine();
    void onServersResolved(const ServerAddresses& addresses);
    void releaseHold(); // the engine's next try, once its servers are checked again
    void startServers();
    void launchIfPending();
    void dropWaitingEngine(); // kills an engine that waits for its options, and closes its sockets
    void stopEnginesNow();    // the destructor's: waits for the engines' end
    void cleanUpSession(bool keepSockets = false); // keeps them for an engine that waits for its options

    void handleLine(const QString& line);
    void handleState(const management::State& state);
    void handlePassword(const management::Password& password);
    void handleHold(const management::Hold& hold);
    void onServerBusy(const management::TemporaryRefusal& refusal);
    void send(const QString& command, const QString& logForm = {});

    void onHookMessage(UpHookMessage message);

    void onProcessOutput(const QString& line);
    void onProcessFinished(int exitCode);
    void onManagementEnded(); // closed or quiet after the engine ended
    void endSession(int exitCode);

    void reportEvent(OpenVPNAdapterEvent event, const QString& message);
    void reportError(OpenVPNAdapterError::Code code, const QString& message, bool fatal);
    void reportLog(const QString& line);

    OpenVPNAdapterOptions m_options;
    platform::Clock& m_clock;
    OpenVPNAdapterDelegate* m_delegate = nullptr;

    QString m_privateDirectory;
    std::optional<SanitizedProfile> m_profile;
    QByteArray m_profileText; // the engine's: m_profile's text, or its form with the looked-up addresses
    OpenVPNConfiguration m_configuration;
    std::optional<OpenVPNCredentials> m_credentials;

    EngineProcess m_engine;
    ManagementChannel m_management;
    UpHookServer m_hook;
    ServerAddressCheck m_serverCheck;
    bool m_launchPending = false; // a connect waits for the retired engine
    enum class Resolving { None, Start, Restart };
    Resolving m_resolving = Resolving::None; // the servers are being looked up before the engine's try
    ServerAddresses m_running;               // the servers' addresses the engine runs with
    bool m_relaunch = false;                 // the next launch replaces an engine with new addresses
    std::optional<int> m_endingExitCode;     // openvpn ended; its last management lines are being read
    QStringList m_recentOutput; // openvpn's last stdout lines, for errors before management connects
    management::PushReply m_pushReply;
    std::optional<management::TemporaryRefusal> m_temporaryRefusal; // of the current try, as logged
    int m_busyRefusals = 0;                                         // refusals for now in a row
    EngineRestartPacing m_pacing;

    quint64 m_session = 0;
    bool m_paused = false;
    bool m_holdReleaseSent = false; // with the greeting, before openvpn's first hold asked for it
    bool m_stopping = false;
    bool m_connected = false;
    bool m_fatalReported = false;
    bool m_engineGreeted = false; // openvpn started its run: its management interface said hello
    platform::StepTimes m_steps;  // the launch's steps, for the benchmarks

    platform::DelayedCall m_connectionTimeout;
    platform::DelayedCall m_reconnectCall;
    platform::DelayedCall m_killCall;
    platform::DelayedCall m_settingsTimeout;
    platform::DelayedCall m_holdRelease; // the engine's next try, once its restart pause is over
};

} // namespace ravix

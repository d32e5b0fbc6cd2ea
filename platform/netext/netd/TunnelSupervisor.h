#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"
#include "platform/files/UniqueFd.h"
#include "platform/log/StepTimes.h"
#include "platform/netext/wire/FramedSocket.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/netd/dns/DnsBackend.h"
#include "platform/netext/netd/KillSwitch.h"
#include "platform/netext/netd/NetworkConfigurator.h"
#include "platform/netext/netd/ProviderSandbox.h"
#include "platform/sandbox/SystemCallFilter.h"

namespace ravix::platform {

struct TunnelAnswer;

// Why a provider is told to stop; the numbers are the provider API's stop reasons.
enum class StopReason : int {
    UserInitiated = 1,
    ProviderFailed = 2,
    ConfigurationDisabled = 9,
    ConfigurationRemoved = 10,
    Superseded = 11,
};

// What every tunnel shares: the provider executable and the factories of the network layers.
struct SupervisorEnvironment
{
    QString providerPath;
    // The base folder of the members' token and status folders (<base>/<uid>); a provider without
    // privileges gets its member's folder open, one that runs as root the path (--store-base).
    QString storeBaseFolder;
    // Whom providers run as, an identity of their own each; null: root (tests with a stand-in provider only).
    std::shared_ptr<sandbox::TunnelIdentities> identities;
    // The system calls providers and their engines may make; null: any (tests with a stand-in provider).
    std::shared_ptr<const sandbox::SystemCallFilter> providerFilter;
    // Where each provider without privileges gets a runtime folder of its own (its engine's profile, keys
    // and sockets), removed when it has ended.
    QString runtimeBase;
    QString tunnelDevice = QStringLiteral("ravix0"); // made for such a provider's engine
    QStringList providerArguments;                   // added to every provider's own
    QString journalDirectory; // where applied network settings are journalled; empty: nowhere
    std::function<std::unique_ptr<NetworkConfigurator>()> makeConfigurator;
    std::function<std::unique_ptr<DnsBackend>()> makeDns;
    // Holds on the machine's block for profiles that include all networks; empty: no block (tests only).
    std::function<std::unique_ptr<KillSwitch>()> makeKillSwitch;
    // The group the provider runs in (its engine inherits it): the block lets this group's traffic out.
    std::optional<gid_t> providerGroup;
    std::chrono::milliseconds stopGrace{5000}; // stop frame sent → SIGKILL
    // An unanswered provider message gets "no answer" before the app client's own 10 s time-out.
    std::chrono::milliseconds messageTimeout{8000};
    std::chrono::milliseconds firstRestartDelay{1000};
    std::chrono::milliseconds maxRestartDelay{60000};
    std::chrono::milliseconds stableConnection{30000}; // connected this long → backoff starts over
    // Whether a network the profile's on-demand rules match is up; empty: always. A restart that finds
    // none waits for the network to appear (startOnDemand()) instead of spinning.
    std::function<bool(const TunnelProfile&)> hasOnDemandNetwork;
    // Whether another member's tunnel, of either kind, runs; empty: never. One tunnel at a time: a restart
    // that finds one waits for its next turn, with its back-off.
    std::function<bool(uid_t)> otherMemberTunnelRuns;
    // Time for the restart back-off, the stable connection, message time-outs, the stop grace and netd's
    // sleep bound.
    Clock* clock = &Clock::system();
};

// One member's tunnel profile while its provider runs or may run: spawns the provider (only the
// executable of the environment, with arguments made here, the profile sent over an inherited
// socketpair), tracks its status and connected date, relays app messages with exactly one answer
// each, applies the network settings the provider asks for and removes them when it ends, however it
// ends. Restarts an on-demand profile after an exit it did not ask for, with a doubling delay, unless
// the provider ended its tunnel with an error before it was ever up: then the profile starts again only
// with a network that appears later, or with a start.
//
// A profile that includes all networks holds the block (KillSwitch) while its tunnel is wanted: from
// before the provider is spawned until a stop, a removal or disabling of the profile, or an end that no
// on-demand restart will follow. Through the gaps that a restart will close the block stays and the
// status says connecting; it is lifted only after the status says disconnected. A tunnel whose provider
// could not bring it up says disconnected and keeps the block while it is still wanted on demand, until
// a later network starts it again or it is stopped.
class TunnelSupervisor : public QObject
{
    Q_OBJECT

public:
    TunnelSupervisor(uid_t uid, TunnelProfile profile, const SupervisorEnvironment& environment,
            QObject* parent = nullptr);
    ~TunnelSupervisor() override;

    uid_t uid() const { return m_uid; }
    const TunnelProfile& profile() const { return m_profile; }
    VPNStatus status() const { return m_status; }
    std::optional<QDateTime> connectedDate() const { return m_connectedDate; }
    bool isRunning() const { return m_process != nullptr; }
    // A restart is scheduled, or waits for a network (TunnelSupervisor keeps its back-off meanwhile).
    bool hasPendingRestart() const { return m_restartCall.isPending() || m_waitingForNetwork; }
    // The ended provider's engine still holds the tun device; finished() follows its removal.
    bool isRemovingDevice() const { return m_deviceRemoval.isPending(); }

    // A saved change: a profile no longer on demand cancels a pending restart (and lifts the block of the
    // gap it would have closed).
    void updateProfile(TunnelProfile profile);
    bool wantsOnDemand() const;
    bool isBlocking() const { return m_blocking; }
    // The machine's routes changed: the tunnel's own are put back where they went; while one is missing
    // the status says reasserting, not connected.
    void reassertRoutes();

    // No-op while running; throws WireError. A start that fails while on demand wants the tunnel
    // schedules the next restart.
    void start();
    void stop(StopReason reason); // cancels a pending restart and lifts its block
    // Daemon shutdown: SIGKILL and clean up at once. Returns the killed provider, reaped when it is gone
    // (or by the caller), or none.
    QPointer<QProcess> killNow();
    // The machine is about to sleep: tells the provider. True when its answer is awaited; then
    // sleepFinished() comes once, when it answered or ended.
    bool sleep();
    void wake(); // the machine woke up
    // A network the rules match appeared: starts now through the restart path (a failure schedules
    // the next restart with the current back-off). No-op while running or not on demand.
    void startOnDemand();

    using MessageReply = std::function<void(std::optional<QByteArray>)>;
    void sendMessage(const QByteArray& data, MessageReply reply); // reply runs exactly once

signals:
    void statusChanged();
    void finished(); // the provider ended and nothing is pending
    void sleepFinished();

private:
    void setStatus(VPNStatus status);
    // What the provider gets besides its arguments: its end of the link, its member's folder, the
    // backend certificate, its identity and the groups it joins. Closed here once the child has them.
    struct ProviderHandover
    {
        UniqueFd link;
        UniqueFd store;
        UniqueFd backendCa;
        std::optional<ProviderIdentity> identity; // none: a stand-in provider as root
        std::vector<UniqueFd> cgroupJoins;
        UniqueFd writeRules; // where it may write (Landlock); invalid: the file modes alone decide
        UniqueFd ready;      // the identity's gate (TunnelIdentities::readyGate()); invalid: none
    };
    void spawn();                      // throws WireError
    ProviderHandover prepareSandbox(); // claims the identity and makes its folder and device
    QStringList providerArguments(const ProviderHandover& handover) const;
    QProcess* startProvider(ProviderHandover handover); // forked, not yet known to run
    void adoptProvider(QProcess* process, int link);
    void startFailed(); // no provider runs: on demand tries again later, else the tunnel has ended
    void onFrame(const Json& frame);     // handles the frames one at a time, in their order
    void handleFrame(const Json& frame); // what one frame does
    void onStartAnswer(const TunnelAnswer& answer);
    void onNetworkSettings(std::int64_t requestId, const Json& settings);
    void onProcessFinished();
    void beginStop(StopReason reason);
    void revertNetwork();
    bool wantsBlock() const;
    void holdBlock(); // throws NetworkConfigError
    void liftBlock();
    void dropTunnelDevice(); // the device of settings that are gone leaves the block
    void endGap();           // no provider runs and none will: disconnected, then unblocked
    QString journalPath() const;
    void writeJournal();
    void answerAllMessages();
    void scheduleRestart();
    void onRestartDue();
    void restartNow();
    void endSleep();
    // What was made for a provider that has ended: every process of its identity ends, then its runtime
    // folder and its hold on the tun device go, and its identity is free again.
    void releaseSandbox();
    void removeTunDevice(); // now, or again later while the ended provider's engine still holds it

    uid_t m_uid;
    TunnelProfile m_profile;
    const SupervisorEnvironment& m_environment;
    VPNStatus m_status = VPNStatus::Disconnected;
    std::optional<QDateTime> m_connectedDate;
    Clock::TimePoint m_connectedAt;
    QProcess* m_process = nullptr;
    QPointer<FramedSocket> m_link;
    bool m_handlingFrame = false;
    std::deque<Json> m_heldFrames; // came while another frame was handled
    bool m_startCompleted = false;
    bool m_reasserting = false;
    bool m_routesMissing = false;     // a route of the settings in place could not be put back
    bool m_stopRequested = false;     // the exit that follows was asked for: no on-demand restart
    bool m_waitingForNetwork = false; // an on-demand restart found no network
    bool m_failedBeforeUp = false;    // cancelled with an error before the start completed: no restart
    std::int64_t m_nextId = 1;
    std::int64_t m_startRequestId = 0;
    std::chrono::steady_clock::time_point m_startAskedAt; // handed to the provider: its wait counts from it
    std::int64_t m_sleepRequestId = 0;                    // a sleep whose answer is awaited
    struct PendingMessage
    {
        MessageReply reply;
        std::unique_ptr<DelayedCall> timeout;
    };
    std::map<std::int64_t, PendingMessage> m_messages;
    std::unique_ptr<NetworkConfigurator> m_configurator;
    std::unique_ptr<DnsBackend> m_dns;
    std::unique_ptr<KillSwitch> m_killSwitch;
    bool m_blocking = false;
    std::string m_tunnelInterface; // the device of the settings in place
    // The networks of the last settings and the server: kept through a gap, where they are still the
    // tunnel's, until the block is lifted.
    std::vector<std::string> m_tunnelNetworks;
    // The address of the server the engine connected to, from its settings.
    std::string m_tunnelServer;
    DelayedCall m_killCall; // stop frame sent → SIGKILL after stopGrace
    QTimer m_startTimer;    // the forked provider's program must run within its bound
    StepTimes m_startSteps; // the start's steps, for the benchmarks
    DelayedCall m_restartCall;
    QString m_runtimeFolder;
    std::optional<ProviderIdentity> m_identity; // of the provider that runs or ran last, until released
    bool m_holdsTunDevice = false;
    DelayedCall m_deviceRemoval;
    std::chrono::milliseconds m_deviceRetryDelay{0};
    std::chrono::milliseconds m_restartDelay;
};

} // namespace ravix::platform

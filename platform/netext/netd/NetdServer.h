#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/netext/wire/FramedSocket.h"
#include "platform/files/PeerCredentials.h"
#include "platform/files/UniqueFd.h"
#include "platform/async/Clock.h"
#include "platform/async/DelayedCall.h"
#include "platform/netmon/NetworkMonitor.h"
#include "platform/netext/netd/OnDemandTrigger.h"
#include "platform/netext/netd/ProfileStore.h"
#include "platform/netext/netd/SleepMonitor.h"
#include "platform/netext/netd/TunnelSupervisor.h"

namespace ravix::platform {

struct NetdOptions
{
    QString socketPath;
    QString stateDirectory;
    std::optional<gid_t> group;
    SupervisorEnvironment environment;
    QString version;        // what extension activation reports
    QString viciSocketPath; // charon's vici socket for IKEv2; empty: RAVIX_VICI_SOCKET or the system one
    // charon's updown command runs this helper to report DNS servers; empty: received DNS is not applied.
    QString ikev2UpdownHelper;
    // The DNS backend for IKEv2's received servers; empty: environment.makeDns.
    std::function<std::unique_ptr<DnsBackend>()> makeIKEv2Dns;
    // Where IKEv2's DNS backends note the links they changed (revertJournalledDns()); empty: nowhere.
    QString ikev2DnsJournalDirectory;
    // Blocks or lifts IPv6 beside an IPv4-only IKEv2 tunnel, but for the tunnel's own packets to the given
    // IPv6 addresses of its servers (IPv6Block::set()); empty: never (tests).
    std::function<void(bool, const std::vector<std::string>&)> blockIKEv2IPv6;
    // How long the machine's sleep waits for the providers' sleep answers at most.
    std::chrono::milliseconds sleepAnswerBound{3000};
    // How long a client may take to send a frame it has begun.
    std::chrono::milliseconds frameDeadline{10000};
    // What every client's frames not yet taken (parts of frames, mostly) may hold together. A member (any
    // uid but root) holds a quarter of it at most, all members together three quarters, so that root's
    // requests always get through; a client whose read takes its member's share or a bound over is dropped.
    qsizetype heldInputBound = 8 * 1024 * 1024;
    // What every member's connections' peers leave unread of our frames may hold together; a member holds
    // at most an equal part of it among the members that hold anything, and memberOutputBound at most.
    // A member's connections take no further requests while it holds memberOutputPause, and one whose
    // answer takes it over its part ends. Root's connections are bounded one by one (FramedSocket).
    qsizetype heldOutputBound = 32 * 1024 * 1024;
    qsizetype memberOutputBound = 4 * 1024 * 1024;
    qsizetype memberOutputPause = 1024 * 1024;
    // How long after the last client left netd gives the memory it freed back to the system.
    std::chrono::milliseconds trimDelay{2000};
};

// How many connections netd keeps, from its descriptor limit: a member (any uid but root) has a share,
// all members together leave a reserve to root, and a reserve to members who have few open, so that
// members who hold many leave the others theirs; netd keeps descriptors for its own work.
struct ConnectionLimits
{
    std::size_t total = 0;     // at this many, accepting pauses until one ends
    std::size_t members = 0;   // of all uids but root together; a member's connection beyond is closed
    std::size_t newcomers = 0; // beyond `members`: for members with few open
    std::size_t perMember = 0; // of one uid but root

    // `descriptors`: the soft RLIMIT_NOFILE; `openNow`: descriptors netd has open before any client.
    static ConnectionLimits forDescriptors(std::size_t descriptors, std::size_t openNow);
};

class IKEv2CharonService;

// The daemon's socket: checks every caller with SO_PEERCRED before anything else, keeps each
// member's profiles apart, runs the tunnels through TunnelSupervisor and pushes status changes to
// every connection of the tunnel's member.
class NetdServer : public QObject
{
    Q_OBJECT

public:
    explicit NetdServer(NetdOptions options, QObject* parent = nullptr);
    ~NetdServer() override;

    void listen(); // throws WireError(Internal)
    // Providers run under these identities from now on (before any tunnel starts); unset: as root.
    void setTunnelIdentities(std::shared_ptr<sandbox::TunnelIdentities> identities);
    ConnectionLimits connectionLimits() const { return m_limits; }
    void startOnDemand(); // every member's on-demand profiles, at daemon start
    // Ends every connection first and serves only charon's updown reports from then on (so that the
    // members' status leaves "connected" at once and none reads a dying daemon), then kills every
    // provider, ends IKEv2 in charon and removes network settings.
    void shutdown();
    // An on-demand tunnel that includes all networks is wanted: its block should outlive this daemon.
    bool wantsBlockAcrossRestart() const;
    // Removes what a daemon that died left in charon; waits a few seconds at most (daemon start).
    void removeIKEv2Leftovers();

    // Relays the machine's sleep and wake to the running providers; the sleep is held back until every
    // provider answered or NetdOptions::sleepAnswerBound passed. Null: no relay.
    void setSleepMonitor(std::unique_ptr<SleepMonitor> monitor);
    // Starts matching on-demand profiles when a usable network appears (after `debounce` of quiet), and
    // lets on-demand restarts wait while no network matches. Null: neither.
    void setNetworkMonitor(std::unique_ptr<NetworkMonitor> monitor, Clock& clock = Clock::system(),
            std::chrono::milliseconds debounce = OnDemandTrigger::kDefaultDebounce);

private:
    struct Client
    {
        QPointer<FramedSocket> socket;
        PeerCredentials credentials;
    };

    void acceptConnections();
    void admit(UniqueFd fd);
    void pauseAccepting(const char* why);
    void resumeAccepting();
    void onClientGone(quintptr key);
    // A connection of the member who holds the most, for one with few that holds `openOfCaller`: only when
    // that member holds more than the caller would with it.
    void dropOneOfTheLargestHoard(std::size_t openOfCaller);
    // A connection of `uid` that was closed before netd took it from the listen queue.
    void noteClosedBeforeTaken(uid_t uid);
    void applyConnectGates();
    void scheduleTrim();
    void onRequest(const Client& client, const Json& frame);
    // The request table: finds the op's handler and runs it.
    Json handle(const Client& client, const std::string& op, const Json& frame, std::int64_t id);
    // The handlers (NetdServerHandlers.cpp): a result now, or null when the answer comes later.
    Json handleHello(const Client& client, const Json& frame, std::int64_t id);
    Json handleLoadAll(const Client& client, const Json& frame, std::int64_t id);
    Json handleLoad(const Client& client, const Json& frame, std::int64_t id);
    Json handleSave(const Client& client, const Json& frame, std::int64_t id);
    Json handleRemove(const Client& client, const Json& frame, std::int64_t id);
    Json handleStart(const Client& client, const Json& frame, std::int64_t id);
    Json handleStop(const Client& client, const Json& frame, std::int64_t id);
    Json handleMessage(const Client& client, const Json& frame, std::int64_t id);
    Json handleExtension(const Client& client, const Json& frame, bool allowed);
    Json profileWithStatus(uid_t uid, const TunnelProfile& profile) const;
    // Whose profile `profileId` is for the caller's stop and remove: their own, or for root any member's.
    uid_t ownerFor(const Client& client, const std::string& profileId) const;
    TunnelSupervisor* supervisorFor(uid_t uid, const TunnelProfile& profile);
    TunnelSupervisor* findSupervisor(uid_t uid, const std::string& id) const;
    void startTunnel(uid_t uid, const TunnelProfile& profile);
    void pushStatus(const TunnelSupervisor& supervisor);
    void pushToMember(uid_t uid, const Json& event);
    void dropIfIdle(TunnelSupervisor* supervisor);
    void onAboutToSleep();
    void onResumed();
    void onSleepFinished(TunnelSupervisor* supervisor);
    void allowSleep();
    void onNetworkAppeared();
    void ensureMemberFolder(uid_t uid);

    NetdOptions m_options;
    CallerPolicy m_policy;
    std::unique_ptr<ProfileStore> m_store;
    UniqueFd m_listener;
    std::unique_ptr<QSocketNotifier> m_acceptNotifier;
    bool m_listening = false;
    bool m_acceptPaused = false;
    bool m_pauseLogged = false; // one line per pause, however often it is tried again
    DelayedCall m_acceptRetry;  // descriptors freed elsewhere than by a client (a provider that ended)
    ConnectionLimits m_limits;
    std::map<uid_t, std::size_t> m_connectionsOf; // of each uid
    std::size_t m_memberConnections = 0;          // of every uid but root
    std::set<uid_t> m_overShare;                  // uids told of in the log, until they are under again
    int m_backlog = 0;                            // of the listen queue
    // Of each member since the listen queue was last found empty: connections closed before they were
    // taken. A member that fills the queue so is refused at the socket's path for a while (its gate).
    std::map<uid_t, std::size_t> m_closedBeforeTaken;
    std::map<uid_t, Clock::TimePoint> m_connectGates; // until when
    DelayedCall m_gateLift;
    bool m_gateFailureLogged = false;
    // A send can end a connection on the spot (its peer has gone), and the end erases it here: never
    // send while walking this map (pushToMember() walks a copy).
    std::map<quintptr, Client> m_clients;
    quintptr m_nextClient = 1;
    std::shared_ptr<InputBudget> m_inputBudget;        // of every client; root's count here only
    std::shared_ptr<InputBudget> m_membersInputBudget; // of every uid but root, a part of m_inputBudget
    std::map<uid_t, std::shared_ptr<InputBudget>> m_memberInputBudgets;   // each connected member's share
    std::shared_ptr<OutputBudget> m_membersOutputBudget;                  // of every uid but root
    std::map<uid_t, std::shared_ptr<OutputBudget>> m_memberOutputBudgets; // each connected member's share
    DelayedCall m_trimCall;
    std::optional<Clock::TimePoint> m_trimWanted; // since the first client gone that the trim waits for
    std::map<std::pair<uid_t, std::string>, TunnelSupervisor*> m_supervisors;
    std::unique_ptr<IKEv2CharonService> m_ikev2;
    bool m_ikev2ShutDown = false;
    bool m_shuttingDown = false; // members are no longer served
    std::unique_ptr<SleepMonitor> m_sleepMonitor;
    std::set<TunnelSupervisor*> m_sleepWaiting; // providers whose sleep answer holds the sleep back
    DelayedCall m_sleepBound;
    std::unique_ptr<NetworkMonitor> m_networkMonitor;
    std::unique_ptr<OnDemandTrigger> m_onDemandTrigger;
    std::set<uid_t> m_memberFolders; // made or checked in this run
};

} // namespace ravix::platform

#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/netext/wire/FramedSocket.h"
#include "platform/netext/wire/TunnelProfile.h"
#include "platform/netext/wire/TunnelNetworkSettings.h"

namespace ravix::platform {

struct TunnelAnswer;

// An error a provider hands to the platform (start completion, cancelTunnelWithError) or gets back
// from setTunnelNetworkSettings.
struct ProviderError
{
    std::string domain;
    int code = 0;
    std::string message;
};

// Answers one app message. Call it at most once; a completion destroyed without being called (and
// all its copies) answers "no answer", so every message gets exactly one reply.
class AppMessageCompletion
{
public:
    AppMessageCompletion() = default; // a completion that answers nobody
    explicit AppMessageCompletion(std::function<void(std::optional<QByteArray>)> reply);

    void operator()(std::optional<QByteArray> answer) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The provider side of a tunnel: ravix-netd spawns the provider executable and calls these
// operations over the inherited socket, one at a time on the provider's event loop. A subclass
// implements the lifecycle; the protected calls go back to ravix-netd. Run it with ProviderHost.
class PacketTunnelProvider : public QObject
{
    Q_OBJECT

public:
    using StartCompletion = std::function<void(std::optional<ProviderError>)>;
    using StopCompletion = std::function<void()>;
    using SettingsCompletion = std::function<void(std::optional<ProviderError>)>;

    explicit PacketTunnelProvider(QObject* parent = nullptr);
    ~PacketTunnelProvider() override;

    // Called once. The tunnel counts as connected when `completion` gets no error (and reasserting is
    // off); an error makes ravix-netd stop the provider.
    virtual void startTunnel(const Json& options, StartCompletion completion) = 0;
    // The provider may end its process instead of calling `completion`: the exit completes the stop.
    virtual void stopTunnel(int reason, StopCompletion completion) = 0;
    virtual void handleAppMessage(const QByteArray& message, AppMessageCompletion completion);
    virtual void sleep(StopCompletion completion);
    virtual void wake();

    // The saved profile's protocol, as it was when the tunnel started.
    const std::optional<TunnelProviderProtocol>& protocolConfiguration() const { return m_protocol; }
    bool reasserting() const { return m_reasserting; }
    // When ravix-netd began the start, on steady_clock; nothing when it did not say.
    std::optional<std::chrono::steady_clock::time_point> startAskedAt() const { return m_startAskedAt; }

protected:
    // Applies (or, with nullopt, removes) the tunnel's network settings. `completion` runs once, with
    // ravix-netd's error when it refused or failed, or with an error when ravix-netd is gone.
    void setTunnelNetworkSettings(std::optional<TunnelNetworkSettings> settings,
            SettingsCompletion completion = {});
    void cancelTunnelWithError(std::optional<ProviderError> error);
    void setReasserting(bool reasserting);

private:
    friend class ProviderHost;
    void attach(FramedSocket* link);
    void onFrame(const Json& frame);
    void onSettingsAnswer(const TunnelAnswer& answer);

    QPointer<FramedSocket> m_link;
    std::optional<TunnelProviderProtocol> m_protocol;
    std::optional<std::chrono::steady_clock::time_point> m_startAskedAt;
    bool m_reasserting = false;
    bool m_started = false;
    std::int64_t m_nextId = 1;
    std::map<std::int64_t, SettingsCompletion> m_settingsCompletions;
};

// Runs a provider inside the process that ravix-netd spawned: `--host-fd N` names the socket.
class ProviderHost
{
public:
    // Reads `--host-fd N` from the arguments and makes it close at exec; nullopt when it is missing or not
    // a socket.
    static std::optional<int> hostFd(const QStringList& arguments);

    // Connects `provider` to the socket and returns; the caller runs the event loop. The process quits
    // the event loop when ravix-netd closes the socket.
    static void attach(PacketTunnelProvider& provider, int fd);
};

} // namespace ravix::platform

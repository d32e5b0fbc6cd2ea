/*
 * Runs the provider's end of the socket to the tunnel service. ProviderHost finds the inherited
 * descriptor and attaches it; from then on onFrame turns each request into a call on the provider,
 * and the completion handed to that call sends the answer back under the request's id. Requests
 * going the other way, for network settings, wait in m_settingsCompletions until a frame with the
 * same id returns. Losing the link fails the waiting ones and ends the event loop.
 */
#include "platform/netext/PacketTunnelProvider.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/netext/NetextLog.h"

namespace ravix::platform {

// Shared by all copies of one completion, so they count as a single answer. When the last copy
// goes away unanswered, the destructor replies with nullopt and the sender is not left waiting.
struct AppMessageCompletion::State
{
    std::function<void(std::optional<QByteArray>)> reply;
    bool answered = false;

    ~State()
    {
        if (!answered && reply)
            reply(std::nullopt);
    }
};

AppMessageCompletion::AppMessageCompletion(std::function<void(std::optional<QByteArray>)> reply)
    : m_state(std::make_shared<State>())
{
    m_state->reply = std::move(reply);
}

void AppMessageCompletion::operator()(std::optional<QByteArray> answer) const
{
    // The flag is set before the reply runs, so a second call does nothing, even one made from
    // inside the reply, and the destructor stays silent too.
    if (!m_state || std::exchange(m_state->answered, true))
        return;
    if (m_state->reply)
        m_state->reply(std::move(answer));
}

PacketTunnelProvider::PacketTunnelProvider(QObject* parent)
    : QObject(parent)
{
}

PacketTunnelProvider::~PacketTunnelProvider() = default;

void PacketTunnelProvider::handleAppMessage(const QByteArray&, AppMessageCompletion)
{
    // No answer by default: the completion answers that when it goes away.
}

// The service waits for this completion before the machine sleeps, so an override has to call it
// as well; the default does so at once.
void PacketTunnelProvider::sleep(StopCompletion completion)
{
    if (completion)
        completion();
}

void PacketTunnelProvider::wake() {}

// Without a connected link the completion runs with an error before this function returns.
// Otherwise it runs later, from onFrame or from the disconnect handler in attach.
void PacketTunnelProvider::setTunnelNetworkSettings(std::optional<TunnelNetworkSettings> settings,
        SettingsCompletion completion)
{
    if (!m_link || !m_link->isConnected()) {
        if (completion)
            completion(ProviderError{"ravix.netext", 1, "the tunnel service is gone"});
        return;
    }
    const std::int64_t id = m_nextId++;
    // Stored before the send, so the answer has an entry to find. An empty completion is stored
    // too, which is why it is tested before each call.
    m_settingsCompletions[id] = std::move(completion);
    m_link->send(Json{{"id", id}, {"op", "setNetworkSettings"},
            {"settings", settings ? settings->toJson() : Json(nullptr)}});
}

// Sends a notice without an id, so no answer is matched to it. The error field is null when there
// is no error to report.
void PacketTunnelProvider::cancelTunnelWithError(std::optional<ProviderError> error)
{
    Json frame{{"op", "cancel"}, {"error", nullptr}};
    if (error)
        frame["error"] = Json{{"domain", error->domain}, {"code", error->code}, {"message", error->message}};
    if (m_link)
        m_link->send(frame);
}

void PacketTunnelProvider::setReasserting(bool reasserting)
{
    // Only a change is sent; repeating the current value causes no traffic.
    if (m_reasserting == reasserting)
        return;
    m_reasserting = reasserting;
    if (m_link)
        m_link->send(Json{{"op", "reasserting"}, {"value", reasserting}});
}

void PacketTunnelProvider::attach(FramedSocket* link)
{
    m_link = link;
    connect(link, &FramedSocket::frameReceived, this, &PacketTunnelProvider::onFrame);
    connect(link, &FramedSocket::disconnected, this, [this] {
        // The map is emptied before any callback runs, so a callback that asks for settings again
        // can't disturb this loop. A moved-from map has no guaranteed content, hence the clear.
        auto completions = std::move(m_settingsCompletions);
        m_settingsCompletions.clear();
        for (auto& [id, completion] : completions) {
            if (completion)
                completion(ProviderError{"ravix.netext", 1, "the tunnel service is gone"});
        }
        QCoreApplication::exit(0);
    });
}

// Exceptions from parsing or from the provider's own methods end here as a warning, so one
// malformed frame does not end the process.
void PacketTunnelProvider::onFrame(const Json& frame)
{
    try {
        if (!frame.contains("op")) {
            // An answer to setNetworkSettings.
            const std::int64_t id = requireInteger(frame, "id");
            auto it = m_settingsCompletions.find(id);
            if (it == m_settingsCompletions.end())
                return;
            // Taken out and erased before the call, because the completion may itself call
            // setTunnelNetworkSettings and change the map.
            auto completion = std::move(it->second);
            m_settingsCompletions.erase(it);
            std::optional<ProviderError> error;
            if (frame.contains("error"))
                error = ProviderError{"ravix.netd", 1, frame.at("error").value("message", std::string())};
            if (completion)
                completion(error);
            return;
        }
        const std::string op = requireString(frame, "op");
        // Completions may run long after this function returns, when the socket may be gone. The
        // QPointer then reads as null and the answer is dropped.
        const QPointer<FramedSocket> link = m_link;
        if (op == "start") {
            // Only the first start frame counts; a later one is dropped without an answer.
            if (std::exchange(m_started, true))
                return;
            const std::int64_t id = requireInteger(frame, "id");
            m_protocol = TunnelProviderProtocol::fromJson(requireField(frame, "protocolConfiguration"));
            startTunnel(frame.value("options", Json::object()), [link, id](std::optional<ProviderError> error) {
                if (!link)
                    return;
                // Only the message crosses the wire; the provider's own domain and code are
                // replaced by ProviderFailed.
                if (error)
                    link->send(errorFrame(id, WireErrorCode::ProviderFailed, error->message));
                else
                    link->send(resultFrame(id));
            });
        } else if (op == "stop") {
            // Stop gets no answer frame; its completion ends the event loop instead.
            stopTunnel(static_cast<int>(requireInteger(frame, "reason")), [] { QCoreApplication::exit(0); });
        } else if (op == "message") {
            const std::int64_t id = requireInteger(frame, "id");
            handleAppMessage(fromBase64(requireString(frame, "data")),
                    AppMessageCompletion([link, id](std::optional<QByteArray> answer) {
                        // No answer goes out as null, while an empty answer goes out as an empty
                        // string, so the sender can tell them apart.
                        if (link)
                            link->send(
                                    resultFrame(id, Json{{"data", answer ? Json(toBase64(*answer)) : Json(nullptr)}}));
                    }));
        } else if (op == "sleep") {
            // ravix-netd holds the machine's sleep until this answer (or its own time limit).
            const std::optional<std::int64_t> id =
                    frame.contains("id") ? std::optional<std::int64_t>(requireInteger(frame, "id")) : std::nullopt;
            // A sleep frame without an id still reaches the provider, but nothing is sent back.
            sleep([link, id] {
                if (link && id)
                    link->send(resultFrame(*id));
            });
        } else if (op == "wake") {
            wake();
        }
    } catch (const std::exception& error) {
        qCWarning(lcNetext) << "bad frame from the tunnel service:" << error.what();
    }
}

// Reads the number after "--host-fd" and accepts it only if it is an open descriptor of a socket.
// For "--host-fd 3" the result is 3 if fstat reports a socket there; a missing or non-numeric
// value, a closed descriptor or a plain file gives nullopt.
std::optional<int> ProviderHost::hostFd(const QStringList& arguments)
{
    const auto index = arguments.indexOf(QStringLiteral("--host-fd"));
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    bool ok = false;
    const int fd = arguments.at(index + 1).toInt(&ok);
    struct stat info = {};
    if (!ok || fd < 0 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::nullopt;
    return fd;
}

void ProviderHost::attach(PacketTunnelProvider& provider, int fd)
{
    provider.attach(FramedSocket::fromDescriptor(fd, &provider));
}

} // namespace ravix::platform

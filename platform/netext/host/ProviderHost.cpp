/*
 * Runs the provider's end of a framed JSON link to the tunnel service: incoming frames become
 * virtual calls, while completions and protected calls become outgoing frames. hostFd checks the
 * inherited descriptor, attach connects the socket's signals, and onFrame then tells requests,
 * which carry an op, from answers to settings requests, which do not. Settings requests wait in a
 * map keyed by frame id until an answer or a disconnect completes them. Losing the link also asks
 * the event loop to quit.
 */
#include "platform/netext/host/ProviderHost.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/TunnelFrames.h"

namespace ravix::platform {

// Shared by all copies of a completion, so the destructor runs when the last copy goes and then
// sends the empty answer if none was given.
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
    // The exchange marks the message answered before the reply runs, so a second call on any copy
    // returns here and the destructor stays quiet. A default-constructed completion has no state
    // and returns too.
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

// NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep the completion
void PacketTunnelProvider::handleAppMessage(const QByteArray&, AppMessageCompletion)
{
    // No answer by default: the completion answers that when it goes away.
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the overrides keep the completion
void PacketTunnelProvider::sleep(StopCompletion completion)
{
    // There is nothing to wind down by default, so the answer goes out at once.
    if (completion)
        completion();
}

void PacketTunnelProvider::wake() {}

void PacketTunnelProvider::setTunnelNetworkSettings(std::optional<TunnelNetworkSettings> settings,
        SettingsCompletion completion)
{
    if (!m_link || !m_link->isConnected()) {
        if (completion)
            completion(ProviderError{"ravix.netext", 1, "the tunnel service is gone"});
        return;
    }
    SettingsFrame frame;
    frame.id = m_nextId++;
    if (settings)
        frame.settings = settings->toJson();
    // Stored before the frame is sent, so that the answer finds its entry. Ids start at 1 and grow
    // by one: two calls in a row wait under 1 and 2 and may be answered in either order.
    m_settingsCompletions[frame.id] = std::move(completion);
    m_link->send(json::encode(frame));
}

void PacketTunnelProvider::cancelTunnelWithError(std::optional<ProviderError> error)
{
    CancelFrame frame;
    if (error)
        frame.error = ProviderErrorBody{error->domain, error->code, error->message};
    if (m_link)
        m_link->send(json::encode(frame));
}

void PacketTunnelProvider::setReasserting(bool reasserting)
{
    // Only a change is sent. The new value is recorded even when there is no link to send it on.
    if (m_reasserting == reasserting)
        return;
    m_reasserting = reasserting;
    if (m_link)
        m_link->send(json::encode(ReassertingFrame{.value = reasserting}));
}

void PacketTunnelProvider::attach(FramedSocket* link)
{
    m_link = link;
    connect(link, &FramedSocket::frameReceived, this, &PacketTunnelProvider::onFrame);
    connect(link, &FramedSocket::disconnected, this, [this] {
        // The map is emptied before the callbacks run, so a completion that calls back into this
        // object cannot alter the container being iterated.
        auto completions = std::move(m_settingsCompletions);
        m_settingsCompletions.clear();
        for (auto& [id, completion] : completions) {
            if (completion)
                completion(ProviderError{"ravix.netext", 1, "the tunnel service is gone"});
        }
        QCoreApplication::exit(0);
    });
}

void PacketTunnelProvider::onFrame(const Json& frame)
{
    try {
        const std::optional<std::string> op = decodeRecord<FrameOp>(frame).op;
        if (!op) {
            onSettingsAnswer(decodeRecord<TunnelAnswer>(frame));
            return;
        }
        // The provider may keep the completions below beyond this call. They hold a QPointer,
        // which turns null when the socket is deleted, and answering then does nothing.
        const QPointer<FramedSocket> link = m_link;
        if (*op == "start") {
            // Only the first start counts. A repeated one is dropped without an answer, so the
            // protocol and start time of the running tunnel are not overwritten.
            if (std::exchange(m_started, true))
                return;
            StartFrame start = decodeRecord<StartFrame>(frame);
            const std::int64_t id = start.id;
            m_protocol = std::move(start.protocolConfiguration);
            if (start.askedAtNs)
                m_startAskedAt =
                        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(*start.askedAtNs));
            startTunnel(start.options.value_or(Json::object()),
                    [link, id](std::optional<ProviderError> error) {
                        if (!link)
                            return;
                        // Only the message crosses the link; the provider's own domain and code
                        // are not sent, and the wire code is ProviderFailed for every error.
                        if (error)
                            link->send(errorFrame(id, WireErrorCode::ProviderFailed, error->message));
                        else
                            link->send(resultFrame(id));
                    });
        } else if (*op == "stop") {
            stopTunnel(static_cast<int>(decodeRecord<StopFrame>(frame).reason),
                    [] { QCoreApplication::exit(0); });
        } else if (*op == "message") {
            const MessageFrame message = json::decodeAvailableFields<MessageFrame>(frame);
            const std::int64_t id = message.id;
            AppMessageCompletion completion([link, id](std::optional<QByteArray> answer) {
                if (link)
                    link->send(resultFrame(id, json::encode(MessageResult{std::move(answer)})));
            });
            if (message.data)
                handleAppMessage(*message.data, std::move(completion));
            // Otherwise the completion goes unanswered: an explicit no-answer.
        } else if (*op == "sleep") {
            // ravix-netd holds the machine's sleep until this answer (or its own time limit).
            const std::optional<std::int64_t> id = decodeRecord<SleepFrame>(frame).id;
            sleep([link, id] {
                if (link && id)
                    link->send(resultFrame(*id));
            });
        } else if (*op == "wake") {
            wake();
        }
    } catch (const std::exception& error) {
        qCWarning(lcNetext) << "bad frame from the tunnel service:" << error.what();
    }
}

void PacketTunnelProvider::onSettingsAnswer(const TunnelAnswer& answer)
{
    auto it = m_settingsCompletions.find(answer.id);
    if (it == m_settingsCompletions.end())
        return;
    // Taken out and erased before it runs, so a completion that requests settings again finds a
    // consistent map, and a repeated answer with this id finds nothing.
    auto completion = std::move(it->second);
    m_settingsCompletions.erase(it);
    std::optional<ProviderError> error;
    if (answer.error)
        error = ProviderError{"ravix.netd", 1, answer.error->message.value_or(std::string())};
    if (completion)
        completion(error);
}

std::optional<int> ProviderHost::hostFd(const QStringList& arguments)
{
    const auto index = arguments.indexOf(QStringLiteral("--host-fd"));
    // With the arguments provider, --host-fd, 3 the flag is at index 1 and the value is read from
    // index 2. A flag in last place has no value and gives nullopt.
    if (index < 0 || index + 1 >= arguments.size())
        return std::nullopt;
    bool ok = false;
    const int fd = arguments.at(index + 1).toInt(&ok);
    struct stat info = {};
    // Text that is not a number converts to 0, itself a possible descriptor, so ok is tested as
    // well as the range. fstat fails on a descriptor that is not open.
    if (!ok || fd < 0 || fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return std::nullopt;
    // Ours alone: a program we start (the engine) never gets netd's socket.
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return std::nullopt;
    return fd;
}

void ProviderHost::attach(PacketTunnelProvider& provider, int fd)
{
    provider.attach(FramedSocket::fromDescriptor(fd, &provider));
}

} // namespace ravix::platform

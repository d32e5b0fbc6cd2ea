#include "platform/netext/netd/TunnelSupervisor.h"

#include <QPointer>

#include <utility>

#include "platform/netext/wire/NetextLog.h"
#include "platform/netext/wire/TunnelFrames.h"

// TunnelSupervisor's frames with the running provider: sleep and wake, messages and what the provider sends.

namespace ravix::platform {

bool TunnelSupervisor::sleep()
{
    if (!m_link || !m_link->isConnected() || m_status == VPNStatus::Disconnecting)
        return false;
    m_sleepRequestId = m_nextId++; // a sleep announced again waits for the newest answer only
    m_link->send(json::encode(SleepFrame{.id = m_sleepRequestId}));
    return true;
}

void TunnelSupervisor::endSleep()
{
    if (std::exchange(m_sleepRequestId, 0) != 0)
        emit sleepFinished();
}

void TunnelSupervisor::wake()
{
    if (m_link && m_status != VPNStatus::Disconnecting)
        m_link->send(json::encode(WakeFrame{}));
}

void TunnelSupervisor::sendMessage(const QByteArray& data, MessageReply reply)
{
    if (!m_process || !m_link || !m_link->isConnected()) {
        reply(std::nullopt); // no provider runs: nobody can answer
        return;
    }
    const std::int64_t id = m_nextId++;
    auto timeout = std::make_unique<DelayedCall>(*m_environment.clock);
    timeout->start(m_environment.messageTimeout, [this, id] {
        auto it = m_messages.find(id);
        if (it == m_messages.end())
            return;
        auto pending = std::move(it->second);
        m_messages.erase(it);
        pending.reply(std::nullopt);
    });
    m_messages.emplace(id, PendingMessage{std::move(reply), std::move(timeout)});
    m_link->send(json::encode(MessageFrame{.id = id, .data = data}));
}

void TunnelSupervisor::onFrame(const Json& frame)
{
    // An answer sent while a frame is handled may have the link read on at once (its bytesWritten):
    // the frames that come meanwhile wait until this one is handled whole, in their order, so that no
    // step of one (the start's answer) overtakes what another still does (the settings after their
    // answer).
    if (m_handlingFrame) {
        m_heldFrames.push_back(frame);
        return;
    }
    const QPointer self(this);
    FramedSocket* const link = m_link;
    m_handlingFrame = true;
    handleFrame(frame);
    // What the provider sent while the settings were put in place (the start's answer, while their DNS and
    // block went in) comes next, before the notices of netd's own changes that came meanwhile (routes,
    // nftables): "connected" waits for nothing else. After settings only, whose handling takes long: a
    // provider's stream of other frames keeps its bound per turn of the event loop.
    const auto op = frame.find("op");
    if (self && link && m_link == link && op != frame.end() && *op == "setNetworkSettings")
        link->takeArrived();
    while (self && m_link == link && !m_heldFrames.empty()) {
        const Json next = std::move(m_heldFrames.front());
        m_heldFrames.pop_front();
        handleFrame(next);
    }
    if (!self)
        return;
    m_handlingFrame = false;
    m_heldFrames.clear(); // of a link that has gone meanwhile
}

void TunnelSupervisor::handleFrame(const Json& frame)
{
    try {
        if (const std::optional<std::string> op = decodeRecord<FrameOp>(frame).op) {
            if (*op == "setNetworkSettings") {
                const SettingsFrame request = decodeRecord<SettingsFrame>(frame);
                onNetworkSettings(request.id, request.settings.value_or(Json(nullptr)));
            } else if (*op == "cancel") {
                // With an error before its tunnel was ever up the provider says why it cannot come up at
                // all (a refused profile, a server it cannot work with): a restart would meet the same.
                // Once the tunnel was up, or without an error, on demand tries again.
                const auto error = frame.find("error");
                if (error != frame.end() && !error->is_null()) {
                    m_failedBeforeUp = !m_startCompleted;
                    const auto body = json::tryDecode<ProviderErrorBody>(*error);
                    qCWarning(lcNetd).noquote()
                            << "provider of" << QString::fromStdString(m_profile.id) << "ended its tunnel:"
                            << (body ? QStringLiteral("%1 (%2 %3)")
                                                       .arg(QString::fromStdString(body->message),
                                                               QString::fromStdString(body->domain))
                                                       .arg(body->code)
                                     : QStringLiteral("an error it does not say"));
                } else {
                    qCInfo(lcNetd) << "provider cancelled its tunnel";
                }
                const bool stopping = m_stopRequested; // a stop asked for before stays one
                if (m_process)
                    beginStop(StopReason::ProviderFailed);
                m_stopRequested = stopping;
            } else if (*op == "reasserting") {
                m_reasserting = decodeRecord<ReassertingFrame>(frame).value;
                if (m_startCompleted && m_status == VPNStatus::Connected && m_reasserting)
                    setStatus(VPNStatus::Reasserting);
                else if (m_startCompleted && m_status == VPNStatus::Reasserting && !m_reasserting)
                    setStatus(VPNStatus::Connected);
            } else {
                qCWarning(lcNetd).noquote() << "provider sent an unknown op" << QString::fromStdString(*op);
            }
            return;
        }
        const TunnelAnswer answer = decodeRecord<TunnelAnswer>(frame);
        if (answer.id == m_startRequestId) {
            onStartAnswer(answer);
            return;
        }
        if (answer.id == m_sleepRequestId) {
            endSleep();
            return;
        }
        auto it = m_messages.find(answer.id);
        if (it == m_messages.end())
            return; // answered already (time-out)
        auto pending = std::move(it->second);
        m_messages.erase(it);
        // Anything but a result with data in Base64 is no answer.
        std::optional<QByteArray> data;
        if (answer.result) {
            if (auto result = json::tryDecode<MessageResult>(*answer.result))
                data = std::move(result->data);
        }
        pending.reply(data);
    } catch (const std::exception& error) {
        qCCritical(lcNetd) << "bad frame from provider:" << error.what();
    }
}

} // namespace ravix::platform

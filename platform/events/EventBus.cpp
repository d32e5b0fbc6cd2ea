#include "platform/events/EventBus.h"

#include <QCoreApplication>
#include <QThread>

#include <optional>
#include <vector>

namespace ravix::platform {

EventBus::EventBus(QObject* parent)
    : QObject(parent)
{
}

EventBus& EventBus::shared()
{
    static EventBus bus;
    return bus;
}

void EventBus::post(const QString& name, const QVariant& object, const QVariantMap& userInfo)
{
    Event event{name, object, userInfo};
    if (QThread::currentThread() != thread()) {
        {
            const std::lock_guard lock(m_postedMutex);
            m_posted.push_back(std::move(event));
            if (m_wakeQueued)
                return;
            m_wakeQueued = true;
        }
        // By name: the queued call carries nothing made on this thread.
        QMetaObject::invokeMethod(this, "takePosted", Qt::QueuedConnection);
        return;
    }
    postOnMainThread(event);
}

void EventBus::takePosted()
{
    // One event per call, as if each post had queued its own call: events queued on the main thread
    // meanwhile keep their place, and a callback that runs a nested event loop still gets the next one.
    std::optional<Event> event;
    bool more = false;
    {
        const std::lock_guard lock(m_postedMutex);
        if (!m_posted.empty()) {
            event = std::move(m_posted.front());
            m_posted.pop_front();
        }
        more = !m_posted.empty();
        m_wakeQueued = more;
    }
    if (more)
        QMetaObject::invokeMethod(this, "takePosted", Qt::QueuedConnection);
    if (event)
        postOnMainThread(*event);
}

void EventBus::postOnMainThread(const Event& event)
{
    // The subscribers of this moment; a callback may subscribe or unsubscribe others.
    std::vector<std::pair<SubscriptionId, Delivery>> targets;
    for (const auto& [id, subscription] : m_subscriptions) {
        if (subscription.name == event.name && subscription.receiver)
            targets.emplace_back(id, subscription.delivery);
    }
    for (const auto& [id, delivery] : targets) {
        if (delivery == Delivery::Immediate)
            deliver(id, event);
        else
            QMetaObject::invokeMethod(
                    this, [this, id = id, event] { deliver(id, event); }, Qt::QueuedConnection);
    }
}

void EventBus::deliver(SubscriptionId id, const Event& event)
{
    const auto found = m_subscriptions.find(id);
    if (found == m_subscriptions.end() || !found->second.receiver)
        return;
    const Callback callback = found->second.callback; // the callback may unsubscribe itself
    callback(event);
}

EventBus::SubscriptionId EventBus::subscribe(const QString& name, QObject* receiver, Callback callback,
        Delivery delivery)
{
    Q_ASSERT(receiver);
    Q_ASSERT(callback);
    const SubscriptionId id = m_nextId++;
    m_subscriptions.emplace(id, Subscription{name, receiver, std::move(callback), delivery});
    connect(receiver, &QObject::destroyed, this, [this, id] { unsubscribe(id); });
    return id;
}

void EventBus::unsubscribe(SubscriptionId id)
{
    m_subscriptions.erase(id);
}

void EventBus::unsubscribe(QObject* receiver)
{
    std::erase_if(m_subscriptions,
            [receiver](const auto& entry) { return entry.second.receiver == receiver; });
}

int EventBus::subscriberCount(const QString& name) const
{
    int count = 0;
    for (const auto& [id, subscription] : m_subscriptions) {
        if (subscription.name == name && subscription.receiver)
            ++count;
    }
    return count;
}

} // namespace ravix::platform

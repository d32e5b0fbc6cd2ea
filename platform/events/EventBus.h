#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace ravix::platform {

// The process's in-process notifications: a name ("Complete_VPN", "List_Reset" ...), an object and a
// user info, delivered to the subscribers of that name on the main thread, in the order of posting.
// Subscriptions belong to a receiver QObject and end when it is destroyed. subscribe() and unsubscribe()
// are called on the main thread; post() may be called from any thread: an event posted from another
// thread waits in a queue under a mutex until the main thread takes it (a queued call with no captured
// state wakes the main thread), so every hand-over goes through that one lock.
class EventBus : public QObject
{
    Q_OBJECT

public:
    struct Event
    {
        QString name;
        QVariant object;      // invalid QVariant: no object
        QVariantMap userInfo; // empty: no user info
    };

    using Callback = std::function<void(const Event& event)>;
    using SubscriptionId = std::uint64_t;

    enum class Delivery {
        Immediate, // inside post() when posted on the main thread (an observer run on the posting thread)
        Queued,    // on a later turn of the main event loop, after post() has returned (main-queue delivery)
    };

    explicit EventBus(QObject* parent = nullptr);

    // The process-wide bus, made on first use on the main thread.
    static EventBus& shared();

    // Delivers to every live subscription of `name` that exists when post() is called. Posted from
    // another thread, every delivery is queued to the main thread.
    void post(const QString& name, const QVariant& object = {}, const QVariantMap& userInfo = {});

    // Calls `callback` for each event named `name` while `receiver` lives and the subscription stands.
    // An event already queued is dropped if the receiver dies or unsubscribes before it is delivered.
    SubscriptionId subscribe(const QString& name, QObject* receiver, Callback callback,
            Delivery delivery = Delivery::Queued);
    void unsubscribe(SubscriptionId id);
    void unsubscribe(QObject* receiver); // every subscription of the receiver

    int subscriberCount(const QString& name) const;

private:
    struct Subscription
    {
        QString name;
        QPointer<QObject> receiver;
        Callback callback;
        Delivery delivery;
    };

    void postOnMainThread(const Event& event);
    void deliver(SubscriptionId id, const Event& event);
    Q_INVOKABLE void takePosted();

    std::mutex m_postedMutex;
    std::deque<Event> m_posted; // posted from other threads, not yet taken by the main thread
    bool m_wakeQueued = false;  // a takePosted() call is queued to the main thread

    std::map<SubscriptionId, Subscription> m_subscriptions; // in order of subscribing
    SubscriptionId m_nextId = 1;
};

} // namespace ravix::platform

/*
 * Checks how EventBus carries named events from post to its subscribers. Queued deliveries wait
 * for the event loop, while immediate ones run inside post when it is called on the receiver's
 * thread. Many tests let recorder() append a line to received for each delivery, and compare that
 * list before or after processEvents. The rest cover receivers that die, unsubscribing,
 * subscribing during a delivery, and posts from other threads, which must reach the callbacks on
 * the main thread.
 */
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "platform/events/EventBus.h"

using namespace ravix::platform;

namespace ravix::test {
namespace {

using Delivery = EventBus::Delivery;

class EventBusTest : public testing::Test
{
protected:
    // Records "<receiver>:<name>:<object>" for each delivery.
    EventBus::Callback recorder(const std::string& who)
    {
        // The name is copied, but the fixture is captured by pointer, so the callback must not run
        // after the test has ended. An event without an object gives an empty last part, as in
        // "list:List_Reset:".
        return [this, who](const EventBus::Event& event) {
            received.push_back(
                    who + ":" + event.name.toStdString() + ":" + event.object.toString().toStdString());
        };
    }

    // Members are destroyed in reverse order, so the receiver goes before the bus and the bus must
    // cope with that.
    EventBus bus;
    QObject receiver;
    std::vector<std::string> received;
};

TEST_F(EventBusTest, QueuedDeliveryComesAfterPostInPostingOrder)
{
    // Subscribed in the opposite order to the posts below, so the result shows posting order and
    // not subscription order.
    bus.subscribe("List_Reset", &receiver, recorder("list"));
    bus.subscribe("Complete_VPN", &receiver, recorder("detail"));

    bus.post("Complete_VPN", true, {{"publicIP", "203.0.113.7"}});
    bus.post("List_Reset", "row-1");
    bus.post("List_Reset");
    // Nobody subscribes to this name, so the event leaves no trace in the result.
    bus.post("Push_Popup", 3);
    EXPECT_TRUE(received.empty());

    QCoreApplication::processEvents();
    EXPECT_EQ(received,
            (std::vector<std::string>{"detail:Complete_VPN:true", "list:List_Reset:row-1",
                    "list:List_Reset:"}));
}

TEST_F(EventBusTest, ObjectAndUserInfoArriveUnchanged)
{
    EventBus::Event seen;
    bus.subscribe(
            "Complete_VPN", &receiver, [&](const EventBus::Event& event) { seen = event; },
            Delivery::Immediate);
    // Posted as a QUuid inside the variant and read back as one, which shows that the object is
    // not turned into text on the way.
    const QUuid row = QUuid::createUuid();
    bus.post("Complete_VPN", QVariant::fromValue(row), {{"publicIP", ""}});
    EXPECT_EQ(seen.name, "Complete_VPN");
    EXPECT_EQ(seen.object.value<QUuid>(), row);
    EXPECT_EQ(seen.userInfo, (QVariantMap{{"publicIP", ""}}));

    // The second event replaces the first in seen, so nothing of the earlier object or user info
    // may remain.
    bus.post("Complete_VPN");
    EXPECT_FALSE(seen.object.isValid());
    EXPECT_TRUE(seen.userInfo.isEmpty());
}

TEST_F(EventBusTest, ImmediateDeliveryRunsInsidePost)
{
    bus.subscribe("Connect_VPN_Cancel", &receiver, recorder("attempt"), Delivery::Immediate);
    bus.post("Connect_VPN_Cancel");
    // Holds without a call to processEvents, which is what sets this apart from queued delivery.
    EXPECT_EQ(received, (std::vector<std::string>{"attempt:Connect_VPN_Cancel:"}));
}

TEST_F(EventBusTest, DeadReceiverGetsNothingEvenWhenAlreadyQueued)
{
    auto shortLived = std::make_unique<QObject>();
    bus.subscribe("List_Reset", shortLived.get(), recorder("gone"));
    bus.subscribe("List_Reset", &receiver, recorder("stays"));
    bus.post("List_Reset", "queued before the end");
    // One delivery to this receiver is already queued. It must be dropped when its turn comes, and
    // the count falls to 1 at once, before the event loop runs.
    shortLived.reset();
    EXPECT_EQ(bus.subscriberCount("List_Reset"), 1);
    bus.post("List_Reset", "after the end");
    QCoreApplication::processEvents();
    EXPECT_EQ(received,
            (std::vector<std::string>{"stays:List_Reset:queued before the end",
                    "stays:List_Reset:after the end"}));
}

TEST_F(EventBusTest, UnsubscribeWorksByIdByReceiverAndFromInsideACallback)
{
    QObject other;
    const auto byId = bus.subscribe("List_Reset", &other, recorder("by-id"));
    bus.subscribe("List_Reset", &receiver, recorder("by-receiver"));
    bus.subscribe("Push_Popup", &receiver, recorder("by-receiver"));
    // Declared before subscribing because the callback needs the id that subscribe returns. It is
    // captured by reference and read during post, when it has been assigned.
    EventBus::SubscriptionId once = 0;
    once = bus.subscribe(
            "List_Reset", &other,
            [&](const EventBus::Event&) {
                received.push_back("once");
                // Takes away the subscription whose callback is running. The bus must survive
                // that, and the second post must no longer reach it.
                bus.unsubscribe(once);
            },
            Delivery::Immediate);

    // The two posts queue deliveries for by-id and by-receiver as well. Both are unsubscribed
    // before the event loop runs, so those queued deliveries must not arrive.
    bus.post("List_Reset");
    bus.post("List_Reset");
    bus.unsubscribe(byId);
    // Removes the receiver's subscriptions under both names, List_Reset and Push_Popup.
    bus.unsubscribe(&receiver);
    QCoreApplication::processEvents();
    EXPECT_EQ(received, (std::vector<std::string>{"once"}));
    EXPECT_EQ(bus.subscriberCount("List_Reset"), 0);
    EXPECT_EQ(bus.subscriberCount("Push_Popup"), 0);
}

TEST_F(EventBusTest, SubscriberAddedDuringDeliveryWaitsForTheNextPost)
{
    bus.subscribe(
            "List_Reset", &receiver,
            [&](const EventBus::Event&) {
                received.push_back("first");
                // The count is 1 during the first post only; at the second it is 2, so "late" is
                // not added again.
                if (bus.subscriberCount("List_Reset") == 1)
                    bus.subscribe("List_Reset", &receiver, recorder("late"), Delivery::Immediate);
            },
            Delivery::Immediate);
    bus.post("List_Reset", 1);
    // "late" is already subscribed by now, but post 1 was under way when it joined, so it has
    // received nothing.
    EXPECT_EQ(received, (std::vector<std::string>{"first"}));
    bus.post("List_Reset", 2);
    EXPECT_EQ(received, (std::vector<std::string>{"first", "first", "late:List_Reset:2"}));
}

TEST_F(EventBusTest, PostFromAnotherThreadIsDeliveredOnTheMainThread)
{
    QThread* deliveredOn = nullptr;
    bus.subscribe(
            "Connect_VPN_Status", &receiver,
            [&](const EventBus::Event&) { deliveredOn = QThread::currentThread(); }, Delivery::Immediate);
    std::unique_ptr<QThread> worker(QThread::create([this] { bus.post("Connect_VPN_Status", 2); }));
    worker->start();
    // Blocks without running the event loop. When it returns the post has been made but cannot
    // have been delivered here, so the pointer must still be null although delivery is Immediate.
    worker->wait();
    EXPECT_EQ(deliveredOn, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

// Several threads post at once while the main thread delivers: every event arrives once, on the main
// thread, with its object and user info whole, and each thread's events in the order it posted them.
TEST_F(EventBusTest, PostsFromSeveralThreadsArriveWholeAndInEachThreadsOrder)
{
    constexpr int threads = 4;
    constexpr int perThread = 200;
    // Has one list for each sender from the start. The lists and counters need no lock as long as
    // the callbacks run on the main thread, which offMainThread checks.
    std::vector<std::vector<int>> order(threads);
    int offMainThread = 0;
    int damaged = 0;
    const auto check = [&](const EventBus::Event& event) {
        if (QThread::currentThread() != receiver.thread())
            ++offMainThread;
        const int sender = event.object.toInt();
        const int sequence = event.userInfo.value("sequence").toInt();
        // The text is rebuilt from the object and the sequence number. If parts of two events were
        // mixed, say sender 2 with the text "thread 1 event 17", they would no longer agree.
        if (event.userInfo.value("text").toString()
                != QString("thread %1 event %2").arg(sender).arg(sequence))
            ++damaged;
        order.at(sender).push_back(sequence);
    };
    bus.subscribe("Connect_VPN_Status", &receiver, check, Delivery::Immediate);
    int queuedDeliveries = 0;
    // Uses the default queued delivery, so the same posts are also counted along the path that
    // goes through the event loop.
    bus.subscribe("Connect_VPN_Status", &receiver, [&](const EventBus::Event&) { ++queuedDeliveries; });

    std::vector<std::unique_ptr<QThread>> workers;
    for (int sender = 0; sender < threads; ++sender) {
        // sender is copied because the loop variable changes, and is gone by the time the thread
        // runs.
        workers.emplace_back(QThread::create([this, sender] {
            for (int sequence = 0; sequence < perThread; ++sequence) {
                bus.post("Connect_VPN_Status", sender,
                        {{"sequence", sequence},
                                {"text", QString("thread %1 event %2").arg(sender).arg(sequence)}});
            }
        }));
    }
    // Started together once all are made, so that their posts overlap.
    for (auto& worker : workers)
        worker->start();
    // The main thread delivers while the others still post.
    while (std::any_of(workers.begin(), workers.end(),
            [](const auto& worker) { return !worker->isFinished(); }))
        QCoreApplication::processEvents();
    for (auto& worker : workers)
        worker->wait();
    // Each turn of the loop takes one of those posted from elsewhere; the deadline only ends a hang.
    const QDeadlineTimer deadline(std::chrono::seconds(30));
    // Waits for 4 * 200 = 800 deliveries. If some are lost, the loop ends at the deadline and the
    // count check at the end fails instead of the test hanging.
    while (queuedDeliveries < threads * perThread && !deadline.hasExpired())
        QCoreApplication::processEvents();

    // Holds 0 to 199. Comparing whole lists catches a lost, a repeated and a misplaced event
    // alike.
    std::vector<int> expected(perThread);
    std::iota(expected.begin(), expected.end(), 0);
    for (int sender = 0; sender < threads; ++sender)
        EXPECT_EQ(order[sender], expected) << "thread " << sender;
    EXPECT_EQ(offMainThread, 0);
    EXPECT_EQ(damaged, 0);
    EXPECT_EQ(queuedDeliveries, threads * perThread);
}

} // namespace
} // namespace ravix::test

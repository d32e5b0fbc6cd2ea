/*
 * Checks what each post function puts on the event bus: the event name, the object and the
 * userInfo map. A Recorder with a private bus collects the events, a test posts to that bus, and
 * the events are then read back in posting order. Receivers depend on these exact keys and value
 * types, so the tests compare literal strings.
 */
#include <QObject>

#include <vector>

#include <gtest/gtest.h>

#include "vpn_control/VPNConnectError.h"
#include "platform/netext/client/VPNError.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix::test {
namespace {

using platform::EventBus;

// Records every event of the four names on a bus of its own.
class Recorder
{
public:
    // Immediate delivery fills `events` before a post returns, so the tests run no event loop. The
    // handler captures `this`, so a Recorder has to stay at its address.
    Recorder()
    {
        for (const char* name : {VPNNotification::connectVPNStatus, VPNNotification::connectVPNCancel,
                     VPNNotification::completeVPN, VPNNotification::listReset})
            bus.subscribe(
                    name, &receiver, [this](const EventBus::Event& e) { events.push_back(e); },
                    EventBus::Delivery::Immediate);
    }

    EventBus bus;
    QObject receiver;
    std::vector<EventBus::Event> events;
};

TEST(VPNNotificationsTest, FailedAttemptCarriesFailStateAsText)
{
    Recorder r;
    postConnectVPNFailed(VPNStartFailState::failReset, r.bus);
    // ASSERT ends the test on a wrong count, since the indexing below would otherwise run past the
    // vector.
    ASSERT_EQ(r.events.size(), 1u);
    EXPECT_EQ(r.events[0].name, "Connect_VPN_Status");
    EXPECT_EQ(r.events[0].object.value<ConnectVPNStatus>(), ConnectVPNStatus::disconnected);
    // Comparing the whole map also proves that no other key is sent. The key is spelled "failur",
    // and the state travels as text, not as an enum value.
    EXPECT_EQ(r.events[0].userInfo, (QVariantMap{{"failur", QString("failReset")}}));
}

TEST(VPNNotificationsTest, StatusErrorAndPlainForms)
{
    Recorder r;
    postConnectVPNStatus(ConnectVPNStatus::connecting, r.bus);
    // The exception_ptr keeps the concrete error type, from which the domain is chosen: this one
    // gives "ravix.VPNConnectError", the next "NEVPNErrorDomain".
    postConnectVPNError(std::make_exception_ptr(VPNConnectError(VPNConnectError::Case::responseData)), r.bus);
    postConnectVPNError(std::make_exception_ptr(platform::VPNError(
                                platform::VPNErrorCode::ConfigurationReadWriteFailed, "not allowed")),
            r.bus);
    ASSERT_EQ(r.events.size(), 3u);
    EXPECT_EQ(r.events[0].object.value<ConnectVPNStatus>(), ConnectVPNStatus::connecting);
    EXPECT_TRUE(r.events[0].userInfo.isEmpty());
    EXPECT_EQ(r.events[1].userInfo["error"].toString(), "VPNConnectError.responseData");
    EXPECT_EQ(r.events[1].userInfo["errorDomain"].toString(), "ravix.VPNConnectError");
    // The screens tell "not allowed to use the VPN service" apart by the domain and code.
    EXPECT_EQ(r.events[2].userInfo,
            (QVariantMap{{"error", QString("not allowed")}, {"errorDomain", QString("NEVPNErrorDomain")},
                    {"errorCode", 5}}));
}

TEST(VPNNotificationsTest, CompleteOnFailureHasFalseAndEmptyAddress)
{
    Recorder r;
    postCompleteVPN(false, QString(), r.bus);
    postCompleteVPN(true, "203.0.113.7", r.bus);
    ASSERT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.events[0].name, "Complete_VPN");
    EXPECT_EQ(r.events[0].object, QVariant(false));
    // Reading a missing key from the map also gives an empty string, so only this check tells an
    // empty address from an absent one.
    ASSERT_TRUE(r.events[0].userInfo.contains("publicIP"));
    EXPECT_EQ(r.events[0].userInfo["publicIP"].toString(), "");
    EXPECT_EQ(r.events[1].userInfo["publicIP"].toString(), "203.0.113.7");
}

TEST(VPNNotificationsTest, ListResetWithAndWithoutRow)
{
    Recorder r;
    const QUuid row = QUuid::createUuid();
    postListReset(std::nullopt, r.bus);
    postListReset(row, r.bus);
    postConnectVPNCancel(r.bus);
    ASSERT_EQ(r.events.size(), 3u);
    // Without a row the object is an invalid QVariant, not a null QUuid.
    EXPECT_FALSE(r.events[0].object.isValid());
    EXPECT_EQ(r.events[1].object.value<QUuid>(), row);
    EXPECT_EQ(r.events[2].name, "Connect_VPN_Cancel");
}

} // namespace
} // namespace ravix::test

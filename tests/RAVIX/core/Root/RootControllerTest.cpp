/*
 * Drives RootController through the event bus and checks what a member would see and what stays on
 * disk. Tests post connect results, tunnel status changes, popup requests or a logout, then read
 * the open popup, the root view or the VPN manager's state. Several first store a token key and
 * sealed token file, because ending an attempt must also remove those unless a tunnel is still up.
 * Time comes from the fixture's clock, so the stalled-connect bound is reached by advancing it,
 * not by waiting.
 */
#include <QFile>

#include <gtest/gtest.h>

#include "tests/RAVIX/core/AppFixture.h"
#include "RAVIX/core/Root/RootController.h"
#include "platform/netext/wire/TunnelStatus.h"
#include "vpn_control/CryptionManager.h"
#include "vpn_control/VPNNotifications.h"

namespace ravix::test {
namespace {

// Adds a live RootController to the application fixture, with a log of popup changes and helpers
// for the token hand-over.
class RootControllerTest : public AppFixture
{
protected:
    void SetUp() override
    {
        // Has to come first: the bus, the services and the manager used below belong to the base
        // fixture.
        AppFixture::SetUp();
        bus.unsubscribe(&receiver); // the root screen answers "Push_Popup" itself here
        root = std::make_unique<RootController>(*services);
        // Records the popup's name at each change, so a test can check the whole sequence and not
        // just the popup left open at the end.
        QObject::connect(manager.get(), &AppManager::rootPopupChanged, &receiver,
                [this] { shown.push_back(openPopup()); });
    }

    // What a connect hands over: a token key and the token file sealed with it.
    void handedOver()
    {
        // Token and key are stored before the file is refreshed, since the file is sealed from
        // both. The ASSERT at the end leaves only this helper; the calling test goes on after a
        // failure.
        keychainManager->setToken("refresh-1");
        keychainManager->saveCryptionKey(CryptionManager::makeKey());
        keychainManager->refreshTokenFile();
        ASSERT_TRUE(QFile::exists(tokenFile()));
    }
    bool handOverGone()
    {
        // Waits for the keychain manager's flush before looking, so removals still under way
        // aren't mistaken for a hand-over that was kept. The answer is true only when both the
        // file and the key are gone.
        platform::blockingWait(keychainManager->flush());
        return !QFile::exists(tokenFile()) && !keychainManager->cryptionKey();
    }

    std::unique_ptr<RootController> root;
    std::vector<std::string> shown;
};

TEST_F(RootControllerTest, WindowSizeFollowsTheRootScreen)
{
    EXPECT_EQ(RootController::windowSize(RootStatus::splash), QSize(320, 444));
    EXPECT_EQ(RootController::windowSize(RootStatus::login), QSize(320, 444));
    EXPECT_EQ(RootController::windowSize(RootStatus::navigation), QSize(412, 384));
}

TEST_F(RootControllerTest, ConnectingShowsACancellableConnectPopup)
{
    handedOver();
    std::vector<std::string> cancels;
    // Immediate delivery runs the lambda inside the post, so the entry can be checked right after
    // the button press without turning the event loop.
    bus.subscribe(
            VPNNotification::connectVPNCancel, &receiver, [&](const auto&) { cancels.push_back("cancel"); },
            platform::EventBus::Delivery::Immediate);
    postConnectVPNStatus(ConnectVPNStatus::connecting, bus);
    EXPECT_EQ(openPopup(), "connect");
    manager->popupButtonPressed(false); // "Cancel"
    EXPECT_EQ(cancels, std::vector<std::string>{"cancel"});
    EXPECT_FALSE(manager->isRootPopup());
    EXPECT_TRUE(handOverGone());
}

// A tunnel that shows connecting without an attempt of the window's own (netd's restart on demand) and
// never comes up: at the bound the window says the reconnect failed and that the status stalled. A tunnel
// that comes up, or ends, before the bound says nothing; a connect under its own popup is left to it.
TEST_F(RootControllerTest, ConnectingWithoutEndTurnsIntoAFailedReconnectAtTheBound)
{
    int stalls = 0;
    bus.subscribe(
            NotificationName::vpnStatusStalled, &receiver, [&](const auto&) { ++stalls; },
            platform::EventBus::Delivery::Immediate);
    const auto post = [&](platform::VPNStatus status) {
        bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(status));
    };
    // One millisecond short of the bound. Advancing by this and then by 1 ms lands exactly on it,
    // which tells a bound that kept running from one that was started anew.
    const auto almost = RootController::kStalledConnectBound - std::chrono::milliseconds(1);

    post(platform::VPNStatus::Connecting);
    clock.advance(almost);
    // Connected arrives 1 ms before the bound and must drop it altogether. The full bound that
    // passes afterwards would bring out a timer that was left running or merely restarted.
    post(platform::VPNStatus::Connected);
    clock.advance(RootController::kStalledConnectBound);
    EXPECT_EQ(stalls, 0);
    EXPECT_EQ(openPopup(), "none");

    // Reconnecting and connecting again: one bound from the first.
    post(platform::VPNStatus::Reasserting);
    // Connecting follows Reasserting at bound minus 1 ms, and 1 ms later the stall must be
    // reported. Had the second status restarted the wait, stalls would still be 0 here.
    clock.advance(almost);
    post(platform::VPNStatus::Connecting);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(stalls, 1);
    EXPECT_EQ(openPopup(), "failReconnect");
    manager->showPopup(std::nullopt);

    // Ends the stalled spell, so the Connecting below counts as a new one. The connect popup is
    // opened before that status arrives, and that popup is what keeps the bound from applying:
    // stalls stays at 1.
    post(platform::VPNStatus::Disconnected);
    postConnectVPNStatus(ConnectVPNStatus::connecting, bus);
    post(platform::VPNStatus::Connecting);
    clock.advance(RootController::kStalledConnectBound);
    EXPECT_EQ(stalls, 1) << "the window's own connect has its bounds";
    EXPECT_EQ(openPopup(), "connect");
}

// One posted connect status and its expected outcome. The object is a QVariant so that rows can
// also carry a plain string or nothing at all, and a popupAfter of "connect" with cleansUp false
// means the event changed nothing.
struct StatusCase
{
    const char* name;
    QVariant object;
    QVariantMap userInfo;
    std::string popupAfter; // starting from an open "connect"
    bool cleansUp;
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class ConnectStatusTest : public RootControllerTest, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(ConnectStatusTest, AnswersEachStatus)
{
    handedOver();
    manager->showPopup(PopupType::connect({}));
    // For a disconnected status an "error" entry wins over "failur" and closes the popup.
    // Otherwise the failur text picks the popup: "failBusy" gives vpnServerBusy, and an unknown
    // text such as "failLater" falls back to failConnect. A failur that is no text, like 3, leaves
    // "connect" open and the hand-over in place.
    bus.post(VPNNotification::connectVPNStatus, GetParam().object, GetParam().userInfo);
    EXPECT_EQ(openPopup(), GetParam().popupAfter);
    EXPECT_EQ(handOverGone(), GetParam().cleansUp);
}

QVariant status(ConnectVPNStatus s)
{
    return QVariant::fromValue(s);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rows, ConnectStatusTest, ::testing::Values(
    StatusCase{"Connected",         status(ConnectVPNStatus::connected),     {},                                      "none",        false},
    StatusCase{"Disconnecting",     status(ConnectVPNStatus::disconnecting), {},                                      "connect",     false},
    StatusCase{"NotAStatus",        QVariant(QString("connected")),          {},                                      "connect",     false},
    StatusCase{"NoObject",          QVariant(),                              {},                                      "connect",     false},
    StatusCase{"FailurOnly",        status(ConnectVPNStatus::disconnected),  {{"failur", QString("failReset")}},      "failConnect", true},
    StatusCase{"RefusedProfile",    status(ConnectVPNStatus::disconnected),  {{"failur", QString("failProfile")}},    "refusedProfile", true},
    StatusCase{"ServerBusy",        status(ConnectVPNStatus::disconnected),  {{"failur", QString("failBusy")}},       "vpnServerBusy", true},
    StatusCase{"UnknownFailur",     status(ConnectVPNStatus::disconnected),  {{"failur", QString("failLater")}},      "failConnect", true},
    StatusCase{"FailurNotAText",    status(ConnectVPNStatus::disconnected),  {{"failur", 3}},                         "connect",     false},
    StatusCase{"NeitherKey",        status(ConnectVPNStatus::disconnected),  {},                                      "connect",     false},
    StatusCase{"OtherError",        status(ConnectVPNStatus::disconnected),
               {{"error", QString("VPNConnectError.responseData")}, {"errorDomain", QString("ravix.VPNConnectError")}, {"errorCode", 5}},
               "none", true},
    StatusCase{"NotAllowedError",   status(ConnectVPNStatus::disconnected),
               {{"error", QString("not allowed")}, {"errorDomain", QString("NEVPNErrorDomain")}, {"errorCode", 5}},
               "none", true},
    StatusCase{"ErrorBeatsFailur",  status(ConnectVPNStatus::disconnected),
               {{"error", QString("x")}, {"failur", QString("failReset")}},
               "none", true}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A failed attempt leaves no sealed token behind, unless a tunnel is up that may still read it.
TEST_F(RootControllerTest, AFailedAttemptKeepsTheHandOverOnlyForATunnelThatIsUp)
{
    handedOver();
    // A current VPN stands for the tunnel that is up. The failure popup is still shown; only the
    // removal of key and file is held back, for a failur and for an error alike.
    vpn->current = CurrentVPN{VPNType::openVPN, std::string("SUB-STATIC-0001"), std::nullopt};
    bus.post(VPNNotification::connectVPNStatus, status(ConnectVPNStatus::disconnected),
            {{"failur", QString("failReset")}});
    EXPECT_EQ(openPopup(), "failConnect");
    EXPECT_FALSE(handOverGone());
    bus.post(VPNNotification::connectVPNStatus, status(ConnectVPNStatus::disconnected),
            {{"error", QString("x")}});
    EXPECT_FALSE(handOverGone());

    // The same failur is posted again with the current VPN gone as the only difference, and now
    // the hand-over has to go.
    vpn->current.reset();
    bus.post(VPNNotification::connectVPNStatus, status(ConnectVPNStatus::disconnected),
            {{"failur", QString("failReset")}});
    EXPECT_TRUE(handOverGone());
}

TEST_F(RootControllerTest, PushPopupShowsAPopupAndClosesOnAnythingElse)
{
    bus.post(NotificationName::pushPopup,
            QVariant::fromValue(PopupType::plain(PopupType::Kind::saveSetting)));
    EXPECT_EQ(openPopup(), "saveSetting");
    bus.post(NotificationName::pushPopup, QVariant(42));
    EXPECT_EQ(openPopup(), "none");
    // Opens a popup again so that the post without an object has something to close.
    bus.post(NotificationName::pushPopup,
            QVariant::fromValue(PopupType::plain(PopupType::Kind::networkError)));
    bus.post(NotificationName::pushPopup);
    EXPECT_EQ(openPopup(), "none");
}

TEST_F(RootControllerTest, LogoutNotificationLogsOut)
{
    // Starts from a view and a name that differ from the expected ones, so the checks can't pass
    // on untouched state.
    manager->setRootView(RootStatus::navigation);
    manager->setUsername("demo");
    bus.post(NotificationName::logout);
    EXPECT_EQ(manager->rootView(), RootStatus::login);
    EXPECT_EQ(manager->username(), "");
}

TEST_F(RootControllerTest, StatusChangeReachesTheVPNManager)
{
    bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(platform::VPNStatus::Reasserting));
    EXPECT_EQ(vpn->vpnStatus, platform::VPNStatus::Reasserting);
    bus.post(NotificationName::vpnStatusDidChange, QVariant(1)); // not a status: ignored
    EXPECT_EQ(vpn->vpnStatus, platform::VPNStatus::Reasserting);
}

TEST_F(RootControllerTest, DisconnectShortcutTearsDownBehindTheBusyPopup)
{
    currentVPN(VPNType::openVPN);
    handedOver();
    std::vector<std::string> completes;
    // Immediate delivery matters here: the lambda must see the popup and the teardown count as
    // they are at the moment of the post, not after the task has moved on.
    bus.subscribe(
            VPNNotification::completeVPN, &receiver,
            [&](const platform::EventBus::Event& event) {
                // Folds four facts into one text. "false [] with disconnect after disconnect"
                // reads: the result is false, the public IP is empty, the busy popup is still
                // open, and the OpenVPN tunnel has already been stopped and removed.
                completes.push_back(std::string(event.object.toBool() ? "true" : "false") + " ["
                        + event.userInfo.value(VPNNotification::publicIPKey).toString().toStdString()
                        + "] with " + openPopup()
                        + (factory->count("openvpn.stopAndRemove") ? " after disconnect" : ""));
            },
            platform::EventBus::Delivery::Immediate);
    // Drops whatever the preparation recorded, so the comparison below covers only the popups of
    // the shortcut task.
    shown.clear();
    auto finished = drive(root->disconnectShortcutTask());
    ASSERT_TRUE(finished->done);
    EXPECT_EQ(completes, std::vector<std::string>{"false [] with disconnect after disconnect"});
    EXPECT_EQ(shown, (std::vector<std::string>{"disconnect", "none"})) << "a card that says why it waits";
    EXPECT_FALSE(vpn->current);
}

} // namespace
} // namespace ravix::test

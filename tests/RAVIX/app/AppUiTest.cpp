#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <iostream>

#include "AppUiFixture.h"
#include "tests/support/ForeignStoreLock.h"
#include "tests/support/LoopProbe.h"
#include "Design/labels/CircleLabelData.h"
#include "RAVIX/core/Login/LoginViewModel.h"
#include "vpn_control/VPNNotifications.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

namespace ravix::test {
namespace {

class AppUiTest : public AppUiFixture
{
protected:
    LoginViewModel* loginModel()
    {
        QQuickItem* screen = find("login");
        return screen ? qobject_cast<LoginViewModel*>(screen->property("viewModel").value<QObject*>())
                      : nullptr;
    }
};

// The member's road: start, splash, login with every kind of failure, the main frame with its tabs,
// logout.
TEST_P(AppUiTest, MemberRoadFromStartToLogout)
{
    open();
    ASSERT_TRUE(find("splash"));
    // The window manager's decorations without a maximise button, and a fixed size per root screen, set
    // by the kit's window helper that each root screen carries.
    ASSERT_TRUE(find("windowSize"));
    EXPECT_EQ(find("windowSize")->property("minimumHeight").toReal(), 444);
    EXPECT_TRUE(win().flags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(win().flags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(win().size(), QSize(320, 444));
    EXPECT_EQ(win().minimumSize(), win().maximumSize());
    screenshot("splash");
    ASSERT_TRUE(appears("login")) << "no stored login: the splash goes to the login screen";
    EXPECT_EQ(win().size(), QSize(320, 444));
    screenshot("login");

    // Empty fields: the form says so and nothing reaches the backend.
    click("loginButton");
    ASSERT_TRUE(find("errorMessage"));
    screenshot("login-empty-fields");
    EXPECT_EQ(countRequests("/api/login"), 0);

    // A wrong password.
    click("idField");
    type("demo");
    click("passwordField");
    type("wrong-password");
    key(Qt::Key_Return);
    ASSERT_TRUE(
            driveUntil([&] { return !loginModel()->messageError().isEmpty() && !manager->isRootPopup(); }));
    EXPECT_EQ(countRequests("/api/login"), 1);
    screenshot("login-wrong-password");
    EXPECT_EQ(manager->rootView(), RootStatus::login);

    // The backend fails twice: the network-error popup, and the message under the form once it is closed.
    sim.script("POST", "/api/login",
            {503, {{"Content-Type", "application/json"}}, R"({"code":"503","message":"busy"})", {}, false},
            2);
    click("passwordField");
    type("demo-password");
    click("loginButton");
    ASSERT_TRUE(driveUntil([&] { return countRequests("/api/login") == 3; }));
    ASSERT_TRUE(appears("card"));
    screenshot("popup-networkError");
    click("button");
    EXPECT_FALSE(manager->isRootPopup());
    screenshot("login-network-error");

    // Retried, it succeeds: the main frame for a main member.
    click("loginButton");
    ASSERT_TRUE(appears("mainFrame"));
    EXPECT_EQ(manager->username(), "demo");
    ASSERT_TRUE(appears("serviceList"));
    // Sized by the kit's window helper that the main frame carries.
    ASSERT_TRUE(find("windowSize"));
    EXPECT_EQ(find("windowSize")->property("minimumWidth").toReal(), 412);
    EXPECT_EQ(find("windowSize")->property("minimumHeight").toReal(), 384);
    ASSERT_TRUE(driveUntil([&] { return win().size() == QSize(412, 384); }));
    EXPECT_EQ(win().maximumSize(), QSize(412, 384));
    EXPECT_EQ(win().minimumSize(), QSize(412, 384));
    screenshot("main-services");

    // A pushed screen stands over the tab's screen; its back button pops it off the path only.
    navigation->pushNavigation(Navigation::noticeDetail(101));
    ASSERT_TRUE(appears("noticeDetail"));
    ASSERT_TRUE(stacksSettle());
    EXPECT_EQ(find("noticeDetail")->property("no").toInt(), 101);
    screenshot("main-pushed-screen");
    click("backButton");
    ASSERT_TRUE(driveUntil([&] { return !find("noticeDetail"); }));
    EXPECT_TRUE(navigation->path().isEmpty());
    EXPECT_EQ(navigation->history().size(), 1);

    click("noticeTab");
    ASSERT_TRUE(appears("noticeList"));
    EXPECT_EQ(manager->currentTab(), Tab::notice);
    screenshot("main-notices");
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    screenshot("main-settings");
    click("serviceTab");
    ASSERT_TRUE(appears("serviceList"));

    // Logout: "Cancel" keeps the member, "OK" ends at the login screen.
    click("logout");
    ASSERT_TRUE(appears("card"));
    screenshot("popup-logout");
    click("leftButton");
    EXPECT_EQ(manager->rootView(), RootStatus::navigation);
    click("logout");
    click("rightButton");
    ASSERT_TRUE(appears("login"));
    // Back to the login screen's size, with nothing of the main frame left beside it.
    ASSERT_TRUE(driveUntil([&] { return win().size() == QSize(320, 444); }));
    EXPECT_EQ(win().minimumSize(), win().maximumSize());
    EXPECT_EQ(find("login")->width(), win().width());
    EXPECT_FALSE(find("serviceList"));
    screenshot("login-after-logout");
    EXPECT_EQ(manager->username(), "");
    EXPECT_FALSE(keychainManager->getToken());
}

// A sub member sees the detail of the one service named by the member's ID in the service tab; a
// start with "log in automatically" goes straight to the main frame.
TEST_P(AppUiTest, SubMemberSeesTheirServiceAndAutoLoginSkipsTheForm)
{
    sim.data().member.memberType = "sub";
    open();
    ASSERT_TRUE(appears("login"));
    click("autoLoginCheck");
    click("idField");
    type("demo");
    click("passwordField");
    type("demo-password");
    click("loginButton");
    ASSERT_TRUE(appears("serviceDetail"));
    EXPECT_EQ(manager->userMemberType(), "sub");
    EXPECT_EQ(find("serviceDetail")->property("subID").toString(), "demo");
    screenshot("main-sub-member");

    // The next start: straight to the main frame with the stored token.
    window.reset();
    openStore();
    bus.unsubscribe(&receiver);
    open();
    ASSERT_TRUE(appears("mainFrame"));
    EXPECT_TRUE(find("serviceDetail"));
}

// A keyring that does not answer (its unlock prompt waits) never hides the window: the splash goes on to
// the login screen, which says why and offers a retry; when the keyring answers, the stored auto-login
// happens after all.
TEST_P(AppUiTest, LockedKeyringShowsTheWindowAndKeepsAutoLogin)
{
    storeLogin(true, true);
    keychain.hold();
    awaitKeychain = false;
    openStore();
    bus.unsubscribe(&receiver);
    open();
    ASSERT_TRUE(find("splash")) << "the window shows at once";
    ASSERT_TRUE(appears("keyringMessage"));
    ASSERT_TRUE(find("login"));
    EXPECT_EQ(loginModel()->keyringMessage(), Localization::localized("Keyring_Waiting"));
    EXPECT_TRUE(find("keyringRetry"));
    screenshot("login-keyring-waiting");

    click("keyringRetry"); // the first question still waits: nothing more is asked
    keychain.release();
    ASSERT_TRUE(appears("mainFrame")) << "auto-login once the keyring answered";
    EXPECT_FALSE(find("keyringMessage"));
}

// Another program holds the settings store when the application starts: the window shows at once and
// keeps answering, the login screen says why the saved ID and choices are missing, and nothing is written
// over them; once the store is free they appear. A stored auto-login then happens too.
TEST_P(AppUiTest, StoreLockedAtStartIsWaitedForAndSaid)
{
    for (const bool autoLogin : {false, true}) {
        SCOPED_TRACE(autoLogin ? "auto-login" : "saved ID");
        window.reset();
        storeLogin(autoLogin, true);
        ForeignStoreLock lock(storePath());
        ASSERT_TRUE(lock.isHeld());
        LoopProbe probe;
        openStore();
        bus.unsubscribe(&receiver);
        open();
        ASSERT_TRUE(appears("storeMessage"));
        ASSERT_TRUE(find("login"));
        EXPECT_EQ(loginModel()->storeMessage(), Localization::localized("Store_Waiting"));
        EXPECT_EQ(loginModel()->textID(), "");
        EXPECT_FALSE(loginModel()->isCheckSaveID());
        if (!autoLogin)
            screenshot("login-store-waiting");

        lock.release();
        if (autoLogin) {
            ASSERT_TRUE(appears("mainFrame")) << "auto-login once the store is free";
        } else {
            ASSERT_TRUE(driveUntil([&] { return !find("storeMessage"); }));
            EXPECT_EQ(loginModel()->textID(), "demo");
            EXPECT_TRUE(loginModel()->isCheckSaveID());
            EXPECT_FALSE(loginModel()->isCheckAutoLogin());
            screenshot("login-store-freed");
        }
        probe.stop();
        std::cout << probe.answers.load() << " answers, the longest wait " << probe.longestMs.load()
                  << " ms\n";
        EXPECT_LT(probe.longestMs.load(), 5000) << "the window stopped answering";
        EXPECT_EQ(data->fetchSetting(), (Setting{autoLogin, true, std::nullopt, std::nullopt}));
    }
}

// A keyring that fails its reads: the login screen says so; the retry asks again and, answered, logs in.
TEST_P(AppUiTest, FailedKeyringIsSaidAndRetried)
{
    storeLogin(true, true);
    keychain.unavailable = true;
    openStore();
    bus.unsubscribe(&receiver);
    open();
    ASSERT_TRUE(appears("keyringMessage"));
    EXPECT_EQ(loginModel()->keyringMessage(), Localization::localized("Keyring_Failed"));
    // The retry is the kit's button, and the message stands between the links and the version.
    QQuickItem* retry = find("keyringRetry");
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->property("shownView").toString(), "label");
    QQuickItem* overlay = findIn(retry, "overlay");
    ASSERT_TRUE(overlay);
    const auto label = qobject_cast<QQuickItem*>(overlay->property("item").value<QObject*>());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->property("record").value<OutlineCircleLabelData>().text,
            Localization::localized("Keyring_Retry"));
    const auto sceneRect = [](QQuickItem* item) { return item->mapRectToScene(item->boundingRect()); };
    ASSERT_TRUE(find("links") && find("version") && find("keyringText"));
    EXPECT_GE(sceneRect(find("keyringText")).top(), sceneRect(find("links")).bottom());
    EXPECT_LE(sceneRect(retry).bottom(), sceneRect(find("version")).top());
    EXPECT_GE(retry->height(), 18) << "a button, not a caption";
    screenshot("login-keyring-failed");

    keychain.unavailable = false;
    click("keyringRetry");
    ASSERT_TRUE(appears("mainFrame"));
}

// The keyring refuses the new login's token: the member is told that the login is not kept.
TEST_P(AppUiTest, RefusedTokenWriteIsReported)
{
    open();
    ASSERT_TRUE(appears("login"));
    keychain.refuseWrites = true;
    click("autoLoginCheck");
    click("idField");
    type("demo");
    click("passwordField");
    type("demo-password");
    click("loginButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "keychainSaveFail"; })) << openPopup();
    ASSERT_TRUE(appears("card"));
    screenshot("popup-keychainSaveFail");
    click("button");
    EXPECT_TRUE(appears("mainFrame")) << "this run goes on with the token in memory";

    // The next token save (a renewed token) is refused alike: the member was told once.
    keychainManager->setToken("renewed-token");
    platform::blockingWait(keychainManager->flush());
    settle();
    EXPECT_EQ(openPopup(), "none") << "the same popup at every token save";
}

// Alt with the stored disconnect key takes the VPN down from any screen, behind the busy popup.
TEST_P(AppUiTest, DisconnectShortcutWorksFromEveryScreen)
{
    data->setShortcutDisconnect(std::string("Q"));
    openStore();
    bus.unsubscribe(&receiver);
    int completes = 0;
    bus.subscribe(
            VPNNotification::completeVPN, &receiver,
            [&](const auto& event) { completes += event.object.toBool() ? 0 : 1; },
            platform::EventBus::Delivery::Immediate);
    open();
    ASSERT_TRUE(appears("login"));
    for (int round = 0; round < 2; ++round) {
        currentVPN(VPNType::openVPN);
        key(Qt::Key_Q, Qt::AltModifier);
        ASSERT_TRUE(driveUntil([&] { return completes == round + 1 && !manager->isRootPopup(); }));
        EXPECT_FALSE(vpn->current);
        EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1);
        manager->setRootView(RootStatus::navigation); // the same from the main frame
        ASSERT_TRUE(appears("mainFrame"));
    }
    key(Qt::Key_W, Qt::AltModifier); // another key does nothing
    EXPECT_EQ(completes, 2);
}

// The splash never ends on a dead screen: after two failed starts it offers a retry.
TEST_P(AppUiTest, SplashOffersARetryAfterTwoFailures)
{
    sim.script("GET", "/api/v1/config/version/mac", {503, {}, "{}", {}, false}, 2);
    open();
    ASSERT_TRUE(appears("retryButton"));
    EXPECT_EQ(manager->rootView(), RootStatus::splash);
    screenshot("splash-retry");
    click("retryButton");
    ASSERT_TRUE(appears("login"));
}

// A backend whose certificate the client does not trust (another simulator's authority is the only one
// trusted): the splash, the popup and the login form say that it is the certificate, not the network.
TEST_P(AppUiTest, UntrustedCertificateIsSaidAsSuch)
{
    tools::BackendSim other;
    ASSERT_TRUE(other.start()) << other.error().toStdString();
    api.setTrustedCertificates({other.caCertificate()});
    open();
    ASSERT_TRUE(appears("retryButton"));
    ASSERT_TRUE(find("startFailedText"));
    EXPECT_EQ(find("startFailedText")->property("text").toString(),
            Localization::localized("Certificate_Error_Description"));
    EXPECT_TRUE(sim.requests().empty()) << "nothing was sent to the untrusted backend";
    screenshot("splash-certificate-error");

    api.setTrustedCertificates({sim.caCertificate()});
    click("retryButton");
    ASSERT_TRUE(appears("login"));

    api.setTrustedCertificates({other.caCertificate()});
    click("idField");
    type("demo");
    click("passwordField");
    type("demo-password");
    click("loginButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "certificateError"; })) << openPopup();
    ASSERT_TRUE(appears("card"));
    screenshot("login-certificate-popup");
    click("button");
    ASSERT_TRUE(
            driveUntil([&] { return !loginModel()->messageError().isEmpty() && !manager->isRootPopup(); }));
    EXPECT_EQ(loginModel()->messageError(), Localization::localized("Certificate_Error_Description"));
    EXPECT_EQ(countRequests("/api/login"), 0);
    screenshot("login-certificate-error");
}

// The login form takes the keys as soon as it shows, after the splash and again after a logout: what the
// member types at once (key events to the window, no click first) lands whole in the ID field, or in the
// password field when the ID is saved, and Return goes on from there.
TEST_P(AppUiTest, LoginFormTakesTheKeysAtOnce)
{
    open();
    ASSERT_TRUE(appears("login"));
    type("demo");
    ASSERT_NE(loginModel(), nullptr);
    EXPECT_EQ(loginModel()->textID(), "demo") << "keys typed as the screen showed were lost";
    EXPECT_TRUE(find("idField")->hasActiveFocus());
    EXPECT_EQ(find("login")->property("focusedField").toString(), "username") << "the focus without its look";
    key(Qt::Key_Return);
    type("demo-password");
    key(Qt::Key_Return);
    ASSERT_TRUE(appears("mainFrame"));
    ASSERT_TRUE(driveUntil([&] { return win().size() == QSize(412, 384); }));
    ASSERT_TRUE(stacksSettle());

    click("logout");
    ASSERT_TRUE(appears("card"));
    click("rightButton");
    ASSERT_TRUE(appears("login"));
    type("demo");
    EXPECT_EQ(loginModel()->textID(), "demo") << "after a logout";
    EXPECT_TRUE(find("idField")->hasActiveFocus());

    // A saved ID: the keys go to the password.
    window.reset();
    storeLogin(false, true);
    openStore();
    bus.unsubscribe(&receiver);
    open();
    ASSERT_TRUE(appears("login"));
    type("demo-password");
    EXPECT_EQ(loginModel()->textID(), "demo");
    EXPECT_EQ(loginModel()->textPassword(), "demo-password");
    EXPECT_TRUE(find("passwordField")->hasActiveFocus());
    screenshot("login-saved-id-focus");
    key(Qt::Key_Return);
    EXPECT_TRUE(appears("mainFrame"));
}

// Tab walks the login form in reading order, and what is typed after it lands where it went: ID,
// password, Save ID, auto-login (Space ticks a box), Log in (Space presses it); Shift+Tab walks back.
TEST_P(AppUiTest, TabWalksTheLoginForm)
{
    open();
    ASSERT_TRUE(appears("login"));
    ASSERT_TRUE(stacksSettle());
    LoginViewModel* model = loginModel();
    ASSERT_NE(model, nullptr);
    const bool savedID = model->isCheckSaveID();
    const bool autoLogin = model->isCheckAutoLogin();

    click("idField");
    type("demo");
    key(Qt::Key_Tab);
    type("demo-password");
    EXPECT_EQ(model->textID(), "demo");
    EXPECT_EQ(model->textPassword(), "demo-password") << "the keys after Tab were lost";

    key(Qt::Key_Tab);
    EXPECT_TRUE(find("saveIDCheck")->hasActiveFocus());
    type(" ");
    EXPECT_EQ(model->isCheckSaveID(), !savedID);
    key(Qt::Key_Tab);
    EXPECT_TRUE(find("autoLoginCheck")->hasActiveFocus());
    type(" ");
    EXPECT_EQ(model->isCheckAutoLogin(), !autoLogin);

    // Back to the password field: what is typed there goes on after what it holds.
    key(Qt::Key_Backtab);
    key(Qt::Key_Backtab);
    type("x");
    EXPECT_EQ(model->textPassword(), "demo-passwordx");
    key(Qt::Key_Backspace);

    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_TRUE(find("loginButton")->hasActiveFocus());
    type(" ");
    ASSERT_TRUE(driveUntil([&] { return manager->rootView() == RootStatus::navigation; }))
            << "Space on the focused Log in button did not log in";
}

INSTANTIATE_TEST_SUITE_P(Language, AppUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test

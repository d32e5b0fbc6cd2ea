#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include "AppUiFixture.h"
#include "RAVIX/core/LoginViewModel.h"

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
        return screen ? qobject_cast<LoginViewModel*>(screen->property("viewModel").value<QObject*>()) : nullptr;
    }
};

// The member's road: start, splash, login with every kind of failure, the main frame with its tabs,
// logout.
TEST_P(AppUiTest, MemberRoadFromStartToLogout)
{
    open();
    ASSERT_TRUE(find("splash"));
    screenshot("splash");
    ASSERT_TRUE(appears("login")) << "no stored login: the splash goes to the login screen";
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
    ASSERT_TRUE(driveUntil([&] { return !loginModel()->messageError().isEmpty() && !manager->isRootPopup(); }));
    EXPECT_EQ(countRequests("/api/login"), 1);
    screenshot("login-wrong-password");
    EXPECT_EQ(manager->rootView(), RootStatus::login);

    // The backend fails twice: the network-error popup, and the message under the form once it is closed.
    sim.script("POST", "/api/login", {503, {{"Content-Type", "application/json"}}, R"({"code":"503","message":"busy"})", {}, false}, 2);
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
    screenshot("main-services");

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
    EXPECT_EQ(manager->username(), "");
    EXPECT_FALSE(keychainManager->getToken());
}

INSTANTIATE_TEST_SUITE_P(Language, AppUiTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test

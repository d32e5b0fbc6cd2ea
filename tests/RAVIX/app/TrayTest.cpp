#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include <string>

#include "AppUiFixture.h"
#include "Design/tokens/FontTokens.h"
#include "RAVIX/core/Navigation/NavigationManager.h"
#include "RAVIX/core/Tray/StatusBarController.h"
#include "testbed/TiedChild.h"
#include "tests/support/ChildWaits.h"
#include "tests/support/XServer.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

void ravixBeforeApplication()
{
    ravix::test::startOwnXServer();
    // Qt Quick draws in software, as under the offscreen platform of the other window tests: no GL
    // driver is loaded (Xvfb offers Mesa's, which is unloaded at exit with allocations nobody frees).
    qputenv("QT_QUICK_BACKEND", "software");
}

std::unique_ptr<QGuiApplication> ravixMakeApplication(int& argc, char** argv)
{
    auto app = std::make_unique<QApplication>(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    return app;
}

namespace ravix::test {
namespace {

// The tray over the application's real window on an X server, with a real tray host (trayer) or none.
// The menu is opened with a right click on the icon the host embeds and its items are clicked, as a
// member would; screenshots of the menu go beside the screens'.
class TrayTest : public AppUiFixture
{
protected:
    void TearDown() override
    {
        tray.reset();
        stopTrayHost();
        AppUiFixture::TearDown();
    }

    void startTrayHost()
    {
        host.setProgram(QStringLiteral("trayer"));
        host.setArguments({"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                "--SetDockType", "false", "--SetPartialStrut", "false"});
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ravix::test::tieToTest(host);
        host.start();
        ASSERT_TRUE(host.waitForStarted(-1)) << "trayer: " << host.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitFor([] { return StatusBarController::hasTrayHost(); }, kUnboundedMs))
                << "no tray host came up";
    }

    void stopTrayHost()
    {
        if (host.state() != QProcess::NotRunning) {
            host.terminate();
            host.waitForFinished(5000);
        }
    }

    // The window and the tray, as the application makes them.
    void openWithTray()
    {
        open();
        tray = std::make_unique<StatusBarController>(*services, *window);
        quits = std::make_unique<QSignalSpy>(tray.get(), &StatusBarController::quitRequested);
    }

    // The icon as the host shows it: embedded and given a place on the screen.
    QWidget* trayIconWindow() const
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QSystemTrayIconSys"))
                return widget;
        }
        return nullptr;
    }

    // Opens the menu with a right click on the tray icon.
    QMenu& openMenu()
    {
        QMenu& menu = tray->menu();
        QWidget* icon = trayIconWindow();
        EXPECT_NE(icon, nullptr) << "the tray icon has no window";
        if (icon && QTest::qWaitFor([&] { return icon->isVisible(); }, 5000)) {
            QTest::mouseClick(icon, Qt::RightButton, {}, icon->rect().center());
            EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 5000)) << "the menu did not open";
        }
        QTest::qWait(100);
        return menu;
    }

    // Clicks the menu's item named `name`; the menu closes.
    void choose(const QString& name)
    {
        QMenu& menu = openMenu();
        QAction* action = menu.findChild<QAction*>(name);
        ASSERT_NE(action, nullptr) << name.toStdString();
        ASSERT_TRUE(action->isEnabled()) << name.toStdString();
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu.isVisible(); }, 5000));
        settle();
    }

public:
    struct Item
    {
        std::string name;
        std::string text;
        bool enabled;
    };

protected:
    std::vector<Item> items() const
    {
        std::vector<Item> out;
        for (QAction* action : tray->menu().actions()) {
            if (action->isSeparator())
                out.push_back({"-", "", false});
            else
                out.push_back({action->objectName().toStdString(), action->text().toStdString(),
                        action->isEnabled()});
        }
        return out;
    }

    void menuScreenshot(const QString& name)
    {
        const QString folder =
                qEnvironmentVariable("RAVIX_APP_SCREENS_DIR", QStringLiteral(RAVIX_APP_SCREENS_DIR));
        QDir().mkpath(folder);
        const QImage image = tray->menu().grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QDir(folder).absoluteFilePath(name + "-" + GetParam() + ".png")));
    }

    // A member logged in automatically at start, on the main frame.
    void openLoggedIn()
    {
        storeLogin(true, true);
        openStore();
        bus.unsubscribe(&receiver);
        openWithTray();
        ASSERT_TRUE(appears("mainFrame"));
    }

    QProcess host;
    std::unique_ptr<StatusBarController> tray;
    std::unique_ptr<QSignalSpy> quits;
};

bool operator==(const TrayTest::Item& a, const TrayTest::Item& b)
{
    return a.name == b.name && a.text == b.text && a.enabled == b.enabled;
}

void PrintTo(const TrayTest::Item& item, std::ostream* os)
{
    *os << item.name << " \"" << item.text << "\" " << (item.enabled ? "enabled" : "disabled");
}

std::string text(const char* key)
{
    return Localization::localized(QString::fromLatin1(key)).toStdString();
}

TEST_P(TrayTest, TheMenuFollowsTheLoginState)
{
    startTrayHost();
    openWithTray();
    ASSERT_TRUE(appears("login"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray->trayIcon().geometry().isValid(); }, 5000))
            << "the host did not embed the icon";

    QMenu& menu = openMenu();
    EXPECT_EQ(items(),
            (std::vector<Item>{{"open", text("Open"), true}, {"setting", text("Setting"), false},
                    {"loginout", text("Login"), true}, {"-", "", false}, {"exit", text("Exit"), true}}));
    EXPECT_GE(menu.width(), StatusBarController::kMenuMinimumWidth);
    EXPECT_TRUE(menu.findChild<QAction*>("open")->font().bold());
    // Drawn in the application's face, as the window is.
    EXPECT_EQ(menu.font().family(), FontTokens::regular13().font().family());
    EXPECT_EQ(menu.findChild<QAction*>("open")->font().family(), FontTokens::regular13().font().family());
    menuScreenshot("tray-menu-logged-out");
    menu.close();

    // Logging in rebuilds it at once, without opening it.
    click("idField");
    type("demo");
    click("passwordField");
    type("demo-password");
    click("loginButton");
    ASSERT_TRUE(appears("mainFrame"));
    EXPECT_EQ(items(),
            (std::vector<Item>{{"open", text("Open"), true}, {"setting", text("Setting"), true},
                    {"loginout", text("Logout"), true}, {"-", "", false}, {"exit", text("Exit"), true}}));
    openMenu();
    menuScreenshot("tray-menu-logged-in");
    tray->menu().close();

    // A change the controller was not told of is there the next time the menu opens.
    QSignalSpy rebuilt(&tray->menu(), &QMenu::aboutToShow);
    openMenu();
    EXPECT_EQ(rebuilt.count(), 1);
    tray->menu().close();
}

TEST_P(TrayTest, ClosingHidesTheWindowAndOpenBringsTheSameScreenBack)
{
    startTrayHost();
    openLoggedIn();
    navigation->pushNavigation(Navigation::noticeList());
    settle(400);
    const auto path = navigation->path();

    win().close();
    settle();
    EXPECT_FALSE(win().isVisible());
    EXPECT_EQ(quits->count(), 0) << "closing must not end the application while a tray host runs";
    EXPECT_EQ(manager->rootView(), RootStatus::navigation);

    choose("open");
    ASSERT_TRUE(QTest::qWaitFor([&] { return win().isVisible(); }, 5000));
    EXPECT_EQ(manager->rootView(), RootStatus::navigation);
    EXPECT_EQ(navigation->path(), path);
    EXPECT_TRUE(find("mainFrame"));
}

TEST_P(TrayTest, LoginFromTheTrayBringsTheHiddenWindowOnTheLoginScreen)
{
    startTrayHost();
    openWithTray();
    ASSERT_TRUE(appears("login"));
    win().close();
    settle();
    ASSERT_FALSE(win().isVisible());

    choose("loginout");
    ASSERT_TRUE(QTest::qWaitFor([&] { return win().isVisible(); }, 5000));
    EXPECT_EQ(manager->rootView(), RootStatus::login);
    EXPECT_FALSE(manager->isShowScrollUp());
}

TEST_P(TrayTest, LogoutWhileConnectedEndsOnTheLoginScreenWithTheTunnelDown)
{
    startTrayHost();
    openLoggedIn();
    currentVPN(VPNType::openVPN);
    win().close();
    settle();

    choose("loginout");
    ASSERT_TRUE(
            driveUntil([&] { return manager->rootView() == RootStatus::login && !manager->isRootPopup(); }));
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 1);
    EXPECT_FALSE(vpn->current);
    EXPECT_TRUE(manager->username().isEmpty());
    EXPECT_FALSE(keychainManager->getToken());
    EXPECT_FALSE(win().isVisible()) << "logout leaves the window where it was";
    EXPECT_EQ(items()[2].text, text("Login"));
}

TEST_P(TrayTest, SettingReplacesTheWholeStack)
{
    startTrayHost();
    openLoggedIn();
    navigation->pushNavigation(Navigation::noticeList());
    navigation->pushNavigation(Navigation::noticeDetail(3));
    settle(400);
    win().close();
    settle();

    choose("setting");
    ASSERT_TRUE(QTest::qWaitFor([&] { return win().isVisible(); }, 5000));
    EXPECT_EQ(navigation->path(), QList<Navigation>{Navigation::setting()});
    EXPECT_EQ(navigation->history(), QList<Navigation>{Navigation::setting()});
}

TEST_P(TrayTest, ExitEndsTheApplicationAndLeavesTheTunnelUp)
{
    startTrayHost();
    openLoggedIn();
    currentVPN(VPNType::openVPN);

    choose("exit");
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits->count() == 1; }, 5000));
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 0);
    EXPECT_TRUE(vpn->current);
}

// Without a tray host a hidden window could not come back: closing it ends the application.
TEST_P(TrayTest, WithoutATrayHostClosingEndsTheApplication)
{
    openWithTray();
    ASSERT_TRUE(appears("login"));
    ASSERT_FALSE(StatusBarController::hasTrayHost());
    currentVPN(VPNType::openVPN);

    win().close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quits->count() == 1; }, 5000));
    EXPECT_EQ(factory->count("openvpn.stopAndRemove"), 0);
}

INSTANTIATE_TEST_SUITE_P(Language, TrayTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test

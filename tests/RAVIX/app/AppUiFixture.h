#pragma once

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>
#include <string>

#include "Design/FontLoader.h"
#include "Design/Localization.h"
#include "RAVIX/core/AppWindow.h"
#include "tests/RAVIX/core/AppFixture.h"
#include "testbed/window/WindowDriver.h"

namespace ravix::test {

// The application's real window, offscreen, over the screen-model fixture's parts, in the language the
// test is given (each test runs in a process of its own, so the presets are made in that language). Finds
// parts by objectName, clicks them and types into the focused field as a member would, and writes
// screenshots to <build>/artifacts/app-screens/<name>-<language>.png for people to look at.
class AppUiFixture : public AppFixture, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        Localization::setLanguage(QString::fromLatin1(GetParam()));
        AppFixture::SetUp();
        FontLoader::setPrinter([](const QString&) {});
        FontLoader::registerFonts(
                {FontType::pretendardSemiBold, FontType::pretendardMedium, FontType::pretendardRegular});
        FontLoader::setPrinter(nullptr);
        bus.unsubscribe(&receiver); // the window's root controller answers "Push_Popup"
    }

    void TearDown() override
    {
        window.reset();
        AppFixture::TearDown();
        Localization::setLanguage({});
    }

    // Makes and shows the window on the current store (as a start of the application does).
    void open()
    {
        window = std::make_unique<AppWindow>(*services);
        ASSERT_TRUE(window->isLoaded());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
        settle();
    }

    QQuickWindow& win() { return *window->window(); }

    void settle(int ms = 60) { QTest::qWait(ms); }

    // The first visible item named `name` in the window, or nullptr.
    QQuickItem* find(const QString& name) const { return findIn(window->window()->contentItem(), name); }

    static QQuickItem* findIn(QQuickItem* root, const QString& name) { return test::WindowDriver::findIn(root, name); }

    bool appears(const QString& name)
    {
        return driveUntil([&] { return find(name) != nullptr; });
    }

    // No navigation stack of the window is moving a page in or out.
    bool stacksSettle()
    {
        return QTest::qWaitFor([&] { return !test::WindowDriver::anyStackBusy(window->window()->contentItem()); },
                5000);
    }

    void click(const QString& name) { ASSERT_TRUE(driver().click(name)) << name.toStdString(); }

    // Types `text` (ASCII) into the focused field, key by key.
    void type(const QString& text) { driver().type(text); }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { driver().key(key, modifiers); }

    // The window as it is now, once animations have run.
    void screenshot(const QString& name)
    {
        const QString folder = qEnvironmentVariable("RAVIX_APP_SCREENS_DIR", QStringLiteral(RAVIX_APP_SCREENS_DIR));
        EXPECT_TRUE(driver().screenshot(folder, name + "-" + GetParam() + ".png")) << name.toStdString();
    }

    test::WindowDriver driver() const { return test::WindowDriver(window->window()); }

    std::unique_ptr<AppWindow> window;
};

} // namespace ravix::test

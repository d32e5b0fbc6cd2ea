#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "Design/tokens/ColorTokens.h"
#include "Design/tokens/FontLoader.h"
#include "Design/assets/Localization.h"
#include "RAVIX/core/Root/AppWindow.h"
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

    static QQuickItem* findIn(QQuickItem* root, const QString& name)
    {
        return test::WindowDriver::findIn(root, name);
    }

    bool appears(const QString& name)
    {
        return driveUntil([&] { return find(name) != nullptr; });
    }

    // No navigation stack of the window is moving a page in or out.
    bool stacksSettle()
    {
        return QTest::qWaitFor(
                [&] { return !test::WindowDriver::anyStackBusy(window->window()->contentItem()); }, 5000);
    }

    void click(const QString& name) { ASSERT_TRUE(driver().click(name)) << name.toStdString(); }

    // Types `text` (ASCII) into the focused field, key by key.
    void type(const QString& text) { driver().type(text); }

    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) { driver().key(key, modifiers); }

    // The window as it is now, once animations have run.
    void screenshot(const QString& name)
    {
        const QString folder =
                qEnvironmentVariable("RAVIX_APP_SCREENS_DIR", QStringLiteral(RAVIX_APP_SCREENS_DIR));
        EXPECT_TRUE(driver().screenshot(folder, name + "-" + GetParam() + ".png")) << name.toStdString();
    }

    test::WindowDriver driver() const { return test::WindowDriver(window->window()); }

    // Pixels of about `color` in the band 1 to 5 points outside `item` (where a kit button draws its focus
    // ring), in the window's frame as drawn now. `sidesOnly`: only the band's left and right strips beside
    // the item, which the rings of the rows above and below never reach.
    int pixelsAround(QQuickItem* item, QColor color, bool sidesOnly = false)
    {
        settle(200);
        const QImage image =
                win().grabWindow().scaled(win().size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
        const QRectF area = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRect inner = area.adjusted(-1, -1, 1, 1).toAlignedRect();
        const QRect outer = area.adjusted(-5, sidesOnly ? 0 : -5, 5, sidesOnly ? 0 : 5)
                                    .toAlignedRect()
                                    .intersected(image.rect());
        int count = 0;
        for (int y = outer.top(); y <= outer.bottom(); ++y) {
            for (int x = outer.left(); x <= outer.right(); ++x) {
                if (inner.contains(x, y))
                    continue;
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.red() - color.red()) + std::abs(pixel.green() - color.green())
                                + std::abs(pixel.blue() - color.blue())
                        < 90)
                    ++count;
            }
        }
        return count;
    }

    // On the settings screen: a click gives a check box focus without a ring; Tab brings the ring to a check
    // box, a drop-down and the Save button in turn, one at a time. Screenshots "settings-focus-<kind>" +
    // `suffix`.
    void expectKeyboardFocusRings(const QString& suffix)
    {
        const QColor accent = Color::Brand::primaryMain();
        QQuickItem* const saveID = find("saveIDCheck");
        ASSERT_TRUE(saveID);
        click("saveIDCheck");
        ASSERT_TRUE(saveID->hasActiveFocus());
        EXPECT_EQ(pixelsAround(saveID, accent), 0) << "a click drew the focus ring";

        const struct
        {
            const char* kind;
            int tabs;
            QQuickItem* item;
        } stops[] = {{"check", 1, find("autoLoginCheck")},
                {"dropdown", 2, findIn(find("connectRow"), "dropdown")}, {"button", 2, find("saveButton")}};
        QQuickItem* previous = saveID;
        for (const auto& stop : stops) {
            ASSERT_TRUE(stop.item) << stop.kind;
            for (int i = 0; i < stop.tabs; ++i)
                key(Qt::Key_Tab);
            ASSERT_TRUE(stop.item->hasActiveFocus()) << stop.kind;
            // about half of the ring's length at least: it goes round the whole control
            const int perimeter = int(stop.item->width() + stop.item->height());
            EXPECT_GT(pixelsAround(stop.item, accent), perimeter) << stop.kind << ": no focus ring drawn";
            EXPECT_GT(pixelsAround(stop.item, accent, true), stop.item->height()) << stop.kind;
            EXPECT_EQ(pixelsAround(previous, accent, true), 0) << stop.kind << ": the last ring stays";
            screenshot(QStringLiteral("settings-focus-%1%2").arg(QLatin1String(stop.kind), suffix));
            previous = stop.item;
        }
    }

    std::unique_ptr<AppWindow> window;
};

} // namespace ravix::test

#include <QImage>
#include <QMutex>
#include <QSGRendererInterface>
#include <QStringList>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

#include "ServiceWindowFixture.h"
#include "Utility/Utility.h"
#include "testbed/window/ServiceScreens.h"
#include "tests/RAVIX/core/Services/ServiceFixture.h"
#include "tests/support/XServer.h"

Q_IMPORT_QML_PLUGIN(DesignPlugin)
Q_IMPORT_QML_PLUGIN(RAVIXPlugin)

// The window on an X server with OpenGL, as a member's desktop draws it: Qt Quick's OpenGL scene graph on
// its render thread over Mesa's software rasteriser, where the other window tests draw in software.
void ravixBeforeApplication()
{
    ravix::test::startOwnXServer();
    qunsetenv("QT_QUICK_BACKEND");
    qputenv("QSG_RHI_BACKEND", "opengl");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
}

namespace ravix::test {
namespace {

// Every message Qt logs while a test runs, to find the scene graph's complaints.
class QtMessages
{
public:
    QtMessages()
    {
        s_current = this;
        s_previous = qInstallMessageHandler(&QtMessages::handle);
    }
    ~QtMessages()
    {
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
    }

    // The messages that hold `part`.
    QStringList with(const QString& part) const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.filter(part);
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (s_current) {
            QMutexLocker lock(&s_current->m_mutex);
            s_current->m_lines.push_back(text);
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline QtMessages* s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
    mutable QMutex m_mutex; // the render thread logs too
    QStringList m_lines;
};

// The real window over the services fixture's parts, drawn with OpenGL; screenshots are named
// *-gl-<language>.
class OpenGLWindowTest : public ServiceWindowFixture
{
protected:
    void TearDown() override
    {
        ServiceWindowFixture::TearDown();
        const QStringList complaints = messages.with(QStringLiteral("textureProvider"));
        EXPECT_TRUE(complaints.isEmpty()) << complaints.join('\n').toStdString();
    }

    // Logged in through the form, on the service list with its rows loaded, on the OpenGL path.
    void loggedIn()
    {
        open();
        ASSERT_EQ(win().rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL)
                << "the window does not draw with OpenGL here";
        ASSERT_TRUE(appears("login"));
        screenshot("login-gl");
        click("idField");
        type("demo");
        click("passwordField");
        type("demo-password");
        click("loginButton");
        ASSERT_TRUE(appears("serviceList"));
        ASSERT_TRUE(driveUntil([&] { return row(kStaticService) && !find("fullIndicator"); }));
        ASSERT_TRUE(stacksSettle());
    }

    QQuickItem* row(const QString& subID) { return ServiceScreens::row(win().contentItem(), subID); }

    QRectF sceneRect(QQuickItem* item) const
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // The window's frame as drawn now, once animations have run, in scene coordinates.
    QImage frame()
    {
        settle(320);
        QImage image = win().grabWindow();
        return image.scaled(win().size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }

    // The pixels of `area` (scene) in `image` whose colour differs clearly from `background`.
    static int inkIn(const QImage& image, const QRectF& area, QColor background)
    {
        const QRect box = area.toAlignedRect().intersected(image.rect());
        int ink = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                const int distance = std::abs(pixel.red() - background.red())
                        + std::abs(pixel.green() - background.green())
                        + std::abs(pixel.blue() - background.blue());
                if (distance > 60)
                    ++ink;
            }
        }
        return ink;
    }

    // The drop-down button of a shortcut row.
    void openList(const QString& rowName)
    {
        QQuickItem* dropdown = find(rowName) ? findIn(find(rowName), "dropdown") : nullptr;
        ASSERT_NE(dropdown, nullptr) << rowName.toStdString();
        QTest::mouseClick(&win(), Qt::LeftButton, {}, sceneRect(dropdown).center().toPoint());
        settle();
    }

    // Every row of the open list `listName` that its box shows has its text drawn: its text area holds
    // the text's colour, not only the row's background.
    void expectRowsDrawn(const QString& listName)
    {
        QQuickItem* list = find(listName);
        ASSERT_NE(list, nullptr) << listName.toStdString();
        QQuickItem* box = findIn(list, "box");
        ASSERT_NE(box, nullptr);
        const QImage image = frame();
        const QRectF shown = sceneRect(box);
        int probed = 0;
        for (int index = 0;; ++index) {
            QQuickItem* item = findIn(list, QStringLiteral("row%1").arg(index));
            if (!item)
                break;
            QQuickItem* text = findIn(item, "text");
            QQuickItem* background = findIn(item, "background");
            ASSERT_TRUE(text && background);
            const QRectF area = sceneRect(text);
            if (!shown.contains(area))
                continue; // scrolled out of the box
            ++probed;
            const QColor fill = background->property("fillColor").value<QColor>();
            EXPECT_GT(inkIn(image, area, fill), 4)
                    << listName.toStdString() << " row " << index << " \""
                    << text->property("text").toString().toStdString() << "\" shows no text";
        }
        EXPECT_GE(probed, 3) << listName.toStdString() << " shows too few rows";
    }

    QtMessages messages;
};

// The shortcut lists draw their rows; Save and a popup leave no list over the dimmed window.
TEST_P(OpenGLWindowTest, SettingsListsDrawTheirItems)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    ASSERT_TRUE(stacksSettle());
    screenshot("settings-gl");

    const struct
    {
        const char* row;
        const char* list;
    } lists[] = {{"connectRow", "connectList"}, {"disconnectRow", "disconnectList"}};
    for (const auto& each : lists) {
        openList(each.row);
        ASSERT_TRUE(appears(each.list)) << each.list;
        expectRowsDrawn(each.list);
        screenshot(QStringLiteral("settings-%1-gl").arg(each.list));
        click("username"); // a tap elsewhere closes it
        ASSERT_FALSE(find(each.list));
    }

    // Save closes the open list before its popup.
    openList("connectRow");
    ASSERT_TRUE(appears("connectList"));
    click("saveButton");
    ASSERT_TRUE(appears("card"));
    EXPECT_FALSE(find("connectList")) << "the list outlived Save";
    screenshot("popup-saveSetting-gl");
    click("button");
    ASSERT_TRUE(driveUntil([&] { return !manager->isRootPopup(); }));

    // A popup over an open list dims it like the rest of the window.
    openList("disconnectRow");
    ASSERT_TRUE(appears("disconnectList"));
    const QRectF listArea = sceneRect(find("disconnectList")).adjusted(3, 3, -3, -3);
    const QImage before = frame();
    click("resetButton");
    ASSERT_TRUE(appears("card"));
    const QImage after = frame();
    const QRectF card = sceneRect(find("card"));
    int compared = 0;
    for (const QPointF corner :
            {listArea.topLeft(), listArea.topRight(), listArea.bottomLeft(), listArea.bottomRight()}) {
        if (card.contains(corner))
            continue;
        ++compared;
        const QPoint at = corner.toPoint();
        EXPECT_LT(qGray(after.pixel(at)), qGray(before.pixel(at)))
                << "the list is not under the dim layer at " << at.x() << "," << at.y();
    }
    EXPECT_GT(compared, 0);
    screenshot("popup-resetVPN-over-list-gl");
    click("leftButton");
}

// The keyboard's focus ring on the OpenGL path.
TEST_P(OpenGLWindowTest, KeyboardFocusIsRinged)
{
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    click("settingTab");
    ASSERT_TRUE(appears("setting"));
    ASSERT_TRUE(stacksSettle());
    expectKeyboardFocusRings(QStringLiteral("-gl"));
}

// The other screens on the OpenGL path: the service list, the detail before and after a connect, the
// notices. Their screenshots are for people to look at; the test fails on the scene graph's complaints.
TEST_P(OpenGLWindowTest, ScreensDraw)
{
    if (!Utility::macAddress())
        GTEST_SKIP() << "no Ethernet interface gives this device an identifier";
    ASSERT_NO_FATAL_FAILURE(loggedIn());
    screenshot("services-gl");

    ASSERT_NO_FATAL_FAILURE(driver().clickItem(row(kDynamicService)));
    ASSERT_TRUE(appears("serviceDetail"));
    ASSERT_TRUE(driveUntil([&] {
        auto* detail = ServiceScreens::detail(win().contentItem());
        return detail && detail->hasServiceData();
    }));
    ASSERT_TRUE(stacksSettle());
    screenshot("service-detail-gl");
    click("connectButton");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "connect"; }));
    screenshot("service-connecting-gl");
    ASSERT_TRUE(driveUntil([&] { return openPopup() == "none" && vpn->current; }));
    bus.post(NotificationName::vpnStatusDidChange, QVariant::fromValue(platform::VPNStatus::Connected));
    ASSERT_TRUE(driveUntil([&] {
        auto* detail = ServiceScreens::detail(win().contentItem());
        return detail->vpnStatus() == platform::VPNStatus::Connected && !detail->connectDate().isEmpty();
    }));
    screenshot("service-detail-connected-gl");

    click("noticeTab");
    ASSERT_TRUE(appears("card0"));
    ASSERT_TRUE(stacksSettle());
    screenshot("notices-gl");
}

INSTANTIATE_TEST_SUITE_P(Language, OpenGLWindowTest, ::testing::Values("en", "ko"),
        [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace ravix::test

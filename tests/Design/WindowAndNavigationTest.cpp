/*
 * Exercises window sizing and styling, then the navigation and scroll layouts, against real
 * windows. Sizing and flag rules run on bare QWindow objects, while the QML types are made in the
 * fixture's window. Some effects arrive after the call that causes them, so tests poll for the
 * result, wait out transitions or settle before reading properties. Within a test the steps build
 * on each other, since the window or layout keeps its state between them.
 */
#include "KitFixture.h"

#include "Design/window/WindowStyle.h"

#include "tests/support/Eventually.h"

#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>

namespace ravix::test {
namespace {

class WindowAndNavigationTest : public KitFixture
{
protected:
    QQuickItem* stack(QQuickItem* layout) { return part(layout, "stack"); }
    int depth(QQuickItem* layout) { return layout->property("depth").toInt(); }
    // Gives an invalid QVariant when the current page is not an item.
    QVariant currentValue(QQuickItem* layout)
    {
        auto* page = layout->property("currentPage").value<QQuickItem*>();
        return page ? page->property("value") : QVariant();
    }
    void settleTransitions() { QTest::qWait(400); } // the stack's push and pop animations
};

} // namespace

TEST_F(WindowAndNavigationTest, ContentSizeIsExactForFixedAndFreeWindows)
{
    struct Case
    {
        const char* name;
        QSize minimum;
        QSize maximum;
        QSize expectedMinimum;
        QSize expectedMaximum;
    };
    // Taken from a fresh window, so the table holds Qt's own default limit and not a copied
    // number.
    const QSize unbounded = QWindow().maximumSize();
    // A fixed window (minimum equal to maximum) stays fixed, with both limits moved to the new
    // size. A free window whose limits already admit 412 by 384 keeps them. When only the minimum
    // of 500 by 500 is in the way, it drops to the content size and the maximum stays.
    const Case cases[] = {
            {"FixedSplashToMainFrame", {320, 444}, {320, 444}, {412, 384}, {412, 384}},
            {"FreeWindowKeepsRoomyLimits", {100, 100}, unbounded, {100, 100}, unbounded},
            {"LimitsInTheWayAreWidened", {500, 500}, {600, 600}, {412, 384}, {600, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWindow window;
        window.setMinimumSize(c.minimum);
        window.setMaximumSize(c.maximum);
        window.resize(c.minimum);
        WindowStyle::setContentSize(&window, {412, 384});
        EXPECT_EQ(window.size(), QSize(412, 384));
        EXPECT_EQ(window.minimumSize(), c.expectedMinimum);
        EXPECT_EQ(window.maximumSize(), c.expectedMaximum);
    }
}

TEST_F(WindowAndNavigationTest, WindowMinSizeSizesTheWindowOnceWhenMade)
{
    // Starting away from 412 by 384 makes the later change visible.
    quick.window().resize(600, 600);
    QQuickItem* branch =
            make("WindowMinSize { minimumWidth: 412; minimumHeight: 384; Rectangle { objectName: "
                 "\"screen\"; anchors.fill: parent } }");
    ASSERT_NE(branch, nullptr);
    ASSERT_TRUE(ravix::test::eventually([&] { return quick.window().size(); }, QSize(412, 384)))
            << "the window never took the first branch's minimum size";
    EXPECT_EQ(part(branch, "screen")->size(), QSizeF(412, 384));

    // A size of its own, as if the user had resized the window: changing the minimums afterwards
    // must not pull the window to 320 by 444.
    quick.window().resize(500, 500);
    branch->setProperty("minimumWidth", 320); // only the frame's minimum follows
    branch->setProperty("minimumHeight", 444);
    quick.settle();
    EXPECT_EQ(quick.window().size(), QSize(500, 500));
    // The frame fills the window, since 500 exceeds its new minimum height of 444.
    EXPECT_EQ(branch->height(), 500);

    // A newly made item applies its minimum once again, even though the window has been resized
    // since.
    QQuickItem* next = make("WindowMinSize { minimumWidth: 320; minimumHeight: 444 }"); // the next branch
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(ravix::test::eventually([&] { return quick.window().size(); }, QSize(320, 444)))
            << "the window never took the next branch's minimum size";
}

TEST_F(WindowAndNavigationTest, AnAccessorWithoutAWindowNeverCalls)
{
    // Built by hand because QuickFixture::create puts each item into the window, and this accessor
    // must start without one.
    QQmlComponent component(&quick.engine());
    component.setData("import Design\nWindowAccessor {}", QUrl("qrc:/test/Accessor.qml"));
    // The pointer stays the owner: setParentItem below sets only the visual parent, not the
    // QObject parent.
    std::unique_ptr<QObject> object(component.create());
    auto* accessor = qobject_cast<QQuickItem*>(object.get());
    ASSERT_NE(accessor, nullptr);
    // The signal is checked by its signature string, as the C++ type here is only QQuickItem.
    QSignalSpy found(accessor, SIGNAL(windowFound(QVariant)));
    QTest::qWait(50);
    // The accessor's one chance to find a window has passed by now, so joining a scene later must
    // stay silent.
    accessor->setParentItem(quick.window().contentItem()); // too late
    QTest::qWait(50);
    EXPECT_EQ(found.count(), 0);

    QQuickItem* inWindow =
            make("WindowAccessor { property var seen; onWindowFound: window => seen = window }");
    ASSERT_NE(inWindow, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return inWindow->property("seen").value<QObject*>() == &quick.window();
    })) << "the accessor in a window never called with it";
}

TEST_F(WindowAndNavigationTest, StylingGivesCloseAndMinimiseOnlyToAWindowWithAllButtons)
{
    struct Case
    {
        const char* name;
        Qt::WindowFlags flags;
        Qt::WindowFlags expected;
    };
    const Qt::WindowFlags styled = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
            | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;
    const Qt::WindowFlags noZoom =
            Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    // Plain Qt::Window counts as having all buttons and ends up like the explicit set of three:
    // close and minimise stay, maximise goes. A window already lacking maximise, or a tool window,
    // must come back with its flags unchanged.
    const Case cases[] = {
            {"DefaultWindow", Qt::Window, styled},
            {"AllThreeButtons",
                    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint
                            | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint,
                    styled},
            {"WithoutZoomKeepsItsButtons", noZoom, noZoom},
            {"ToolWindow", Qt::Tool, Qt::Tool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWindow window;
        window.setFlags(c.flags);
        WindowStyle::styleWindow(&window);
        EXPECT_EQ(window.flags(), c.expected);
    }
    WindowStyle::styleWindow(nullptr); // no window: nothing happens

    // The controller styles the application's first window, later, not while it is made.
    QWindow* first = QGuiApplication::topLevelWindows().value(0);
    ASSERT_NE(first, nullptr);
    // Read before the controller exists, because its styling would change the flags.
    const Qt::WindowFlags before = first->flags();
    QQuickItem* controller = make("WindowController {}");
    ASSERT_NE(controller, nullptr);
    // The wait applies only when the first window starts with plain flags, the case for which
    // `styled` is the known outcome.
    if (before == Qt::Window) {
        EXPECT_TRUE(ravix::test::eventually([&] { return first->flags(); }, styled))
                << "the first window was never styled";
    }
}

TEST_F(WindowAndNavigationTest, RootLayoutMirrorsThePathAndBuildsItsContentOnce)
{
    QQuickItem* layout = make(R"(
        NavigationRootLayout {
            width: 300; height: 400
            backgroundColor: "white"
            content: Component {
                Rectangle {
                    objectName: "rootContent"
                    implicitWidth: 120; implicitHeight: 80
                }
            }
            destination: Component {
                Rectangle { required property var value; required property int index; color: "gray" }
            }
        })");
    ASSERT_NE(layout, nullptr);
    QQuickItem* content = part(layout, "rootContent");
    // Centred by (300 - 120) / 2 = 90 and (400 - 80) / 2 = 160.
    EXPECT_EQ(rect(content, layout), QRectF(90, 160, 120, 80)); // its own size, centred
    EXPECT_EQ(part(layout, "background")->size(), QSizeF(300, 400));

    struct Step
    {
        const char* name;
        QVariantList path;
        int depth;
        QVariant current;
    };
    // The root counts as one level, so depth is the path length plus one: {"notice", 7} gives 3.
    // Each step starts from the path before it. Replacing the top keeps depth 2 and changes only
    // the value, so depth alone would not reveal a stale page.
    const Step steps[] = {
            {"PushTwo", {"notice", 7}, 3, 7},
            {"PopOne", {"notice"}, 2, "notice"},
            {"ReplaceTheTop", {"setting"}, 2, "setting"},
            {"Grow", {"setting", "service", "detail"}, 4, "detail"},
            {"EmptyShowsTheRoot", {}, 1, QVariant()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        layout->setProperty("path", step.path);
        // Depth and current page are read only after the push or pop animation has had time to
        // end.
        settleTransitions();
        EXPECT_EQ(depth(layout), step.depth);
        // At depth 1 the root is showing, which is not made from `destination` and has no `value`
        // to compare.
        if (step.depth > 1) {
            EXPECT_EQ(currentValue(layout), step.current);
        }
    }
    // Comparing pointers proves identity; a rebuilt item with the same name would be a different
    // object.
    EXPECT_EQ(part(layout, "rootContent"), content); // the same content, never built again
}

TEST_F(WindowAndNavigationTest, LayoutStretchesItsContentOverTheColour)
{
    QQuickItem* layout = make(R"(
        NavigationLayout {
            width: 300; height: 400
            backgroundColor: "#eeeeee"
            isFullBackground: false
            content: Component { Rectangle { objectName: "content"; implicitWidth: 50; implicitHeight: 50 } }
        })");
    ASSERT_NE(layout, nullptr);
    // The implicit 50 by 50 is ignored here, whereas the root layout keeps its content's own size
    // and centres it.
    EXPECT_EQ(part(layout, "content")->size(), QSizeF(300, 400));
    EXPECT_EQ(part(layout, "background")->size(), QSizeF(300, 400));
}

TEST_F(WindowAndNavigationTest, ScrollUpViewShowsTheFlagBeyondThreeHundredPoints)
{
    QQuickItem* view = make(R"(
        ScrollUpScrollView {
            width: 200; height: 300
            Rectangle { width: 200; height: 2000; color: "lightgray" }
        })");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->property("isShowScrollUp").toBool());
    // The content is 2000 high in a view of 300, so it can scroll up to 1700 and 400 is a
    // reachable position beyond the threshold. QML functions are called by name and take their
    // arguments as QVariant.
    QMetaObject::invokeMethod(view, "scrollTo", Q_ARG(QVariant, 400));
    quick.settle();
    EXPECT_TRUE(view->property("isShowScrollUp").toBool());
    // Returning to the top must clear the flag as well as the offset, so both are checked.
    QMetaObject::invokeMethod(view, "scrollToTop");
    quick.settle();
    EXPECT_FALSE(view->property("isShowScrollUp").toBool());
    EXPECT_EQ(view->property("contentY").toReal(), 0);
}

} // namespace ravix::test

/*
 * Drives a bottom sheet and its rows in a real Qt Quick window with simulated clicks and drags.
 * The QML owner holds the shown flag and the chosen index, passes them to the sheet, and on each
 * request logs it and writes the new value back, so a tap or drag goes round the whole loop. The
 * fixture builds that owner and waits for the slide to finish before a test starts. Tests that
 * show or hide the sheet again have to wait likewise, and clear the log, before they judge what
 * comes next.
 */
#include "tests/Design/KitFixture.h"

#include "Design/bottom_sheets/BottomSheetData.h"
#include "Design/tokens/FontTokens.h"

#include "tests/support/Eventually.h"

#include <QTest>

namespace ravix::test {
namespace {

// Text colour of the rows that are not chosen; the chosen row is blue, so the colour tells which
// record a row uses.
const QColor ink(0x22, 0x22, 0x22);

// The sizes given here come back as plain numbers in the row icon test (8 + 16 + 6, and 24 for
// twice the vertical padding), so change them together.
BasicBottomSheetItemData rowStyle(const QColor& textColor, QString icon = {},
        IconAlignment alignment = IconAlignment::left)
{
    return BasicBottomSheetItemData{.textColor = textColor,
            .font = FontTokens::regular14(),
            .backgroundColor = Qt::white,
            .cornerRaius = 6,
            .verticalPadding = 12,
            .horizontalPadding = 8,
            .icon = std::move(icon),
            .iconColor = Qt::red,
            .iconAlignment = alignment,
            .iconSize = 16,
            .spacing = 6};
}

// An owner that answers the sheet's requests as the popup renderer does, and logs them in order.
const QString owner = R"(
    Item {
        id: owner
        property bool show: true
        property var chosen: 1
        property var log: []
        property var rec
        property var enable
        property var select
        property real startHeight: -1
        width: 320; height: 480
        Component.onCompleted: startHeight = sheet.measuredHeight
        HeaderBottomSheet {
            id: sheet
            objectName: "sheet"
            isShow: owner.show
            indexSelect: owner.chosen
            list: ["OpenVPN", "IKEv2", "IKEv2"]
            record: owner.rec
            enable: owner.enable
            select: owner.select
            header: Component { Rectangle { objectName: "handle"; implicitWidth: 34; implicitHeight: 3; radius: 2 } }
            item: Component { BasicBottomSheetItem {} }
            onIndexSelected: index => { owner.log = owner.log.concat(["index " + index]); owner.chosen = index }
            onShowRequested: show => { owner.log = owner.log.concat(["show " + show]); owner.show = show }
        }
    })";

class BottomSheetTest : public KitFixture
{
protected:
    void SetUp() override
    {
        // Matches the owner's 320 by 480, so window coordinates and the owner's coordinates agree
        // and rest() can count from 480.
        quick.window().resize(320, 480);
        // The geometry checks depend on these numbers: 20 is the side padding of the rows, 5 the
        // space above the header and 13 the space below it.
        const HeaderBottomSheetData sheet(QColor(0, 0, 0, 128), Qt::white, 12, 20, 5, 40, 13);
        root = make(owner,
                {{"rec", QVariant::fromValue(sheet)}, {"enable", QVariant::fromValue(rowStyle(ink))},
                        {"select", QVariant::fromValue(rowStyle(Qt::blue))}});
        ASSERT_NE(root, nullptr);
        panel = part(root, "panel");
        // Lets the slide-in end; until then the panel is still moving, and positions read from it
        // would be wrong.
        QTest::qWait(350); // shown
    }

    QStringList log() { return root->property("log").toStringList(); }
    void clearLog() { root->setProperty("log", QVariantList{}); }
    // The panel's y when fully shown, its bottom edge on the window's. It is worked out on each
    // call because the panel's height can change.
    qreal rest() { return 480 - panel->height(); }

    // Presses at `from`, moves by `path` (a list of offsets from the start, in order), and releases.
    void drag(QPoint from, const QList<QPoint>& path)
    {
        QTest::mouseMove(&quick.window(), from);
        QTest::mousePress(&quick.window(), Qt::LeftButton, {}, from);
        for (const QPoint& step : path) {
            QTest::mouseMove(&quick.window(), from + step, 5);
            // Overwritten at each step, so after the loop it holds the position at the last move,
            // before the release can snap the panel back or dismiss it.
            panelDuringDrag = panel->y();
        }
        QTest::mouseRelease(&quick.window(), Qt::LeftButton, {}, from + path.last(), 5);
        quick.settle();
    }

    // Ten moves straight down, or up for a negative dy. Multiplying before dividing makes the last
    // step exactly dy: 101 gives 10, 20, 30 and so on up to 90, then 101.
    static QList<QPoint> straight(int dy)
    {
        QList<QPoint> path;
        for (int step = 1; step <= 10; ++step)
            path << QPoint(0, dy * step / 10);
        return path;
    }

    QQuickItem* root = nullptr;
    QQuickItem* panel = nullptr;
    // Panel position at the last move of the latest drag(), in the panel's own y; subtract rest()
    // to get the offset.
    qreal panelDuringDrag = 0;
};

} // namespace

TEST_F(BottomSheetTest, RowsAreByPositionAndOnlyTheChosenOneUsesSelect)
{
    const QColor colors[] = {ink, Qt::blue, ink}; // two equal texts are two rows
    for (int i = 0; i < 3; ++i) {
        QQuickItem* text = part(part(root, QStringLiteral("row%1").arg(i).toLatin1()), "text");
        EXPECT_EQ(text->property("color").value<QColor>(), colors[i]) << i;
    }
    // Under the header (3 high) and headerPadding; rows as wide as the panel's column.
    QQuickItem* handle = part(root, "handle");
    // Centred across the panel: (320 - 34) / 2 = 143.
    EXPECT_EQ(rect(handle, panel), QRectF(143, 5, 34, 3));
    EXPECT_EQ(rect(part(root, "row0"), panel).topLeft(), QPointF(20, 5 + 3 + 13));
    // The window's 320 less 20 of padding on either side.
    EXPECT_EQ(part(root, "row0")->width(), 280);
    EXPECT_EQ(panel->y(), rest());

    root->setProperty("chosen", QVariant()); // nothing chosen: every row enable
    quick.settle();
    EXPECT_EQ(part(part(root, "row1"), "text")->property("color").value<QColor>(), ink);
}

// The hidden panel lies 500 down until it is measured, once, after it is made; the rows are those of the
// first list: a new list does not replace them, a write to `rows` does without measuring again.
TEST_F(BottomSheetTest, PanelIsMeasuredOnceAndRowsKeepTheFirstList)
{
    QQuickItem* sheet = part(root, "sheet");
    // The owner read this while it was being completed, before the panel had been measured, so it
    // is the starting value and not a real height.
    EXPECT_EQ(root->property("startHeight").toReal(), 500);
    const qreal first = panel->height();
    EXPECT_EQ(sheet->property("measuredHeight").toReal(), first);

    sheet->setProperty("list", QStringList{"WireGuard"});
    quick.settle();
    // A third row is still there, so the one-entry list did not rebuild the rows.
    ASSERT_NE(part(root, "row2"), nullptr);
    EXPECT_EQ(part(part(root, "row0"), "text")->property("text").toString(), "OpenVPN");

    sheet->setProperty("rows", QStringList{"WireGuard"});
    quick.settle();
    EXPECT_EQ(part(part(root, "row0"), "text")->property("text").toString(), "WireGuard");
    EXPECT_LT(panel->height(), first);
    root->setProperty("show", false);
    // The slide ends at the height measured first, not at the panel's present, smaller height.
    ASSERT_TRUE(ravix::test::eventually([&] { return sheet->property("slide").toReal(); }, first))
            << "the sheet never slid out";
    // Since the panel has become shorter than its slide, it ends below the window's bottom edge by
    // the difference, first - height.
    EXPECT_EQ(panel->y(), 480 - panel->height() + first);
}

TEST_F(BottomSheetTest, ARowTapChoosesThenHidesAndTheBackdropHides)
{
    // The index has to be reported before the request to hide, and the log keeps that order.
    click(part(root, "row2"));
    EXPECT_EQ(log(), (QStringList{"index 2", "show false"}));
    QTest::qWait(350);
    EXPECT_GE(panel->y(), 480); // out of the window

    // The owner obeyed the request to hide, so it has to be shown again, and the slide awaited,
    // before the next tap.
    root->setProperty("show", true);
    QTest::qWait(350);
    clearLog();
    click(part(root, "row2")); // the chosen row again
    EXPECT_EQ(log(), (QStringList{"index 2", "show false"}));

    root->setProperty("show", true);
    QTest::qWait(350);
    clearLog();
    // A point high in the window, above the panel, so the click meets the backdrop: it asks to
    // hide and reports no index.
    QTest::mouseClick(&quick.window(), Qt::LeftButton, {}, QPoint(160, 40));
    EXPECT_EQ(log(), (QStringList{"show false"}));
}

TEST_F(BottomSheetTest, ADragOfMoreThanAHundredPointsDismisses)
{
    struct Case
    {
        const char* name;
        QList<QPoint> path;
        QStringList expected;
        qreal offsetDuringDrag; // of the panel, at the last move
    };
    // The limit is exclusive: 100 keeps the sheet and 101 dismisses it. A drag that is kept still
    // asks for "show true". Going above the start does not move the panel, so after 60 down and
    // then -20 it stays at 60. Moving 6 points on a row is still a tap, and the panel does not
    // follow.
    const Case cases[] = {
            {"ExactlyAHundredKeeps", straight(100), {"show true"}, 100},
            {"MoreDismisses", straight(101), {"show false"}, 101},
            {"UpwardOnlyNeverLifts", straight(-80), {"show true"}, 0},
            {"DownThenAboveTheStartKeepsSixty", straight(60) + QList<QPoint>{{0, -20}}, {"show true"}, 60},
            {"ShortMoveOnARowIsATap", {{0, 3}, {0, 6}}, {"index 0", "show false"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that dismiss leave the sheet hidden, so each one starts by showing it again and
        // emptying the log.
        root->setProperty("show", true);
        QTest::qWait(350);
        clearLog();
        // Taken only after the wait, because the row travels with the panel.
        const QPoint onFirstRow = centreOf(part(root, "row0"));
        drag(onFirstRow, c.path);
        EXPECT_EQ(log(), c.expected);
        // Offset from the resting place at the last move, not the distance the pointer went.
        EXPECT_EQ(panelDuringDrag - rest(), c.offsetDuringDrag);
        if (c.expected == QStringList{"show true"}) {
            EXPECT_EQ(panel->y(), rest()); // back at rest, at once
        }
    }
}

TEST_F(BottomSheetTest, AHiddenSheetTakesNoInput)
{
    root->setProperty("show", false);
    QTest::qWait(350);
    clearLog();
    QTest::mouseClick(&quick.window(), Qt::LeftButton, {}, QPoint(160, 40));
    // On a shown sheet the first drag would ask for "show true" and the second, past 100, for
    // "show false"; a hidden one must log neither.
    drag(QPoint(160, 300), straight(30));
    drag(QPoint(160, 300), straight(150));
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(part(root, "backdrop")->opacity(), 0);
}

TEST_F(BottomSheetTest, RowIconStandsBeforeTheTextOrAtTheTrailingEnd)
{
    struct Case
    {
        const char* name;
        QString icon;
        IconAlignment alignment;
        bool left;
        bool right;
    };
    const Case cases[] = {{"NoIcon", "", IconAlignment::right, false, false},
            {"Left", "Check", IconAlignment::left, true, false},
            {"Right", "Check", IconAlignment::right, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is given no width of its own, so the 300 expected below comes from its parent.
        QQuickItem* holder =
                make("Item { property var rec; width: 300; BasicBottomSheetItem { objectName: \"row\"; "
                     "text: \"Tab_Service\"; record: parent.rec } }",
                        {{"rec", QVariant::fromValue(rowStyle(ink, c.icon, c.alignment))}});
        ASSERT_NE(holder, nullptr);
        QQuickItem* row = part(holder, "row");
        QQuickItem* text = part(row, "text");
        EXPECT_EQ(text->property("text").toString(), "Tab_Service"); // shown as it stands
        EXPECT_EQ(part(row, "iconLeft")->isVisible(), c.left);
        EXPECT_EQ(part(row, "iconRight")->isVisible(), c.right);
        EXPECT_EQ(row->width(), 300);
        // With a leading icon the text starts after padding, icon and spacing: 8 + 16 + 6 = 30.
        // Otherwise, a trailing icon included, it starts at the padding.
        EXPECT_EQ(text->x(), c.left ? 8 + 16 + 6 : 8);
        if (c.right) {
            EXPECT_EQ(rect(part(row, "iconRight"), row).right(), 300 - 8);
            EXPECT_EQ(part(row, "iconRight")->property("tint").value<QColor>(), QColor(Qt::red));
        }
        // The taller of text and icon sets the height, plus 12 above and below; without an icon
        // only the text counts.
        EXPECT_EQ(row->height(), std::max<qreal>(text->height(), c.icon.isEmpty() ? 0 : 16) + 24);
    }
}

} // namespace ravix::test

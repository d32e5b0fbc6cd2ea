/*
 * Checks the design kit's QML components against the C++ records that configure them. A test
 * builds its component with make() from a line of QML and a map of properties, then finds the
 * inner parts by name and compares visibility, size, place and colour. Expected numbers are worked
 * out from the record's own fields, so a changed padding or width there has to be carried into the
 * expectations. Pointer tests send real mouse events to the fixture's window and let it settle
 * before they read the result.
 */
#include "KitFixture.h"

#include "Design/dropdowns/BoxDropdownData.h"
#include "Design/labels/BoxLabelData.h"
#include "Design/labels/CircleLabelData.h"
#include "Design/tokens/FontLoader.h"
#include "Design/tokens/FontTokens.h"
#include "Design/labels/LabelData.h"
#include "Design/buttons/SquareCheckboxData.h"

#include "tests/support/Eventually.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace ravix::test {
namespace {

const QColor ink(0x22, 0x22, 0x22);
const LinearGradientData plain; // no colours: paints nothing

// Adds a builder for the outlined box label, whose test needs the same record with different text,
// icon and icon side.
class ComponentTest : public ravix::test::KitFixture
{
protected:
    static QVariant boxRecord(QString text, QString icon, IconAlignment alignment)
    {
        // The label test depends on two of these numbers: verticalPadding 8 adds 16 to the height,
        // and borderWidth 2 puts the border 1 outside the box on each side.
        return QVariant::fromValue(OutlineBoxLabelData{.text = std::move(text),
                .textColor = ink,
                .font = FontTokens::regular13(),
                .icon = std::move(icon),
                .iconSize = 16,
                .iconColor = ink,
                .iconAlignment = alignment,
                .backgroundColor = Qt::white,
                .background = plain,
                .borderColor = Qt::gray,
                .borderWidth = 2,
                .spacing = 6,
                .horizontalPadding = 12,
                .verticalPadding = 8,
                .cornerRadius = 4});
    }
};

// Gives the view that currently lies over the button, read from the "overlay" part's `item`
// property. The result is null when the part is missing or holds no item, so callers assert it
// before use.
QQuickItem* overlayItem(QQuickItem* button)
{
    auto* loader = QuickFixture::part<QObject>(button, "overlay");
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

} // namespace

TEST_F(ComponentTest, StyledTextLinesAreLineHeightApart)
{
    // The last face does not exist, so Qt falls back to another one. The line height of 30 must
    // still hold then, giving 60 for two lines.
    for (const FontData& font :
            {FontTokens::regular13(), FontTokens::semiBold16(), FontData("NoSuchFace", 12, 30, 0)}) {
        // The doubled backslash leaves `\n` for QML to read, which turns it into the line break.
        QQuickItem* text =
                make("StyledText { text: \"one\\ntwo\" }", {{"fontData", QVariant::fromValue(font)}});
        ASSERT_NE(text, nullptr);
        EXPECT_NEAR(text->height(), 2 * font.lineHeight, 1.0) << font.fontName.toStdString();
    }
}

TEST_F(ComponentTest, StatusButtonShowsHoverThenPressThenLabel)
{
    // The label states an implicit size, which the button takes over. The press view is made
    // larger, 80 by 40 against 40 by 20, to show that an overlay does not stretch the button.
    const QString views = R"(
            label: Rectangle { objectName: "labelView"; implicitWidth: 40; implicitHeight: 20 }
            press: Rectangle { objectName: "pressView"; width: 80; height: 40 })";
    QQuickItem* withHover = make("StatusButton { x: 50; y: 50;" + views
            + "\n hover: Rectangle { objectName: \"hoverView\"; width: 30; height: 10 } }");
    // The same button without a hover view: hovering must then leave the label on show, and
    // pressing must bring up the press view.
    QQuickItem* withoutHover = make("StatusButton { x: 250; y: 50;" + views + " }");
    ASSERT_NE(withHover, nullptr);
    ASSERT_NE(withoutHover, nullptr);

    // One row per pointer state, with the expected view for each of the two buttons. Rows build on
    // each other: "Released" makes sense only after "HoveredPressed", so their order matters.
    struct Step
    {
        const char* name;
        bool pointerInside;
        bool pressed;
        const char* withHoverShows;
        const char* withoutHoverShows;
    };
    // clang-format off
    const Step steps[] = {
        {"Outside",        false, false, "labelView", "labelView"},
        {"Hovered",        true,  false, "hoverView", "labelView"},
        {"HoveredPressed", true,  true,  "hoverView", "pressView"},
        {"Released",       true,  false, "hoverView", "labelView"},
        {"Left",           false, false, "labelView", "labelView"},
    };
    // clang-format on
    for (QQuickItem* button : {withHover, withoutHover}) {
        // The middle of the 40 by 20 button. The outside point lies at y 400, far below both
        // buttons, which stand at y 50.
        const QPoint inside = button->mapToScene(QPointF(20, 10)).toPoint();
        const QPoint outside(20, 400);
        // Remembers whether the mouse button is down, so that press and release are sent only when
        // the state changes. All steps of a button end with it released, and the next button
        // starts clean.
        bool down = false;
        for (const Step& step : steps) {
            const QPoint at = step.pointerInside ? inside : outside;
            QTest::mouseMove(&quick.window(), at);
            if (step.pressed && !down)
                QTest::mousePress(&quick.window(), Qt::LeftButton, {}, at);
            if (!step.pressed && down)
                QTest::mouseRelease(&quick.window(), Qt::LeftButton, {}, at);
            down = step.pressed;
            quick.settle();
            // With a hover view, "HoveredPressed" still expects that view: hover wins over press
            // while the pointer is inside.
            const QString expected = button == withHover ? step.withHoverShows : step.withoutHoverShows;
            ASSERT_NE(overlayItem(button), nullptr) << step.name;
            EXPECT_EQ(overlayItem(button)->objectName(), expected) << step.name;
            EXPECT_EQ(button->size(), QSizeF(40, 20)) << step.name; // the hidden label sizes the button
            if (expected == "pressView") {                          // larger than the label, centred on it
                // An 80 by 40 view with this centre starts at (-20, -10) in the button's
                // coordinates and so reaches past it on all four sides.
                EXPECT_EQ(QuickFixture::rectIn(overlayItem(button), button).center(), QPointF(20, 10));
            }
        }
    }
}

TEST_F(ComponentTest, SquareCheckboxShowsTextOnlyWithTextAndFont)
{
    struct Case
    {
        const char* name;
        std::optional<FontData> font;
        std::optional<QString> text;
        QString icon;
        bool showsText;
    };
    // Text needs both a string and a font, so one of them is left out in turn. The last case has
    // no icon either and covers the hidden check mark as well.
    const Case cases[] = {
            {"Checked", FontTokens::regular13(), QString("Save ID"), "Check", true},
            {"NoFont", std::nullopt, QString("Save ID"), "Check", false},
            {"NoText", FontTokens::regular13(), std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        const SquareCheckboxData data{.font = c.font,
                .text = c.text,
                .textColor = ink,
                .spacing = 6,
                .size = 18,
                .icon = c.icon,
                .iconSize = 14,
                .cornerRadius = 4,
                .backgroundColor = Qt::white,
                .foregroundColor = Qt::white,
                .outlineWidth = 2,
                .outlineColor = Qt::gray};
        QQuickItem* box = make("SquareCheckbox {}", {{"record", QVariant::fromValue(data)}});
        ASSERT_NE(box, nullptr);
        // The text part exists in all three cases; a missing text shows as a hidden item, not as
        // an absent one.
        auto* text = QuickFixture::part(box, "text");
        EXPECT_EQ(text->isVisible(), c.showsText) << c.name;
        // With text the width is box 18, spacing 6 and the text. Without it the spacing must go
        // too, or the box would be 24 wide.
        if (c.showsText)
            EXPECT_EQ(box->width(), 18 + 6 + text->width()) << c.name;
        else
            EXPECT_EQ(box->width(), 18) << c.name;
        EXPECT_EQ(QuickFixture::part(box, "mark")->isVisible(), !c.icon.isEmpty()) << c.name;
        // The 2 wide outline is centred on the edge of the 18 wide box: it runs from -1 to 19,
        // which is 20 in width and height.
        EXPECT_EQ(QuickFixture::rectIn(QuickFixture::part(box, "outline"), QuickFixture::part(box, "box")),
                QRectF(-1, -1, 20, 20))
                << c.name; // half of the outline lies outside the box
    }
}

TEST_F(ComponentTest, BoxDropdownTakesTheOfferedWidth)
{
    const BoxDropDownData data{.font = FontTokens::regular13(),
            .textColor = ink,
            .icon = "Chevron_Down",
            .iconSize = 16,
            .iconColor = ink,
            .spacing = 8,
            .verticalPadding = 10,
            .textHorizontalPadding = 12,
            .iconHorizontalPadding = 9,
            .outlineWidth = 1,
            .outlineColor = Qt::gray,
            .cornerRadius = 4,
            .backgroundColor = Qt::white};
    // The holder plays the container that offers 300 points; the dropdown sets no width of its own
    // here and is expected to fill it. The record reaches it through the holder's `rec` property.
    QQuickItem* holder =
            make("Item { property var rec; width: 300; BoxDropdown { objectName: \"dropdown\"; text: "
                 "\"None\"; record: parent.rec } }",
                    {{"rec", QVariant::fromValue(data)}});
    ASSERT_NE(holder, nullptr);
    auto* dropdown = QuickFixture::part(holder, "dropdown");
    EXPECT_EQ(dropdown->width(), 300);
    // Taken while the text still fits on one line; the last check compares the wrapped height with
    // it.
    const qreal textHeight = QuickFixture::part(dropdown, "text")->height();
    // The taller of text and 16 point icon decides, plus the vertical padding of 10 above and
    // below.
    EXPECT_EQ(dropdown->height(), std::max<qreal>(textHeight, 16) + 20);
    // The icon keeps its own padding of 9 from the right edge, so it ends at 291, while the text
    // starts at its padding of 12.
    EXPECT_EQ(QuickFixture::rectIn(QuickFixture::part(dropdown, "icon"), dropdown).right(), 300 - 9);
    EXPECT_EQ(QuickFixture::part(dropdown, "text")->x(), 12);

    dropdown->setProperty("text",
            QString("A text that is much too long to fit on one line of this drop-down box"));
    quick.settle();
    EXPECT_GT(dropdown->height(), std::max<qreal>(textHeight, 16) + 20); // it wraps and grows
}

TEST_F(ComponentTest, BoxDropdownListSelectsByPosition)
{
    const BoxDropdownItemData enable(FontTokens::regular13(), ink, Qt::white, 8, 6, 4);
    // A copy that differs in the text colour alone, so a blue text proves that the select style is
    // in use.
    BoxDropdownItemData select = enable;
    select.textColor = Qt::blue;
    const BoxDropdownListData data{.outlineWidth = 1,
            .outlineColor = Qt::gray,
            .backgroundColor = Qt::white,
            .horizontalPadding = 4,
            .verticalPadding = 4,
            .spacing = 2,
            .cornerRadius = 4,
            .enable = enable,
            .select = select};
    // "B" is in the list twice on purpose: a selection kept by text could not tell row 1 from row
    // 2.
    QQuickItem* list = make("BoxDropdownList { x: 10; y: 10; width: 200 }",
            {{"record", QVariant::fromValue(data)}, {"list", QStringList{"A", "B", "B"}},
                    {"indexSelect", 0}});
    ASSERT_NE(list, nullptr);
    // The signal is named as a string because make() returns a plain QQuickItem, which has no C++
    // member for it.
    QSignalSpy selected(list, SIGNAL(selected(int)));
    // The style numbers of the rows in order, as the expectations below use them: 0 for a plain
    // row, 1 for a hovered one and 2 for the selected one.
    const auto styles = [&] { return list->property("rowStyles").value<QList<int>>(); };
    EXPECT_EQ(styles(), (QList<int>{2, 0, 0})); // on screen: the selection shows select

    // Rows are named by position from 0, so "row2" is the second "B".
    auto* third = QuickFixture::part(list, "row2");
    ASSERT_NE(third, nullptr);
    const QPoint centre = third->mapToScene(QPointF(third->width() / 2, third->height() / 2)).toPoint();
    QTest::mouseMove(&quick.window(), centre);
    quick.settle();
    EXPECT_EQ(styles(), (QList<int>{2, 0, 1})); // hovered, not selected
    QTest::mouseClick(&quick.window(), Qt::LeftButton, {}, centre);
    // The pointer still rests on the row after the click, so the 2 expected below also shows that
    // selected wins over hovered.
    quick.settle();
    EXPECT_EQ(list->property("indexSelect").toInt(), 2); // the second "B", by position
    // An assertion, not an expectation, because the next line reads the first entry of the spy.
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 2);
    EXPECT_EQ(styles(), (QList<int>{0, 0, 2}));
    QTest::mouseClick(&quick.window(), Qt::LeftButton, {}, centre);
    quick.settle();
    EXPECT_EQ(selected.count(), 2); // tapping the selected row reports it again
    EXPECT_EQ(styles(), (QList<int>{0, 0, 2}));
    EXPECT_EQ(QuickFixture::part(third, "text")->property("color").value<QColor>(), QColor(Qt::blue));

    // 30 is less than the three rows need, so the box has to stop at the limit instead of growing
    // with its content.
    list->setProperty("maxHeight", 30);
    quick.settle();
    EXPECT_EQ(QuickFixture::part(list, "box")->height(), 30); // taller lists scroll inside the box
}

TEST_F(ComponentTest, BoxLabelsPresenceAndSize)
{
    // The label gets no width of its own, so the 320 expected below must come from the holder.
    QQuickItem* holder = make("Item { property var rec; width: 320; OutlineBoxLabel { objectName: \"label\"; "
                              "record: parent.rec } }",
            {{"rec", boxRecord("Login", "", IconAlignment::left)}});
    ASSERT_NE(holder, nullptr);
    auto* label = QuickFixture::part(holder, "label");
    EXPECT_EQ(label->width(), 320);
    EXPECT_FALSE(QuickFixture::part(label, "iconLeft")->isVisible());
    EXPECT_FALSE(QuickFixture::part(label, "iconRight")->isVisible());
    // Text height plus the vertical padding of 8 above and below. Neither icon is on show, so none
    // can add to it.
    EXPECT_EQ(label->height(), QuickFixture::part(label, "text")->height() + 16);
    // The 2 wide border lies half outside: 1 on each side makes 320 into 322 and adds 2 to the
    // height.
    EXPECT_EQ(QuickFixture::rectIn(QuickFixture::part(label, "border"), label),
            QRectF(-1, -1, 322, label->height() + 2));

    // Assigning the holder's property updates the label through its binding, which tests a change
    // of record on a live item.
    holder->setProperty("rec", boxRecord("", "Refresh", IconAlignment::right));
    quick.settle();
    EXPECT_TRUE(QuickFixture::part(label, "iconRight")->isVisible());
    EXPECT_TRUE(
            QuickFixture::part(label, "text")->isVisible()); // an empty text stays in the horizontal labels

    // The vertical label treats an empty text differently from the horizontal one above: here it
    // disappears and takes its spacing along.
    const VerticalFillBoxLabelData vertical{.text = "",
            .textColor = ink,
            .font = FontTokens::regular12(),
            .icon = "Info",
            .iconSize = 20,
            .iconColor = ink,
            .backgroundColor = Qt::white,
            .background = plain,
            .spacing = 4,
            .verticalPadding = 6,
            .horizontalPadding = 10,
            .cornerRadius = 4};
    QQuickItem* column = make("VerticalFillBoxLabel {}", {{"record", QVariant::fromValue(vertical)}});
    ASSERT_NE(column, nullptr);
    EXPECT_FALSE(QuickFixture::part(column, "text")->isVisible());
    // The icon of 20 plus 2 times 10 across gives 40, and plus 2 times 6 down gives 32. The
    // spacing of 4 must not show up in the height, since there is no text to set apart.
    EXPECT_EQ(column->size(), QSizeF(20 + 20, 20 + 12)); // content size, not the container's
}

TEST_F(ComponentTest, CircleLabelsPresenceAndOrder)
{
    // Without an icon the outlined label still draws its badge, but as a filled disc instead of a
    // ring. iconAlignment is left at its default, which puts the text after the badge.
    const OutlineCircleLabelData noIcon{.text = "Refresh",
            .textColor = ink,
            .font = FontTokens::regular12(),
            .icon = "",
            .iconColor = Qt::white,
            .iconSize = 16,
            .borderColor = Qt::red,
            .backgroundColor = Qt::blue,
            .borderWidth = 4,
            .size = 28,
            .spacing = 6};
    QQuickItem* outline = make("OutlineCircleLabel {}", {{"record", QVariant::fromValue(noIcon)}});
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(QuickFixture::part(outline, "disc")->isVisible());
    EXPECT_FALSE(QuickFixture::part(outline, "ring")->isVisible());
    EXPECT_FALSE(QuickFixture::part(outline, "icon")->isVisible());
    EXPECT_TRUE(QuickFixture::part(outline, "textAfter")->isVisible());

    // The icon switches the badge from disc to ring, and the right alignment moves the text in
    // front of it. Both changes are applied to the existing item.
    OutlineCircleLabelData right = noIcon;
    right.icon = "Refresh";
    right.iconAlignment = IconAlignment::right;
    outline->setProperty("record", QVariant::fromValue(right));
    quick.settle();
    EXPECT_TRUE(QuickFixture::part(outline, "ring")->isVisible());
    EXPECT_TRUE(QuickFixture::part(outline, "textBefore")->isVisible());
    // Two separate text parts serve the two sides, so the place is checked as well as the
    // visibility.
    EXPECT_LT(QuickFixture::part(outline, "textBefore")->x(), QuickFixture::part(outline, "badge")->x());

    // A text without a font counts as absent. Were the spacing of 6 kept, the width would be 34
    // instead of 28.
    right.font.reset();
    outline->setProperty("record", QVariant::fromValue(right));
    quick.settle();
    EXPECT_EQ(outline->width(), 28); // the badge alone, no spacing

    // The filled label has no disc to fall back on: with an empty icon the whole badge goes, and
    // the width is that of the text without the spacing of 6.
    const FillCircleLabelData fill{.text = "Text",
            .textColor = ink,
            .font = FontTokens::regular12(),
            .icon = "",
            .iconColor = Qt::white,
            .iconSize = 16,
            .backgroundColor = Qt::blue,
            .size = 28,
            .spacing = 6};
    QQuickItem* filled = make("FillCircleLabel {}", {{"record", QVariant::fromValue(fill)}});
    ASSERT_NE(filled, nullptr);
    EXPECT_FALSE(QuickFixture::part(filled, "badge")->isVisible());
    EXPECT_EQ(filled->width(), QuickFixture::part(filled, "textAfter")->width());
}

TEST_F(ComponentTest, UnderlineKeepsItsIdealSize)
{
    // The last argument is the distance between text and line, which the check of the line's y
    // uses.
    const UnderlineLabelData data("Sign up", Qt::red, FontTokens::regular13(), 2);
    QQuickItem* holder = make("Item { property var rec; width: 400; UnderlineLabel { objectName: \"label\"; "
                              "record: parent.rec } }",
            {{"rec", QVariant::fromValue(data)}});
    ASSERT_NE(holder, nullptr);
    auto* label = QuickFixture::part(holder, "label");
    auto* text = QuickFixture::part(label, "text");
    auto* line = QuickFixture::part(label, "line");
    // The holder offers 400, and unlike the box labels this one must not take it.
    EXPECT_LT(label->width(), 400);
    EXPECT_EQ(line->height(), 1.0);
    EXPECT_EQ(line->width(), text->width());
    EXPECT_EQ(line->y(), text->height() + 2);
    EXPECT_EQ(line->property("color").value<QColor>(), QColor(Qt::red));
}

TEST_F(ComponentTest, IconLabelAlignments)
{
    struct Case // NOLINT(clang-analyzer-optin.performance.Padding): fields in the table's column order
    {
        IconLabelAlignment alignment;
        const char* iconPart;
        bool row;
        bool iconFirst;
    };
    // The icon part's name follows from the order: "iconBefore" for left and top, "iconAfter" for
    // right and bottom. The two flags pick the axis and the item that comes first.
    const Case cases[] = {{IconLabelAlignment::left, "iconBefore", true, true},
            {IconLabelAlignment::right, "iconAfter", true, false},
            {IconLabelAlignment::top, "iconBefore", false, true},
            {IconLabelAlignment::bottom, "iconAfter", false, false}};
    for (const Case& c : cases) {
        const IconLabelData data{.text = "Service",
                .textColor = ink,
                .iconColor = Qt::blue,
                .font = FontTokens::medium12(),
                .icon = "Menu_Service_Enable",
                .iconAlignment = c.alignment,
                .size = 20,
                .spacing = 4};
        QQuickItem* label = make("IconLabel {}", {{"record", QVariant::fromValue(data)}});
        ASSERT_NE(label, nullptr);
        auto* icon = QuickFixture::part(label, c.iconPart);
        auto* text = QuickFixture::part(label, "text");
        ASSERT_TRUE(icon->isVisible());
        // Measures from the far edge of the first item to the near edge of the second, along the
        // axis of the layout. For a left icon at x 0 with width 20 and a text at x 24, this is 24
        // - 0 - 20 = 4. A wrong order of the two would give a negative gap and fail as well.
        const qreal gap = c.row ? (c.iconFirst ? text->x() - icon->x() - icon->width()
                                               : icon->x() - text->x() - text->width())
                                : (c.iconFirst ? text->y() - icon->y() - icon->height()
                                               : icon->y() - text->y() - text->height());
        EXPECT_EQ(gap, 4) << int(c.alignment);
        EXPECT_EQ(icon->size(), QSizeF(20, 20));
    }
}

TEST_F(ComponentTest, DismissGestureNeedsMoreThanAHundredPoints)
{
    QQuickItem* area = make("DismissGesture { width: 400; height: 200 }");
    ASSERT_NE(area, nullptr);
    QSignalSpy dismissed(area, SIGNAL(dismissed()));
    // Moves in ten small steps with 5 ms between them, since a drag is recognised from a series of
    // moves and not from one jump. For dx 150 the pointer advances 15 points a step.
    const auto drag = [&](int dx, int dy) {
        const QPoint start(50, 100);
        QTest::mousePress(&quick.window(), Qt::LeftButton, {}, start);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(&quick.window(), start + QPoint(dx * step / 10, dy * step / 10), 5);
        QTest::mouseRelease(&quick.window(), Qt::LeftButton, {}, start + QPoint(dx, dy), 5);
        quick.settle();
    };
    // Exactly 100 points is still too short: the distance has to be greater than that.
    drag(100, 0);
    EXPECT_EQ(dismissed.count(), 0);
    // Far enough to the right, and a drift of 80 points downwards does not spoil it.
    drag(150, 80);
    EXPECT_EQ(dismissed.count(), 1);
    // The same distance to the left must not dismiss, so the count stays at 1.
    drag(-150, 0);
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(ComponentTest, RotateIndicatorIsSizeBySizeAndSpeedScalesTheTurn)
{
    QQuickItem* indicator =
            make("ImageRotateIndicator { image: \"Refresh\"; size: 36; duration: 1000; speed: 2 }");
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->size(), QSizeF(36, 36));
    EXPECT_EQ(QuickFixture::part(indicator, "image")->size(), QSizeF(36, 36));
    // The duration is divided by the speed: 1000 / 2 = 500, and below 1000 / 0.5 = 2000. No
    // settling is needed, as the binding follows the assignment directly.
    EXPECT_EQ(indicator->property("turnDuration").toReal(), 500);
    indicator->setProperty("speed", 0.5);
    EXPECT_EQ(indicator->property("turnDuration").toReal(), 2000);
}

TEST_F(ComponentTest, FrontHighlightTextHasHalfTheSpacingAndNoKerning)
{
    const FontData font("NoSuchFace", 12, 30, -0.24); // natural height 12, line gap 18
    QQuickItem* styled = make("StyledText { text: \"a\\nb\" }", {{"fontData", QVariant::fromValue(font)}});
    // The same two lines as in the plain text, but split over the highlighted piece and the rest,
    // so the two heights can be compared.
    QQuickItem* front =
            make("FrontHighlightText { highlightText: \"a\\n\"; back: \"b\"; highlightColor: \"red\" }",
                    {{"fontData", QVariant::fromValue(font)}});
    ASSERT_NE(styled, nullptr);
    ASSERT_NE(front, nullptr);
    EXPECT_NEAR(styled->height(), 2 * 30, 1.0);
    // StyledText gives a line the full gap, 12 + 18 = 30. This component gives it half, 12 + 9 =
    // 21, so two lines come to 42 instead of 60.
    EXPECT_NEAR(front->height(), 2 * (12 + 9), 1.0);
    EXPECT_EQ(front->property("font").value<QFont>().letterSpacing(), 0);
    // -0.24 is about -15.4 steps of 1/64, and -15 steps are about -0.234, which the tolerance of
    // 0.01 lets through.
    EXPECT_NEAR(styled->property("font").value<QFont>().letterSpacing(), -0.24,
            0.01); // Qt keeps 1/64 px steps
}

TEST_F(ComponentTest, FrameReaderReportsChangesAndOnceMoreAfterAppearing)
{
    QQuickItem* view =
            make("Rectangle { x: 10; y: 20; width: 50; height: 40; FrameReader { objectName: \"reader\" } }");
    ASSERT_NE(view, nullptr);
    auto* reader = QuickFixture::part<QObject>(view, "reader");
    // The spy is attached after the item has been made, so a report sent during creation is not in
    // its count.
    QSignalSpy reads(reader, SIGNAL(frameRead(QRectF)));
    ASSERT_TRUE(reads.wait(500)); // the delayed report, with an unchanged frame
    EXPECT_EQ(reads.last().at(0).toRectF(), QRectF(10, 20, 50, 40));
    // The count is compared as "greater than", because a change may be reported more than once;
    // what matters is that the last report holds the new frame.
    const auto before = reads.count();
    view->setWidth(80);
    // Read without settling or waiting: a change of geometry has to be reported before the setter
    // returns.
    EXPECT_GT(reads.count(), before);
    EXPECT_EQ(reads.last().at(0).toRectF(), QRectF(10, 20, 80, 40));
    view->setX(30);
    EXPECT_EQ(reads.last().at(0).toRectF(), QRectF(30, 20, 80, 40));
}

TEST_F(ComponentTest, BasicButtonDimsItsLabelOnlyWhilePressed)
{
    QQuickItem* button =
            make("BasicButton { x: 20; y: 20; label: Rectangle { implicitWidth: 60; implicitHeight: 30 } }");
    ASSERT_NE(button, nullptr);
    auto* label = QuickFixture::part(button, "label");
    // The middle of the 60 by 30 label, mapped to the window because mouse events take window
    // coordinates.
    const QPoint centre = button->mapToScene(QPointF(30, 15)).toPoint();
    EXPECT_EQ(label->opacity(), 1.0);
    QTest::mousePress(&quick.window(), Qt::LeftButton, {}, centre);
    // Polled, since the opacity need not have reached 0.8 right after the press. The button must
    // not be released before this has been seen.
    ASSERT_TRUE(ravix::test::eventually([&] { return label->opacity(); }, 0.8)) << "not dimmed while pressed";
    EXPECT_EQ(button->size(), QSizeF(60, 30)); // the label keeps its size and place
    QTest::mouseRelease(&quick.window(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(ravix::test::eventually([&] { return label->opacity(); }, 1.0))
            << "still dimmed once released";
}

TEST_F(ComponentTest, IconLabelTintsItsIconAndImageLabelKeepsTheImagesColours)
{
    // iconAlignment is left out, and the checks below find the icon in front of the text.
    const IconLabelData icon{.text = "Service",
            .textColor = ink,
            .iconColor = Qt::red,
            .font = FontTokens::medium12(),
            .icon = "Menu_Service_Enable",
            .size = 20,
            .spacing = 4};
    // A text of two lines, for which the alignment inside the label becomes visible.
    const ImageLabelData image("OpenVPN\nIKEv2", ink, FontTokens::medium12(), "Radio_Selected",
            IconLabelAlignment::left, 16, 4);
    QQuickItem* iconLabel = make("IconLabel {}", {{"record", QVariant::fromValue(icon)}});
    QQuickItem* imageLabel = make("ImageLabel {}", {{"record", QVariant::fromValue(image)}});
    ASSERT_NE(iconLabel, nullptr);
    ASSERT_NE(imageLabel, nullptr);
    EXPECT_EQ(QuickFixture::part(iconLabel, "iconBefore")->property("tint").value<QColor>(), QColor(Qt::red));
    // An invalid colour means that no tint is set, so the image is drawn in its own colours. The
    // icon label above must carry the record's red instead.
    EXPECT_FALSE(QuickFixture::part(imageLabel, "imageBefore")->property("tint").value<QColor>().isValid());
    EXPECT_EQ(QuickFixture::part(imageLabel, "text")->property("horizontalAlignment").toInt(),
            int(Qt::AlignHCenter));
    EXPECT_EQ(QuickFixture::part(iconLabel, "text")->property("horizontalAlignment").toInt(),
            int(Qt::AlignLeft));
}

TEST_F(ComponentTest, RoundedCornerShapePaintsGradientsOverColoursAndOnlyChosenCorners)
{
    // Three shapes stand 100 points apart so that single pixels can be sampled. The gradients have
    // the same colour at both ends: a sample then gives that exact colour wherever it is taken,
    // and the red beneath would show if the gradient did not replace it.
    QQuickItem* shapes = make(R"(
        Item {
            width: 300; height: 100
            RoundedCornerShape { // the gradient replaces the colour
                x: 0; width: 80; height: 80; radius: 20; corners: 3
                fillColor: "red"
                fillGradient: ({stops: [{position: 0, color: "blue"}, {position: 1, color: "blue"}]})
            }
            RoundedCornerShape { // a clear outline of any width draws nothing
                x: 100; width: 80; height: 80
                fillColor: "white"; strokeColor: "transparent"; strokeWidth: 8
            }
            RoundedCornerShape { // an outline whose gradient replaces its colour
                x: 200; width: 80; height: 80
                strokeColor: "red"; strokeWidth: 8
                strokeGradient: ({stops: [{position: 0, color: "lime"}, {position: 1, color: "lime"}]})
            }
        })");
    ASSERT_NE(shapes, nullptr);
    quick.settle();
    const QImage image = quick.window().grabWindow();
    ASSERT_FALSE(image.isNull());
    // The grabbed image is in device pixels. On a screen with scale 2, the point (40, 40) is read
    // from pixel (80, 80).
    const qreal scale = image.width() / qreal(quick.window().width());
    const auto at = [&](int x, int y) { return QColor(image.pixel(int(x * scale), int(y * scale))); };

    EXPECT_EQ(at(40, 40), QColor(Qt::blue));
    // With radius 20 the corner's circle is centred on (20, 20). The point (2, 2) is about 25 away
    // from it, so it lies outside the shape and shows the white window.
    EXPECT_EQ(at(2, 2), QColor(Qt::white)); // top-left is rounded (corners 3 = top)
    EXPECT_EQ(at(2, 77), QColor(Qt::blue)); // bottom-left stays square
    // Samples the top edge at y 1, where an outline 8 wide would be seen if the transparent colour
    // were painted as something else.
    for (int x = 100; x < 180; x += 3)
        EXPECT_EQ(at(x, 1), QColor(Qt::white)) << x;
    // One point inside the left edge, which the 8 wide outline covers; the middle of the shape at
    // x 240 is well clear of it.
    EXPECT_EQ(at(201, 40), QColor(Qt::green)); // "lime" is pure green
    EXPECT_EQ(at(240, 40), QColor(Qt::white)); // no fill
}

} // namespace ravix::test

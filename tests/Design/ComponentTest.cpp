#include "KitFixture.h"

#include "Design/BoxDropdownData.h"
#include "Design/BoxLabelData.h"
#include "Design/CircleLabelData.h"
#include "Design/FontLoader.h"
#include "Design/FontTokens.h"
#include "Design/LabelData.h"
#include "Design/SquareCheckboxData.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace ravix;
using ravix::test::QuickFixture;

namespace {

const QColor ink(0x22, 0x22, 0x22);
const LinearGradientData plain; // no colours: paints nothing

class ComponentTest : public ravix::test::KitFixture
{
protected:
    static QVariant boxRecord(QString text, QString icon, IconAlignment alignment)
    {
        return QVariant::fromValue(OutlineBoxLabelData(std::move(text), ink, FontTokens::regular13(), std::move(icon),
                16, ink, alignment, Qt::white, plain, Qt::gray, std::nullopt, 2, 6, 12, 8, 4));
    }
};

QQuickItem* overlayItem(QQuickItem* button)
{
    auto* loader = QuickFixture::part<QObject>(button, "overlay");
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

} // namespace

TEST_F(ComponentTest, StyledTextLinesAreLineHeightApart)
{
    for (const FontData& font :
            {FontTokens::regular13(), FontTokens::semiBold16(), FontData("NoSuchFace", 12, 30, 0)}) {
        QQuickItem* text = make("StyledText { text: \"one\\ntwo\" }", {{"fontData", QVariant::fromValue(font)}});
        ASSERT_NE(text, nullptr);
        EXPECT_NEAR(text->height(), 2 * font.lineHeight, 1.0) << font.fontName.toStdString();
    }
}

TEST_F(ComponentTest, StatusButtonShowsHoverThenPressThenLabel)
{
    const QString views = R"(
            label: Rectangle { objectName: "labelView"; implicitWidth: 40; implicitHeight: 20 }
            press: Rectangle { objectName: "pressView"; width: 80; height: 40 })";
    QQuickItem* withHover = make("StatusButton { x: 50; y: 50;" + views
            + "\n hover: Rectangle { objectName: \"hoverView\"; width: 30; height: 10 } }");
    QQuickItem* withoutHover = make("StatusButton { x: 250; y: 50;" + views + " }");
    ASSERT_NE(withHover, nullptr);
    ASSERT_NE(withoutHover, nullptr);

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
        const QPoint inside = button->mapToScene(QPointF(20, 10)).toPoint();
        const QPoint outside(20, 400);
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
            const QString expected = button == withHover ? step.withHoverShows : step.withoutHoverShows;
            ASSERT_NE(overlayItem(button), nullptr) << step.name;
            EXPECT_EQ(overlayItem(button)->objectName(), expected) << step.name;
            EXPECT_EQ(button->size(), QSizeF(40, 20)) << step.name; // the hidden label sizes the button
            if (expected == "pressView") {                          // larger than the label, centred on it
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
    const Case cases[] = {
            {"Checked", FontTokens::regular13(), QString("Save ID"), "Check", true},
            {"NoFont", std::nullopt, QString("Save ID"), "Check", false},
            {"NoText", FontTokens::regular13(), std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        const SquareCheckboxData data(c.font, c.text, ink, 6, 18, c.icon, 14, 4, Qt::white, Qt::white, 2, Qt::gray);
        QQuickItem* box = make("SquareCheckbox {}", {{"record", QVariant::fromValue(data)}});
        ASSERT_NE(box, nullptr);
        auto* text = QuickFixture::part(box, "text");
        EXPECT_EQ(text->isVisible(), c.showsText) << c.name;
        if (c.showsText)
            EXPECT_EQ(box->width(), 18 + 6 + text->width()) << c.name;
        else
            EXPECT_EQ(box->width(), 18) << c.name;
        EXPECT_EQ(QuickFixture::part(box, "mark")->isVisible(), !c.icon.isEmpty()) << c.name;
        EXPECT_EQ(QuickFixture::rectIn(QuickFixture::part(box, "outline"), QuickFixture::part(box, "box")),
                QRectF(-1, -1, 20, 20))
                << c.name; // half of the outline lies outside the box
    }
}

TEST_F(ComponentTest, BoxDropdownTakesTheOfferedWidth)
{
    const BoxDropDownData data(FontTokens::regular13(), ink, "Chevron_Down", 16, ink, 8, 10, 12, 9, 1, Qt::gray, 4,
            Qt::white);
    QQuickItem* holder = make("Item { property var rec; width: 300; BoxDropdown { objectName: \"dropdown\"; text: "
                              "\"None\"; record: parent.rec } }",
            {{"rec", QVariant::fromValue(data)}});
    ASSERT_NE(holder, nullptr);
    auto* dropdown = QuickFixture::part(holder, "dropdown");
    EXPECT_EQ(dropdown->width(), 300);
    const qreal textHeight = QuickFixture::part(dropdown, "text")->height();
    EXPECT_EQ(dropdown->height(), std::max<qreal>(textHeight, 16) + 20);
    EXPECT_EQ(QuickFixture::rectIn(QuickFixture::part(dropdown, "icon"), dropdown).right(), 300 - 9);
    EXPECT_EQ(QuickFixture::part(dropdown, "text")->x(), 12);

    dropdown->setProperty("text", QString("A text that is much too long to fit on one line of this drop-down box"));
    quick.settle();
    EXPECT_GT(dropdown->height(), std::max<qreal>(textHeight, 16) + 20); // it wraps and grows
}

TEST_F(ComponentTest, BoxDropdownListSelectsByPosition)
{
    const BoxDropdownItemData enable(FontTokens::regular13(), ink, Qt::white, 8, 6, 4);
    BoxDropdownItemData select = enable;
    select.textColor = Qt::blue;
    const BoxDropdownListData data(1, Qt::gray, Qt::white, 4, 4, 2, 4, enable, select, std::nullopt, std::nullopt);
    QQuickItem* list = make("BoxDropdownList { x: 10; y: 10; width: 200 }",
            {{"record", QVariant::fromValue(data)}, {"list", QStringList{"A", "B", "B"}}, {"indexSelect", 0}});
    ASSERT_NE(list, nullptr);
    QSignalSpy selected(list, SIGNAL(selected(int)));
    const auto styles = [&] { return list->property("rowStyles").value<QList<int>>(); };
    EXPECT_EQ(styles(), (QList<int>{2, 0, 0})); // on screen: the selection shows select

    auto* third = QuickFixture::part(list, "row2");
    ASSERT_NE(third, nullptr);
    const QPoint centre = third->mapToScene(QPointF(third->width() / 2, third->height() / 2)).toPoint();
    QTest::mouseMove(&quick.window(), centre);
    quick.settle();
    EXPECT_EQ(styles(), (QList<int>{2, 0, 1})); // hovered, not selected
    QTest::mouseClick(&quick.window(), Qt::LeftButton, {}, centre);
    quick.settle();
    EXPECT_EQ(list->property("indexSelect").toInt(), 2); // the second "B", by position
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toInt(), 2);
    EXPECT_EQ(styles(), (QList<int>{0, 0, 2}));
    QTest::mouseClick(&quick.window(), Qt::LeftButton, {}, centre);
    quick.settle();
    EXPECT_EQ(selected.count(), 2); // tapping the selected row reports it again
    EXPECT_EQ(styles(), (QList<int>{0, 0, 2}));
    EXPECT_EQ(QuickFixture::part(third, "text")->property("color").value<QColor>(), QColor(Qt::blue));

    list->setProperty("maxHeight", 30);
    quick.settle();
    EXPECT_EQ(QuickFixture::part(list, "box")->height(), 30); // taller lists scroll inside the box
}

TEST_F(ComponentTest, BoxLabelsPresenceAndSize)
{
    QQuickItem* holder =
            make("Item { property var rec; width: 320; OutlineBoxLabel { objectName: \"label\"; record: parent.rec } }",
                    {{"rec", boxRecord("Login", "", IconAlignment::left)}});
    ASSERT_NE(holder, nullptr);
    auto* label = QuickFixture::part(holder, "label");
    EXPECT_EQ(label->width(), 320);
    EXPECT_FALSE(QuickFixture::part(label, "iconLeft")->isVisible());
    EXPECT_FALSE(QuickFixture::part(label, "iconRight")->isVisible());
    EXPECT_EQ(label->height(), QuickFixture::part(label, "text")->height() + 16);
    EXPECT_EQ(QuickFixture::rectIn(QuickFixture::part(label, "border"), label),
            QRectF(-1, -1, 322, label->height() + 2));

    holder->setProperty("rec", boxRecord("", "Refresh", IconAlignment::right));
    quick.settle();
    EXPECT_TRUE(QuickFixture::part(label, "iconRight")->isVisible());
    EXPECT_TRUE(QuickFixture::part(label, "text")->isVisible()); // an empty text stays in the horizontal labels

    const VerticalFillBoxLabelData vertical("", ink, FontTokens::regular12(), "Info", 20, ink, Qt::white, plain, 4, 10,
            6, 4);
    QQuickItem* column = make("VerticalFillBoxLabel {}", {{"record", QVariant::fromValue(vertical)}});
    ASSERT_NE(column, nullptr);
    EXPECT_FALSE(QuickFixture::part(column, "text")->isVisible());
    EXPECT_EQ(column->size(), QSizeF(20 + 20, 20 + 12)); // content size, not the container's
}

TEST_F(ComponentTest, CircleLabelsPresenceAndOrder)
{
    const OutlineCircleLabelData noIcon("Refresh", ink, FontTokens::regular12(), "", Qt::white, 16, IconAlignment::left,
            Qt::blue, std::nullopt, Qt::red, std::nullopt, 4, 28, 6);
    QQuickItem* outline = make("OutlineCircleLabel {}", {{"record", QVariant::fromValue(noIcon)}});
    ASSERT_NE(outline, nullptr);
    EXPECT_TRUE(QuickFixture::part(outline, "disc")->isVisible());
    EXPECT_FALSE(QuickFixture::part(outline, "ring")->isVisible());
    EXPECT_FALSE(QuickFixture::part(outline, "icon")->isVisible());
    EXPECT_TRUE(QuickFixture::part(outline, "textAfter")->isVisible());

    OutlineCircleLabelData right = noIcon;
    right.icon = "Refresh";
    right.iconAlignment = IconAlignment::right;
    outline->setProperty("record", QVariant::fromValue(right));
    quick.settle();
    EXPECT_TRUE(QuickFixture::part(outline, "ring")->isVisible());
    EXPECT_TRUE(QuickFixture::part(outline, "textBefore")->isVisible());
    EXPECT_LT(QuickFixture::part(outline, "textBefore")->x(), QuickFixture::part(outline, "badge")->x());

    right.font.reset();
    outline->setProperty("record", QVariant::fromValue(right));
    quick.settle();
    EXPECT_EQ(outline->width(), 28); // the badge alone, no spacing

    const FillCircleLabelData fill("Text", ink, FontTokens::regular12(), "", Qt::white, 16, IconAlignment::left,
            Qt::blue, std::nullopt, 28, 6);
    QQuickItem* filled = make("FillCircleLabel {}", {{"record", QVariant::fromValue(fill)}});
    ASSERT_NE(filled, nullptr);
    EXPECT_FALSE(QuickFixture::part(filled, "badge")->isVisible());
    EXPECT_EQ(filled->width(), QuickFixture::part(filled, "textAfter")->width());
}

TEST_F(ComponentTest, UnderlineKeepsItsIdealSize)
{
    const UnderlineLabelData data("Sign up", Qt::red, FontTokens::regular13(), 2);
    QQuickItem* holder =
            make("Item { property var rec; width: 400; UnderlineLabel { objectName: \"label\"; record: parent.rec } }",
                    {{"rec", QVariant::fromValue(data)}});
    ASSERT_NE(holder, nullptr);
    auto* label = QuickFixture::part(holder, "label");
    auto* text = QuickFixture::part(label, "text");
    auto* line = QuickFixture::part(label, "line");
    EXPECT_LT(label->width(), 400);
    EXPECT_EQ(line->height(), 1.0);
    EXPECT_EQ(line->width(), text->width());
    EXPECT_EQ(line->y(), text->height() + 2);
    EXPECT_EQ(line->property("color").value<QColor>(), QColor(Qt::red));
}

TEST_F(ComponentTest, IconLabelAlignments)
{
    struct Case
    {
        IconLabelAlignment alignment;
        const char* iconPart;
        bool row;
        bool iconFirst;
    };
    const Case cases[] = {{IconLabelAlignment::left, "iconBefore", true, true},
            {IconLabelAlignment::right, "iconAfter", true, false}, {IconLabelAlignment::top, "iconBefore", false, true},
            {IconLabelAlignment::bottom, "iconAfter", false, false}};
    for (const Case& c : cases) {
        const IconLabelData data("Service", ink, FontTokens::medium12(), "Menu_Service_Enable", Qt::blue, c.alignment,
                20, 4);
        QQuickItem* label = make("IconLabel {}", {{"record", QVariant::fromValue(data)}});
        ASSERT_NE(label, nullptr);
        auto* icon = QuickFixture::part(label, c.iconPart);
        auto* text = QuickFixture::part(label, "text");
        ASSERT_TRUE(icon->isVisible());
        const qreal gap = c.row
                ? (c.iconFirst ? text->x() - icon->x() - icon->width() : icon->x() - text->x() - text->width())
                : (c.iconFirst ? text->y() - icon->y() - icon->height() : icon->y() - text->y() - text->height());
        EXPECT_EQ(gap, 4) << int(c.alignment);
        EXPECT_EQ(icon->size(), QSizeF(20, 20));
    }
}

TEST_F(ComponentTest, DismissGestureNeedsMoreThanAHundredPoints)
{
    QQuickItem* area = make("DismissGesture { width: 400; height: 200 }");
    ASSERT_NE(area, nullptr);
    QSignalSpy dismissed(area, SIGNAL(dismissed()));
    const auto drag = [&](int dx, int dy) {
        const QPoint start(50, 100);
        QTest::mousePress(&quick.window(), Qt::LeftButton, {}, start);
        for (int step = 1; step <= 10; ++step)
            QTest::mouseMove(&quick.window(), start + QPoint(dx * step / 10, dy * step / 10), 5);
        QTest::mouseRelease(&quick.window(), Qt::LeftButton, {}, start + QPoint(dx, dy), 5);
        quick.settle();
    };
    drag(100, 0);
    EXPECT_EQ(dismissed.count(), 0);
    drag(150, 80);
    EXPECT_EQ(dismissed.count(), 1);
    drag(-150, 0);
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(ComponentTest, RotateIndicatorIsSizeBySizeAndSpeedScalesTheTurn)
{
    QQuickItem* indicator = make("ImageRotateIndicator { image: \"Refresh\"; size: 36; duration: 1000; speed: 2 }");
    ASSERT_NE(indicator, nullptr);
    EXPECT_EQ(indicator->size(), QSizeF(36, 36));
    EXPECT_EQ(QuickFixture::part(indicator, "image")->size(), QSizeF(36, 36));
    EXPECT_EQ(indicator->property("turnDuration").toReal(), 500);
    indicator->setProperty("speed", 0.5);
    EXPECT_EQ(indicator->property("turnDuration").toReal(), 2000);
}

TEST_F(ComponentTest, FrontHighlightTextHasHalfTheSpacingAndNoKerning)
{
    const FontData font("NoSuchFace", 12, 30, -0.24); // natural height 12, line gap 18
    QQuickItem* styled = make("StyledText { text: \"a\\nb\" }", {{"fontData", QVariant::fromValue(font)}});
    QQuickItem* front = make("FrontHighlightText { highlightText: \"a\\n\"; back: \"b\"; highlightColor: \"red\" }",
            {{"fontData", QVariant::fromValue(font)}});
    ASSERT_NE(styled, nullptr);
    ASSERT_NE(front, nullptr);
    EXPECT_NEAR(styled->height(), 2 * 30, 1.0);
    EXPECT_NEAR(front->height(), 2 * (12 + 9), 1.0);
    EXPECT_EQ(front->property("font").value<QFont>().letterSpacing(), 0);
    EXPECT_NEAR(styled->property("font").value<QFont>().letterSpacing(), -0.24, 0.01); // Qt keeps 1/64 px steps
}

TEST_F(ComponentTest, FrameReaderReportsChangesAndOnceMoreAfterAppearing)
{
    QQuickItem* view =
            make("Rectangle { x: 10; y: 20; width: 50; height: 40; FrameReader { objectName: \"reader\" } }");
    ASSERT_NE(view, nullptr);
    auto* reader = QuickFixture::part<QObject>(view, "reader");
    QSignalSpy reads(reader, SIGNAL(frameRead(QRectF)));
    ASSERT_TRUE(reads.wait(500)); // the delayed report, with an unchanged frame
    EXPECT_EQ(reads.last().at(0).toRectF(), QRectF(10, 20, 50, 40));
    const int before = reads.count();
    view->setWidth(80);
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
    const QPoint centre = button->mapToScene(QPointF(30, 15)).toPoint();
    EXPECT_EQ(label->opacity(), 1.0);
    QTest::mousePress(&quick.window(), Qt::LeftButton, {}, centre);
    QTRY_COMPARE_WITH_TIMEOUT(label->opacity(), 0.8, 1000);
    EXPECT_EQ(button->size(), QSizeF(60, 30)); // the label keeps its size and place
    QTest::mouseRelease(&quick.window(), Qt::LeftButton, {}, centre);
    QTRY_COMPARE_WITH_TIMEOUT(label->opacity(), 1.0, 1000);
}

TEST_F(ComponentTest, IconLabelTintsItsIconAndImageLabelKeepsTheImagesColours)
{
    const IconLabelData icon("Service", ink, FontTokens::medium12(), "Menu_Service_Enable", Qt::red,
            IconLabelAlignment::left, 20, 4);
    const ImageLabelData image("OpenVPN\nIKEv2", ink, FontTokens::medium12(), "Radio_Selected",
            IconLabelAlignment::left, 16, 4);
    QQuickItem* iconLabel = make("IconLabel {}", {{"record", QVariant::fromValue(icon)}});
    QQuickItem* imageLabel = make("ImageLabel {}", {{"record", QVariant::fromValue(image)}});
    ASSERT_NE(iconLabel, nullptr);
    ASSERT_NE(imageLabel, nullptr);
    EXPECT_EQ(QuickFixture::part(iconLabel, "iconBefore")->property("tint").value<QColor>(), QColor(Qt::red));
    EXPECT_FALSE(QuickFixture::part(imageLabel, "imageBefore")->property("tint").value<QColor>().isValid());
    EXPECT_EQ(QuickFixture::part(imageLabel, "text")->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
    EXPECT_EQ(QuickFixture::part(iconLabel, "text")->property("horizontalAlignment").toInt(), int(Qt::AlignLeft));
}

TEST_F(ComponentTest, RoundedCornerShapePaintsGradientsOverColoursAndOnlyChosenCorners)
{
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
    const qreal scale = image.width() / qreal(quick.window().width());
    const auto at = [&](int x, int y) { return QColor(image.pixel(int(x * scale), int(y * scale))); };

    EXPECT_EQ(at(40, 40), QColor(Qt::blue));
    EXPECT_EQ(at(2, 2), QColor(Qt::white)); // top-left is rounded (corners 3 = top)
    EXPECT_EQ(at(2, 77), QColor(Qt::blue)); // bottom-left stays square
    for (int x = 100; x < 180; x += 3)
        EXPECT_EQ(at(x, 1), QColor(Qt::white)) << x;
    EXPECT_EQ(at(201, 40), QColor(Qt::green)); // "lime" is pure green
    EXPECT_EQ(at(240, 40), QColor(Qt::white)); // no fill
}

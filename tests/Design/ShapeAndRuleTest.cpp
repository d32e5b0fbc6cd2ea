/*
 * Checks the kit's drawing geometry and decision rules by calling them directly, without a QML
 * scene. Shape tests build a path for the shared `box` and probe it with points or its bounding
 * rectangle. Rule tests feed values in and compare the result, often through a table whose case
 * name is printed on failure. The dropdown tests differ: they drive one object through a sequence,
 * so each expectation depends on the calls before it.
 */
#include "Design/images/AssetImage.h"
#include "Design/rules/DesignRules.h"
#include "Design/dropdowns/DropdownRowStyles.h"
#include "Design/shapes/EdgeBorder.h"
#include "Design/layout/PreferenceKeys.h"
#include "Design/shapes/RoundedCorner.h"

#include <gtest/gtest.h>

namespace ravix::test {
namespace {

const QRectF box(0, 0, 100, 40);

// Just inside each corner of `box`: outside a rounding of radius 10, inside a sharp corner.
const QPointF nearTopLeft(1, 1), nearTopRight(99, 1), nearBottomLeft(1, 39), nearBottomRight(99, 39);

} // namespace

TEST(Corner, OptionSetAlgebra)
{
    EXPECT_EQ(Corner::top(), Corner::topLeft() | Corner::topRight());
    // Four corners with one bit each: 1 + 2 + 4 + 8.
    EXPECT_EQ(Corner::allCorners().rawValue, 15);
    EXPECT_TRUE(Corner::allCorners().contains(Corner::bottom()));
    // Containing a set means containing all of it: topLeft is in top, bottomLeft is not, so the
    // answer is false.
    EXPECT_FALSE(Corner::top().contains(Corner::topLeft() | Corner::bottomLeft()));
    EXPECT_EQ((Corner::allCorners() ^ Corner::top()), Corner::bottom());
    EXPECT_TRUE(Corner{}.isEmpty());
    EXPECT_EQ((Corner{16} | Corner::topLeft()).rawValue, 17); // high bits stay in the raw value
}

TEST(RoundedCorner, RoundsOnlyTheChosenCorners)
{
    struct Case
    {
        const char* name;
        Corner corner;
        bool tl, tr, bl, br; // whether the point near that corner is inside (a sharp corner)
    };
    // clang-format off
    const Case cases[] = {
        {"None",       Corner{0},               true,  true,  true,  true},
        {"Top",        Corner::top(),           false, false, true,  true},
        {"Bottom",     Corner::bottom(),        true,  true,  false, false},
        {"All",        Corner::allCorners(),    false, false, false, false},
        {"HighBitsOnly", Corner{16},            true,  true,  true,  true},
    };
    // clang-format on
    for (const Case& c : cases) {
        // With radius 10 the top-left arc is centred at (10, 10). The probe (1, 1) lies about 12.7
        // from that centre, so rounding cuts it off, while a sharp corner keeps it. The other
        // three probes mirror this.
        const QPainterPath path = RoundedCorner{10, c.corner}.path(box);
        EXPECT_EQ(path.contains(nearTopLeft), c.tl) << c.name;
        EXPECT_EQ(path.contains(nearTopRight), c.tr) << c.name;
        EXPECT_EQ(path.contains(nearBottomLeft), c.bl) << c.name;
        EXPECT_EQ(path.contains(nearBottomRight), c.br) << c.name;
        EXPECT_TRUE(path.contains(box.center())) << c.name;
    }
    // Radius 0 must leave the whole box even with every corner chosen.
    EXPECT_EQ((RoundedCorner{0, Corner::allCorners()}.path(box).boundingRect()), box);
}

TEST(RoundedCorner, LargeRadiusIsNotReduced)
{
    // Radius 30 on a 40-high box: the quarter circles overrun each other instead of becoming a pill of
    // radius 20; the top-right arc still starts 30 points left of the right edge.
    const QPainterPath path = RoundedCorner{30, Corner::allCorners()}.path(box);
    EXPECT_NE(path, (RoundedCorner{20, Corner::allCorners()}.path(box)));
    // Element 0 is where the path starts. The x here is 100 - 30; a radius limited to half the
    // height, 20, would give 80.
    EXPECT_EQ(path.elementAt(1).x, 70);
}

TEST(EdgeBorder, StripsInsideTheChosenEdges)
{
    // No edges chosen means an empty path, whatever the width.
    EXPECT_TRUE((EdgeBorder{2, {}}.path(box).isEmpty()));

    const QPainterPath bottom = EdgeBorder{2, {Edge::bottom}}.path(box);
    // The strip lies inside the box: it starts at 40 - 2 = 38 and ends at the bottom edge.
    EXPECT_EQ(bottom.boundingRect(), QRectF(0, 38, 100, 2));

    const QPainterPath corner = EdgeBorder{4, {Edge::top, Edge::leading}}.path(box);
    // QPainterPath fills odd-even by default, so two overlapping strips simply added to one path
    // would leave a hole where they cross.
    EXPECT_TRUE(corner.contains(QPointF(2, 2))); // covered by both strips, still filled
    EXPECT_TRUE(corner.contains(QPointF(50, 2)));
    EXPECT_TRUE(corner.contains(QPointF(2, 30)));
    EXPECT_FALSE(corner.contains(QPointF(50, 30)));

    const QPainterPath trailing = EdgeBorder{3, {Edge::trailing}}.path(box);
    EXPECT_EQ(trailing.boundingRect(), QRectF(97, 0, 3, 40));
}

TEST(DropdownRowStyles, FollowsHoverTapAndAppear)
{
    using S = Kit::RowStyle;
    DropdownRowStyles rows(3);
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::enable, S::enable}));

    // Arguments are the row count and the selected row; appearing marks the selection without any
    // tap.
    rows.appear(3, 1);
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::select, S::enable}));

    // The last argument is the current selection. Row 1 matches it and gets selectHover, row 2
    // does not and gets plain hover; leaving returns each to its look without the pointer.
    rows.hover(1, true, 1);
    rows.hover(2, true, 1);
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::selectHover, S::hover}));
    rows.hover(1, false, 1);
    rows.hover(2, false, 1);
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::select, S::enable}));

    rows.hover(2, true, 1);
    rows.tap(2); // the tapped row shows select although the pointer is over it; the old selection resets
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::enable, S::select}));
    // Tapping the selected row again keeps it selected; a tap does not toggle.
    rows.tap(2);
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::enable, S::select}));

    // A selection the caller changes shows only at the next appear.
    rows.hover(0, true, 0);
    // The hover above passed 0 as the selection, yet row 2 keeps its look because hovering touches
    // only the hovered row.
    EXPECT_EQ(rows.styles()[2], S::select);
    // Appearing rebuilds all rows from the selection, which also drops the hover left on row 0.
    rows.appear(3, 0);
    EXPECT_EQ(rows.styles(), (QList<S>{S::select, S::enable, S::enable}));
}

TEST(DropdownRowStyles, OutOfRangeRowsAndSelectionsAreIgnored)
{
    using S = Kit::RowStyle;
    DropdownRowStyles rows(2);
    // Selection 5 does not exist among two rows, so none is marked.
    rows.appear(2, 5);
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::enable}));
    // Valid rows here are 0 and 1; the calls below cover a row far past the end, a negative one
    // and the first index past the end.
    rows.hover(7, true, std::nullopt);
    rows.tap(-1);
    rows.tap(2);
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::enable}));
    rows.appear(0, std::nullopt);
    EXPECT_TRUE(rows.styles().isEmpty());
    // Unlike appear, resize takes no selection, so the look from the tap must survive it and only
    // the added row starts as enable.
    rows.resize(2);
    rows.tap(1);
    rows.resize(3); // the list grew while shown: old rows keep their looks
    EXPECT_EQ(rows.styles(), (QList<S>{S::enable, S::select, S::enable}));
}

// Hover wins only when a hover view exists. Without one, a hovered button falls through to the
// other two checks: pressed gives press, otherwise label.
TEST(DesignRules, StatusButtonPrecedenceIsHoverThenPressThenLabel)
{
    using V = Kit::StatusButtonView;
    struct Case
    {
        bool hover, hasHoverView, pressed;
        V expected;
    };
    // clang-format off
    const Case cases[] = {
        {false, true,  false, V::label},
        {false, true,  true,  V::press},
        {true,  true,  false, V::hover},
        {true,  true,  true,  V::hover},
        {true,  false, false, V::label},
        {true,  false, true,  V::press},
        {false, false, true,  V::press},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(DesignRules::statusButtonView(c.hover, c.hasHoverView, c.pressed), c.expected)
                << c.hover << c.hasHoverView << c.pressed;
}

TEST(DesignRules, DismissNeedsMoreThanAHundredPointsToTheRight)
{
    // The limit itself does not count, and a long swipe to the left is negative, so its length
    // does not matter.
    EXPECT_FALSE(DesignRules::isDismissSwipe(100));
    EXPECT_TRUE(DesignRules::isDismissSwipe(100.5));
    EXPECT_FALSE(DesignRules::isDismissSwipe(-150));
}

TEST(AssetImage, FitKeepsTheAspectRatioCentred)
{
    // The smaller ratio decides: min(20/40, 20/20) = 0.5 gives 20 by 10, and the spare height of
    // 10 is split into 5 above and below.
    EXPECT_EQ(AssetImage::targetRect(QRectF(0, 0, 20, 20), QSizeF(40, 20), AssetImage::PreserveAspectFit),
            QRectF(0, 5, 20, 10));
    // Here the height limits: 20/40 = 0.5 gives 5 by 20, leaving 7.5 on each side.
    EXPECT_EQ(AssetImage::targetRect(QRectF(0, 0, 20, 20), QSizeF(10, 40), AssetImage::PreserveAspectFit),
            QRectF(7.5, 0, 5, 20));
    EXPECT_EQ(AssetImage::targetRect(QRectF(0, 0, 20, 20), QSizeF(40, 20), AssetImage::Stretch),
            QRectF(0, 0, 20, 20));
}

TEST(DesignRules, HighlightMarksOnlyTheFirstExactOccurrenceAndEscapesText)
{
    const DesignQml design;
    const QVariant font = QVariant::fromValue(FontData("Pretendard-SemiBold", 14, 22, -0.28));
    struct Case
    {
        const char* name;
        QString all, highlight;
        QString before, marked, after; // marked empty: no span
    };
    // clang-format off
    const Case cases[] = {
        {"First",         "abc abc", "abc", "",        "abc", " abc"},
        {"CaseSensitive", "ABC",     "abc", "ABC",     "",    ""},
        {"Missing",       "plain",   "x",   "plain",   "",    ""},
        {"EmptyHighlight","plain",   "",    "plain",   "",    ""},
        {"Escaped",       "<b>a</b> & a", "a", "&lt;b&gt;", "a", "&lt;/b&gt; &amp; a"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const QString markup = design.highlightMarkup(c.all, c.highlight, font, Qt::red);
        // Without a match, or with an empty highlight, the result is the text alone with no span
        // around it.
        if (c.marked.isEmpty()) {
            EXPECT_EQ(markup, c.before) << c.name;
            continue;
        }
        const qsizetype open = markup.indexOf("<span");
        const qsizetype close = markup.indexOf("</span>");
        ASSERT_GE(open, 0) << c.name;
        EXPECT_EQ(markup.left(open), c.before) << c.name;
        // Input text is escaped, so the first '>' after the opening can only end the span tag
        // itself; the marked text runs from there to the closing tag.
        EXPECT_EQ(markup.mid(markup.indexOf('>', open) + 1, close - markup.indexOf('>', open) - 1), c.marked)
                << c.name;
        // 7 is the length of "</span>".
        EXPECT_EQ(markup.mid(close + 7), c.after) << c.name;
        EXPECT_TRUE(markup.contains("font-size:14px")) << c.name;
    }
    // The font carries a spacing of -0.28, but passing false as the last argument writes zero
    // instead.
    EXPECT_TRUE(design.highlightMarkup("ab", "a", font, Qt::red, false).contains("letter-spacing:0px"));
}

TEST(PreferenceKeys, RectsKeepTheLastPointsAddUp)
{
    // Rectangles replace each other, so the default leaves no trace. Points start from zero and
    // sum: (1, 2) + (3, 4) = (4, 6).
    QRectF rect = RectPreferenceKey::defaultValue();
    RectPreferenceKey::reduce(rect, QRectF(1, 2, 3, 4));
    RectPreferenceKey::reduce(rect, QRectF(5, 6, 7, 8));
    EXPECT_EQ(rect, QRectF(5, 6, 7, 8));
    QPointF point = PointPreferenceKey::defaultValue();
    PointPreferenceKey::reduce(point, QPointF(1, 2));
    PointPreferenceKey::reduce(point, QPointF(3, 4));
    EXPECT_EQ(point, QPointF(4, 6));
}

} // namespace ravix::test

#include <gtest/gtest.h>

#include "Design/text/HtmlBodyBounds.h"

namespace ravix::test {
namespace {

struct BoundsCase
{
    const char* name;
    QString input;
    QString expected;
    bool isCut;
    qsizetype maxChars = 1000;
};

void PrintTo(const BoundsCase& c, std::ostream* os)
{
    *os << c.name;
}

class HtmlBodyBoundsTest : public testing::TestWithParam<BoundsCase>
{
};

// Small bounds so that each row shows one of them: tables 2 deep, 12 elements deep, 3 cells, and the
// row's length of input.
TEST_P(HtmlBodyBoundsTest, KeepsMarkupWithinItsBounds)
{
    const HtmlBodyBounds bounded = HtmlBodyBounds::apply(GetParam().input, GetParam().maxChars, 2, 12, 3);
    EXPECT_EQ(bounded.html.toStdString(), GetParam().expected.toStdString());
    EXPECT_EQ(bounded.isCut, GetParam().isCut);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bodies, HtmlBodyBoundsTest, testing::Values(
    BoundsCase{"WithinBoundsUnchanged", "<p class=\"a>b\">Hi <b>you</b></p>", "<p class=\"a>b\">Hi <b>you</b></p>", false},
    BoundsCase{"CommentsGo",            "a<!-- <table> -->b",                 "ab",                                   false},
    BoundsCase{"LoneLessThanIsText",    "1 < 2 <3",                           "1 < 2 <3",                             false},
    BoundsCase{"TextCutAtTheBound",     QString(50, u'x'),                    QString(40, u'x'),                      true, 40},
    BoundsCase{"NeverHalfACharacter",   QString(39, u'x') + QString::fromUtf8("\xF0\x9F\x98\x80"), QString(39, u'x'), true, 40},
    BoundsCase{"TagPastTheBoundGoes",   QString(38, u'x') + "<b>yy</b>",      QString(38, u'x'),                      true, 40},
    BoundsCase{"UnendedTagGoes",        "ab<img src=\"x",                     "ab",                                   true},
    BoundsCase{"ThirdTableFlattened",   "<table><tr><td><table><tr><td><table><tr><td>x</td><td>y</td></tr></table>",
                                        "<table><tr><td><table><tr><td>x y",                                          true},
    BoundsCase{"FlattenedRowsApart",    "<table><tr><td><table><tr><td><table><tr><td>a</td></tr><tr><td> </td></tr><tr><td><img src=\"i\"></td></tr><tr><td>b</table>",
                                        "<table><tr><td><table><tr><td>a<br> <img src=\"i\"><br>b",                true},
    BoundsCase{"DeepElementsLoseTags",  QString("<b>").repeated(13) + "deep" + QString("</b>").repeated(13),
                                        QString("<b>").repeated(12) + "deep" + QString("</b>").repeated(12),          true},
    BoundsCase{"ImpliedEndsKeepDepth",  QString("<p>a").repeated(15),         QString("<p>a").repeated(15),           false},
    BoundsCase{"ListItemsEndEachOther", "<ul><li>a<li>b<li>c<li>d</ul>",      "<ul><li>a<li>b<li>c<li>d</ul>",        false},
    BoundsCase{"StrayEndTagGoes",       "a</div>b",                           "ab",                                   false},
    BoundsCase{"CellsPastTheBoundEnd",  "<table><tr><td>1<td>2<td>3<td>4</table>", "<table><tr><td>1<td>2<td>3",      true},
    BoundsCase{"RawTextIsNotMarkup",    "<style>p<b{}</style>ok",             "<style>p<b{}</style>ok",               false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Deep nesting of any kind costs one pass: 3,000 tables and 100,000 elements inside each other.
TEST(HtmlBodyBoundsDepthTest, DeepNestingKeepsTheBoundsAndTheText)
{
    QString tables;
    for (int i = 0; i < 3000; ++i)
        tables += "<table><tr><td>";
    tables += "core";
    const HtmlBodyBounds boundedTables = HtmlBodyBounds::apply(tables, 1 << 20);
    EXPECT_TRUE(boundedTables.isCut);
    // The text right inside the tables kept: no empty lines of the flattened ones above it.
    EXPECT_EQ(boundedTables.html,
            QString("<table><tr><td>").repeated(HtmlBodyBounds::kMaxTableDepth) + "core");

    QString divs;
    for (int i = 0; i < 100000; ++i)
        divs += "<div>";
    divs += "core";
    const HtmlBodyBounds boundedDivs = HtmlBodyBounds::apply(divs, 1 << 20);
    EXPECT_TRUE(boundedDivs.isCut);
    EXPECT_TRUE(boundedDivs.html.endsWith("core"));
    EXPECT_EQ(boundedDivs.html.count("<div>"), HtmlBodyBounds::kMaxDepth);
}

} // namespace
} // namespace ravix::test

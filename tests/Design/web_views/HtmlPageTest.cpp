/*
 * Checks the HTML text written for the content, viewer and web viewer pages. Each page comes from
 * a static make call that takes the fragment, fonts, colours and distances, and text() then gives
 * the whole document. Three tests compare complete pages, while the others look for telling
 * fragments or call the HtmlPageBuilder helpers for weights, numbers and headings directly. The
 * content and web viewer pages take FontData and link the family's style sheet, while the viewer
 * page takes a FontType and names a font file. No browser engine is involved.
 */
#include "tests/Design/QtPrinters.h"

#include "Design/tokens/FontTokens.h"
#include "Design/web_views/HtmlPageBuilder.h"

#include <gtest/gtest.h>

// The pages are compared byte for byte with texts written out here from the page layout.

namespace ravix::test {

TEST(HtmlPageTest, ContentPageIsExact)
{
    // The alpha of 128 is not written: the colour comes out as #1A2B3C. The margin of 0 holds for
    // left and right, which have no override, and the vertical override of 12 sets top and bottom.
    const HtmlContentPage page = HtmlContentPage::make("<p>Hello</p>", FontTokens::regular13(),
            QColor(0x1A, 0x2B, 0x3C, 128), 0, std::nullopt, 12);
    // Every blank and line break in this literal counts, including the uneven indent of the
    // @font-face block and the lack of a line break after the last tag. Tidying the literal breaks
    // the test. The fragment goes in as markup, unescaped.
    EXPECT_EQ(page.text(), QString(R"(<html>
<head>
    <link rel="stylesheet" as="style" crossorigin href="ravix-kit://app/fonts/pretendard.css" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <style>
            @font-face {
      font-family: 'Pretendard';
    }
        body {
            font-family: 'Pretendard';
            font-Name: 'Pretendard-Regular';
            font-size: 13.0px;
            font-weight: 400;
            color: #1A2B3C;
            word-break: break-word;
            overflow-wrap: break-word;
            white-space: normal;
            overflow-x: hidden;
            margin-left: 0.0px;
            margin-right: 0.0px;
            margin-top: 12.0px;
            margin-bottom: 12.0px;
            line-height: 22.0px;
        }
        figure {
            text-align: left;
            margin: 0;
            padding: 0;
        }
        img {
            max-width: 100%;
            height: auto;
            margin: 0;
            padding: 0;
        }
    </style>
</head>
<body>
    <p>Hello</p>
</body>
</html>)"));
}

TEST(HtmlPageTest, ContentPageTakesAnUnknownFaceFromTheFallbackRowButKeepsItsNameAndWeight)
{
    // The family and the links come from the fallback face, Noto Sans. The weight is still read
    // from the given name, so "Unknown-Bold" gives 700 although the fallback face is a regular
    // one.
    const HtmlContentPage page = HtmlContentPage::make("", FontData("Unknown-Bold", 15, 24, 0), Qt::black, 0,
            std::nullopt, std::nullopt);
    const QString text = page.text();
    EXPECT_EQ(page.fonts.name, "Noto Sans KR");
    EXPECT_TRUE(text.contains("font-family: 'Noto Sans KR';\n            font-Name: 'Unknown-Bold';"));
    EXPECT_TRUE(text.contains("font-weight: 700;"));
    EXPECT_TRUE(text.startsWith(
            "<html>\n<head>\n    <link rel=\"preconnect\" href=\"ravix-kit://app\">\n"
            "    <link rel=\"preconnect\" href=\"ravix-kit://app\" crossorigin>\n"
            "    <link href=\"ravix-kit://app/fonts/noto-sans-kr.css\" rel=\"stylesheet\">\n"));
    EXPECT_TRUE(text.endsWith("<body>\n    \n</body>\n</html>")); // an empty fragment still makes the page
}

TEST(HtmlPageTest, MarginOverridesFallBackToTheMargin)
{
    struct Case
    {
        const char* name;
        std::optional<qreal> horizontal;
        std::optional<qreal> vertical;
        qreal expectedHorizontal;
        qreal expectedVertical;
    };
    // An empty optional means "take the margin", while 0 is a real override. HorizontalZero must
    // therefore give 0 and 8; treating 0 as unset would give 8 and 8.
    const Case cases[] = {
            {"NoOverrides", std::nullopt, std::nullopt, 8, 8},
            {"HorizontalZero", 0, std::nullopt, 0, 8},
            {"VerticalTwelve", std::nullopt, 12, 8, 12},
    };
    for (const Case& c : cases) {
        const HtmlContentPage page =
                HtmlContentPage::make("", FontTokens::regular13(), Qt::black, 8, c.horizontal, c.vertical);
        EXPECT_EQ(page.marginHorizontal, c.expectedHorizontal) << c.name;
        EXPECT_EQ(page.marginVertical, c.expectedVertical) << c.name;
    }
}

TEST(HtmlPageTest, CssFontWeightFromTheLastPartOfTheName)
{
    // The weight is read from the text after the last hyphen, in any letter case, so "Font-HEAVY"
    // gives 800. Whatever is not recognised gives 400: "A-Bold-Italic" is judged by "Italic"
    // alone, "NanumSquareEB" has no hyphen, and "Trailing-" has nothing after it.
    struct Case
    {
        const char* fontName;
        const char* weight;
    };
    // clang-format off
    const Case cases[] = {
        {"Pretendard-SemiBold", "600"}, {"NotoSansKR-Bold", "700"}, {"SUIT-ExtraBold", "800"},
        {"Pretendard-Light",    "300"}, {"Pretendard-Thin", "100"}, {"X-ExtraLight",   "200"},
        {"X-Regular",           "400"}, {"X-Normal",        "400"}, {"X-Medium",       "500"},
        {"X-DemiBold",          "600"}, {"Font-HEAVY",      "800"}, {"Font-Black",     "900"},
        {"NanumSquareEB",       "400"}, {"Trailing-",       "400"}, {"",               "400"},
        {"A-Bold-Italic",       "400"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(HtmlPageBuilder::cssFontWeight(c.fontName), c.weight) << c.fontName;
}

TEST(HtmlPageTest, NumberTextIsTheShortestRoundTripWithAPointZeroForWholes)
{
    // Wholes gain ".0", and other values get as many digits as they need to read back as the same
    // double, so 13.200000000000001 is not shortened to 13.2. Exponents begin at 1e16 and below
    // 0.0001, with at least two digits: 1e15 is written out in full, while 0.00001 becomes 1e-05.
    // Negative zero compares equal to zero but keeps its sign.
    struct Case
    {
        double value;
        const char* text;
    };
    // clang-format off
    const Case cases[] = {
        {13, "13.0"}, {22.5, "22.5"}, {0, "0.0"}, {-0.26, "-0.26"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
        {13.200000000000001, "13.200000000000001"}, {1e15, "1000000000000000.0"}, {1e16, "1e+16"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1.5e-7, "1.5e-07"}, {-0.0, "-0.0"}, {120, "120.0"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(HtmlPageBuilder::numberText(c.value), c.text) << c.text;
}

TEST(HtmlPageTest, HeadingBlockEscapesHostileTitlesAndDescriptions)
{
    // Without a title the whole block is dropped, the description and the divider included.
    EXPECT_EQ(HtmlPageBuilder::headingBlock(std::nullopt, "ignored without a title"), "");
    // With a title the block is complete: an empty description still gets its paragraph.
    EXPECT_EQ(HtmlPageBuilder::headingBlock(QString("Notice"), ""),
            "<p class=\"title\">Notice</p>\n<p class=\"description\"></p>\n<div class=\"divider\"></div>");
    // Title and description are plain text, so markup characters and double quotes become
    // entities, each once: "& co" turns into "&amp; co". Only the page's fragment is taken as
    // markup.
    EXPECT_EQ(HtmlPageBuilder::headingBlock(QString("<script>alert(1)</script>"),
                      "\"><img src=x onerror=alert(2)> & co"),
            "<p class=\"title\">&lt;script&gt;alert(1)&lt;/script&gt;</p>\n"
            "<p class=\"description\">&quot;&gt;&lt;img src=x onerror=alert(2)&gt; &amp; co</p>\n"
            "<div class=\"divider\"></div>");
}

TEST(HtmlPageTest, ViewerPageIsExact)
{
    // After the title come its size 18 and bottom distance 6, then the description with 12 and 4,
    // the two colours, the space of 10 below the divider and the page margin of 0. The description
    // colour loses its alpha of 40, as on the content page.
    const HtmlViewerPage page = HtmlViewerPage::make("<p>Body</p>", FontType::pretendardRegular, 14,
            QString("Notice & <b>News</b>"), 18, 6, "", 12, 4, QColor(0x88, 0x88, 0x88, 40),
            QColor(0xEE, 0xEE, 0xEE), 10, 0);
    // The style names the font by the relative address 'Pretendard-Regular.ttf', which resolves to
    // this same file when fontURL is the page's base address.
    EXPECT_EQ(page.fontURL,
            QUrl("ravix-kit://app/fonts/Pretendard-Regular.ttf")); // the bundle holds the face
    // The heading block is put in as one text with plain line breaks, so only its first line gets
    // the page's indent. The title is escaped here, while the fragment below it is not.
    EXPECT_EQ(page.text(), QString(R"(<html>
<head>
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <style>
        @font-face {
          font-family: 'Pretendard-Regular';
          src: url('Pretendard-Regular.ttf') format('truetype');
        }
        body {
            font-family: 'Pretendard-Regular';
            font-size: 14.0px;
            word-break: break-word;
            overflow-wrap: break-word;
            white-space: normal;
            overflow-x: hidden;
            margin: 0.0px;
            line-height: 24px;
        }
        figure {
            text-align: left;
            margin: 0;
            padding: 0;
        }
        img {
            max-width: 100%;
            height: auto;
            margin: 0;
            padding: 0;
        }
        .divider {
            height: 1px;
            background-color: #EEEEEE;
            margin-top: 0px;
            margin-bottom: 10.0px;
        }
        .title {
            font-size: 18.0px;
            line-height: normal;
            font-weight: bold;
            margin-top: 0px;
            margin-bottom: 6.0px;
        }
        .description {
            font-size: 12.0px;
            color: #888888;
            margin-top: 0px;
            margin-bottom: 4.0px;
        }
    </style>
</head>
<body>
    <p class="title">Notice &amp; &lt;b&gt;News&lt;/b&gt;</p>
<p class="description"></p>
<div class="divider"></div>
    <p>Body</p>
</body>
</html>)"));

    // This case needs a face whose file is not in the built bundle. If Noto Sans Bold is ever
    // added there, another absent face has to take its place.
    const HtmlViewerPage missing = HtmlViewerPage::make("", FontType::notoSansBold, 14, std::nullopt, 0, 0,
            "", 0, 0, Qt::black, Qt::black, 0, 0);
    EXPECT_EQ(missing.fontURL, QUrl("ravix-kit://app/fonts/")); // no such file: the bundle's own address
}

TEST(HtmlPageTest, WebViewerPageIsExact)
{
    const FontData font = FontTokens::regular13();
    // There is no title, so the description text appears nowhere, though the rules for title,
    // description and divider are still written. The margin of 4 sets left and right, and the
    // vertical override of 10 sets top and bottom.
    const HtmlWebViewerPage page = HtmlWebViewerPage::make("<p>Body</p>", font, QColor(0x44, 0x44, 0x44),
            std::nullopt, FontTokens::semiBold16(), Qt::black, 6, "not written without a title", font,
            QColor(0x88, 0x88, 0x88), 4, QColor(0xEE, 0xEE, 0xEE), 10, 4, std::nullopt, 10);
    // Body, title and description each write their own link and @font-face, even when all three
    // are the same family. The lines after the opening head and body tags hold four blanks and
    // nothing else, so an editor that strips trailing blanks breaks this text.
    EXPECT_EQ(page.text(), QString(R"(<html>
<head>
    
<link rel="stylesheet" as="style" crossorigin href="ravix-kit://app/fonts/pretendard.css" />
<link rel="stylesheet" as="style" crossorigin href="ravix-kit://app/fonts/pretendard.css" />
<link rel="stylesheet" as="style" crossorigin href="ravix-kit://app/fonts/pretendard.css" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <style>
        @font-face {
  font-family: 'Pretendard';
}
@font-face {
  font-family: 'Pretendard';
}
@font-face {
  font-family: 'Pretendard';
}
        body {
            font-family: 'Pretendard';
            font-Name: 'Pretendard-Regular';
            font-size: 13.0px;
            font-weight: 400;
            color: #444444;
            word-break: break-word;
            overflow-wrap: break-word;
            white-space: normal;
            overflow-x: hidden;
            margin-left: 4.0px;
            margin-right: 4.0px;
            margin-top: 10.0px;
            margin-bottom: 10.0px;
            line-height: 22.0px;
        }
        figure {
            text-align: left;
            margin: 0;
            padding: 0;
        }
        img {
            max-width: 100%;
            height: auto;
            margin: 0;
            padding: 0;
        }
        .divider {
            height: 1px;
            background-color: #EEEEEE;
            margin-top: 0px;
            margin-bottom: 10.0px;
        }
        .title {
            font-family: 'Pretendard';
            font-Name: 'Pretendard-SemiBold';
            font-size: 16.0px;
            color: #000000;
            font-weight: 600;
            margin-top: 0px;
            margin-bottom: 6.0px;
            line-height: 26.0px;
        }
        .description {
            font-family: 'Pretendard';
            font-Name: 'Pretendard-Regular';
            font-size: 13.0px;
            font-weight: 400;
            color: #888888;
            margin-top: 0px;
            margin-bottom: 4.0px;
            line-height: 22.0px;
        }
    </style>
</head>
<body>
    
    <p>Body</p>
</body>
</html>)"));
}

TEST(HtmlPageTest, WebViewerKeepsThreeRowsAndWritesNanumSquareWeightsAsNormal)
{
    // This name has no hyphen, so its weight is written as 400, and the heaviness comes from the
    // family name "NanumSquareExtraBold" instead.
    const FontData nanum("NanumSquareEB", 14, 22, 0);
    const HtmlWebViewerPage page =
            HtmlWebViewerPage::make("", FontTokens::regular13(), Qt::black, QString("Title"), nanum,
                    Qt::black, 0, "", nanum, Qt::black, 0, Qt::black, 0, 0, std::nullopt, std::nullopt);
    ASSERT_EQ(page.fonts.size(), 3u);
    // The rows stand for body, title and description in that order, and equal rows are not merged.
    EXPECT_EQ(page.fonts[1], page.fonts[2]);
    EXPECT_EQ(page.fonts[1].name, "NanumSquareExtraBold");
    const QString text = page.text();
    EXPECT_TRUE(text.contains(".title {\n            font-family: 'NanumSquareExtraBold';\n            "
                              "font-Name: 'NanumSquareEB';"));
    // In the body and description rules the weight stands before the colour, so this text can only
    // come from the title rule.
    EXPECT_TRUE(
            text.contains("color: #000000;\n            font-weight: 400;")); // title: colour, then weight
    EXPECT_TRUE(text.contains(
            "<p class=\"title\">Title</p>\n<p class=\"description\"></p>\n<div class=\"divider\"></div>"));
}

} // namespace ravix::test

/*
 * Assembles complete HTML pages as text for three page records. Each make() turns fonts, colours
 * and optional margins into the plain values a page needs, and text() later joins them with fixed
 * pieces of markup and CSS. The pieces are cut in the middle of CSS rules: one ends where a value
 * goes and the next begins with its unit, so their order matters and a piece cannot be moved
 * alone. Sizes and margins pass through numberText(), colours through hex(). The HTML body is
 * inserted as given, while title and description are escaped.
 */
#include "Design/web_views/HtmlPageBuilder.h"

#include "Design/formatting/ColorFormatting.h"
#include "Design/tokens/FontLoader.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <cmath>

namespace ravix {

namespace {

const QString pageHead = QStringLiteral("<html>\n<head>\n    ");
const QString viewport = QStringLiteral("\n    <meta name=\"viewport\" content=\"width=device-width, "
                                        "initial-scale=1.0\">\n    <style>\n        ");
// Begins with the unit of the line height written just before it and closes the body rule; ends
// after the img rule with the style element still open.
const QString figureAndImage = QStringLiteral(
        "px;\n        }\n        figure {\n            text-align: left;\n            margin: 0;\n"
        "            padding: 0;\n        }\n        img {\n            max-width: 100%;\n            "
        "height: auto;\n"
        "            margin: 0;\n            padding: 0;\n        }\n");
// Stops at the colour; the caller adds it, then the semicolon, the margins and the closing brace.
const QString dividerRule =
        QStringLiteral("        .divider {\n            height: 1px;\n            background-color: ");
// Begins with the unit of the last number in the last rule, so it fits only where such a value is
// still open.
const QString styleEnd = QStringLiteral("px;\n        }\n    </style>\n</head>\n<body>\n    ");
const QString pageEnd = QStringLiteral("\n</body>\n</html>");

QString hex(const QColor& color)
{
    return ColorFormatting::hexString(color, false);
}

QString num(double value)
{
    return HtmlPageBuilder::numberText(value);
}

// Pieces 5 to 24 of the notice page: the body rule up to and including the value of its line height.
QString bodyRule(const FontData& font, const QString& color, qreal marginHorizontal, qreal marginVertical)
{
    // The CSS family comes from fontType but font-Name and the weight from fontName. For a name
    // that matches no face the two part ways: the family is then that of notoSansRegular, "Noto
    // Sans KR", beside the name as given.
    return QStringLiteral("\n        body {\n            font-family: '")
            + FontTypes::webFontFamily(font.fontType) + QStringLiteral("';\n            font-Name: '")
            + font.fontName + QStringLiteral("';\n            font-size: ") + num(font.size)
            + QStringLiteral("px;\n            font-weight: ") + HtmlPageBuilder::cssFontWeight(font.fontName)
            + QStringLiteral(";\n            color: ") + color
            + QStringLiteral(
                    ";\n            word-break: break-word;\n            overflow-wrap: break-word;\n"
                    "            white-space: normal;\n            overflow-x: hidden;\n            "
                    "margin-left: ")
            + num(marginHorizontal) + QStringLiteral("px;\n            margin-right: ")
            + num(marginHorizontal) + QStringLiteral("px;\n            margin-top: ") + num(marginVertical)
            + QStringLiteral("px;\n            margin-bottom: ") + num(marginVertical)
            + QStringLiteral("px;\n            line-height: ") + num(font.lineHeight);
}

// "1e+16", "1.5e-05": the exponent signed and at least two digits.
QString exponentText(const QString& digits, int exponent)
{
    // digits holds the significant digits without a point: "15" with exponent -5 becomes
    // "1.5e-05", and a lone "1" gets no point.
    QString mantissa = digits.left(1);
    if (digits.size() > 1)
        mantissa += QLatin1Char('.') + digits.mid(1);
    // Pads to two places; a longer exponent such as 300 keeps all its digits.
    const QString power = QString::number(std::abs(exponent)).rightJustified(2, QLatin1Char('0'));
    return mantissa + QLatin1Char('e') + QLatin1Char(exponent < 0 ? '-' : '+') + power;
}

} // namespace

WebFontRow HtmlPageBuilder::webFont(FontType type)
{
    return {FontTypes::webFontFamily(type), FontTypes::webFontLink(type)};
}

QString HtmlPageBuilder::cssFontWeight(const QString& fontName)
{
    // The part after the last hyphen: "Pretendard-SemiBold" gives "semibold" and so 600. A name
    // without a hyphen is compared whole.
    const QString word = fontName.section(QLatin1Char('-'), -1).toLower();
    struct Weight
    {
        const char* word;
        const char* value;
    };
    static constexpr Weight weights[] = {{"thin", "100"}, {"extralight", "200"}, {"light", "300"},
            {"regular", "400"}, {"normal", "400"}, {"medium", "500"}, {"semibold", "600"},
            {"demibold", "600"}, {"bold", "700"}, {"extrabold", "800"}, {"heavy", "800"}, {"black", "900"}};
    for (const Weight& weight : weights) {
        // Whole-word comparison, so "extrabold" does not stop at "bold" and the order of the table
        // does not matter.
        if (word == QLatin1String(weight.word))
            return QString::fromLatin1(weight.value);
    }
    return QStringLiteral("400");
}

QString HtmlPageBuilder::numberText(double value)
{
    // Handled first because neither nan nor infinity has digits to place below.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // signbit() also sees negative zero, which a comparison with 0 would miss; it comes out as
    // "-0.0".
    const QString sign = std::signbit(value) ? QStringLiteral("-") : QString();
    const double magnitude = std::fabs(value);
    if (magnitude == 0)
        return sign + QStringLiteral("0.0");

    // The shortest round-trip digits, as d.ddde±x; then placed by hand.
    const QString scientific = QString::number(magnitude, 'e', QLocale::FloatingPointShortest);
    const qsizetype e = scientific.indexOf(QLatin1Char('e'));
    QString digits = scientific.left(e).remove(QLatin1Char('.'));
    // For 13.5 the text is "1.35e+01": digits become "135" and the exponent 1.
    const int exponent = scientific.mid(e + 1).toInt();
    // Stops at one digit, so digits is never empty in the branches below.
    while (digits.size() > 1 && digits.endsWith(QLatin1Char('0')))
        digits.chop(1);

    // Very large and very small values take the exponent form; 0.0001 itself is still written out.
    if (magnitude >= 9007199254740992.0 || magnitude < 1e-4) // 2^53
        return sign + exponentText(digits, exponent);
    // 0.05 has the digit "5" and exponent -2, so one zero goes in: "0.05".
    if (exponent < 0)
        return sign + QStringLiteral("0.") + QString(-exponent - 1, QLatin1Char('0')) + digits;
    const qsizetype whole = exponent + 1;
    // No digits are left for after the point: 100 has digits "1" and three whole places, so two
    // zeros are added, giving "100.0".
    if (digits.size() <= whole)
        return sign + digits + QString(whole - digits.size(), QLatin1Char('0')) + QStringLiteral(".0");
    // 13.5 has two whole places, so "135" splits into "13.5".
    return sign + digits.left(whole) + QLatin1Char('.') + digits.mid(whole);
}

QString HtmlPageBuilder::headingBlock(const std::optional<QString>& title, const QString& description)
{
    // Without a title the description and the divider are left out too; an empty title still
    // produces the whole block.
    if (!title)
        return {};
    return QStringLiteral("<p class=\"title\">") + title->toHtmlEscaped()
            + QStringLiteral("</p>\n<p class=\"description\">") + description.toHtmlEscaped()
            + QStringLiteral("</p>\n<div class=\"divider\"></div>");
}

QUrl HtmlPageBuilder::fontBaseUrl()
{
    // The trailing slash matters: resolving a file name against the URL would otherwise replace
    // "fonts" instead of adding to it.
    return QUrl(QString::fromLatin1(FontTypes::fontSchemeHost) + QStringLiteral("/fonts/"));
}

HtmlContentPage HtmlContentPage::make(QString htmlStr, const FontData& font, const QColor& color,
        qreal margin, std::optional<qreal> marginHorizontal, std::optional<qreal> marginVertical)
{
    // Aggregate initialisation: the values follow the declaration order of the members. margin
    // serves each direction that has no value of its own; an explicit 0 counts as a value.
    return {std::move(htmlStr), HtmlPageBuilder::webFont(font.fontType), font, hex(color),
            marginHorizontal.value_or(margin), marginVertical.value_or(margin)};
}

QString HtmlContentPage::text() const
{
    const QString fontFace = QStringLiteral("    @font-face {\n      font-family: '") + fonts.name
            + QStringLiteral("';\n    }");
    // The style element is closed by hand here: figureAndImage has already finished its last rule,
    // so styleEnd with its leading unit would not fit.
    return pageHead + fonts.url + viewport + fontFace
            + bodyRule(font, color, marginHorizontal, marginVertical) + figureAndImage
            + QStringLiteral("    </style>\n</head>\n<body>\n    ") + htmlStr + pageEnd;
}

HtmlViewerPage HtmlViewerPage::make(QString htmlStr, FontType fontType, qreal textSize,
        std::optional<QString> title, qreal titleSize, qreal titlePadding, QString description,
        qreal descriptionSize, qreal descriptionPadding, const QColor& descriptionColor,
        const QColor& dividerColor, qreal spacing, qreal margin)
{
    HtmlViewerPage page;
    page.htmlStr = std::move(htmlStr);
    page.fontName = FontTypes::rawValue(fontType);
    page.fontURL = HtmlPageBuilder::fontBaseUrl();
    // The file must be called exactly by the raw value, such as "SUIT-Bold.ttf". If the bundle or
    // the file is missing, fontURL stays at the fonts folder and nothing is reported.
    const auto bundle = FontLoader::bundleDirectory();
    if (bundle && QFileInfo(QDir(*bundle).filePath(page.fontName + QStringLiteral(".ttf"))).isFile())
        page.fontURL = page.fontURL.resolved(QUrl(page.fontName + QStringLiteral(".ttf")));
    page.textSize = textSize;
    page.title = std::move(title);
    page.titleSize = titleSize;
    page.titlePadding = titlePadding;
    page.description = std::move(description);
    page.descriptionSize = descriptionSize;
    page.descriptionPadding = descriptionPadding;
    page.descriptionColor = hex(descriptionColor);
    page.dividerColor = hex(dividerColor);
    page.spacing = spacing;
    page.margin = margin;
    return page;
}

QString HtmlViewerPage::text() const
{
    // The font file is named by a relative URL, so it resolves against the page's base address;
    // fontURL itself is not written into the text. Line height is fixed at 24, whose unit comes
    // from figureAndImage.
    return QStringLiteral("<html>\n<head>\n    <meta name=\"viewport\" content=\"width=device-width, "
                          "initial-scale=1.0\">\n    <style>\n        @font-face {\n          font-family: '")
            + fontName + QStringLiteral("';\n          src: url('") + fontName
            + QStringLiteral(
                    ".ttf') format('truetype');\n        }\n        body {\n            font-family: '")
            + fontName + QStringLiteral("';\n            font-size: ") + num(textSize)
            + QStringLiteral(
                    "px;\n            word-break: break-word;\n            overflow-wrap: break-word;\n"
                    "            white-space: normal;\n            overflow-x: hidden;\n            margin: ")
            + num(margin) + QStringLiteral("px;\n            line-height: 24") + figureAndImage + dividerRule
            + dividerColor + QStringLiteral(";\n            margin-top: 0px;\n            margin-bottom: ")
            + num(spacing) + QStringLiteral("px;\n        }\n        .title {\n            font-size: ")
            + num(titleSize)
            + QStringLiteral("px;\n            line-height: normal;\n            font-weight: bold;\n"
                             "            margin-top: 0px;\n            margin-bottom: ")
            + num(titlePadding)
            + QStringLiteral("px;\n        }\n        .description {\n            font-size: ")
            + num(descriptionSize) + QStringLiteral("px;\n            color: ") + descriptionColor
            + QStringLiteral(";\n            margin-top: 0px;\n            margin-bottom: ")
            + num(descriptionPadding) + styleEnd + HtmlPageBuilder::headingBlock(title, description)
            + QStringLiteral("\n    ") + htmlStr + pageEnd;
}

HtmlWebViewerPage HtmlWebViewerPage::make(QString htmlStr, const FontData& font, const QColor& color,
        std::optional<QString> title, const FontData& titleFont, const QColor& titleColor, qreal titlePadding,
        QString description, const FontData& descriptionFont, const QColor& descriptionColor,
        qreal descriptionPadding, const QColor& dividerColor, qreal spacing, qreal margin,
        std::optional<qreal> marginHorizontal, std::optional<qreal> marginVertical)
{
    HtmlWebViewerPage page;
    page.htmlStr = std::move(htmlStr);
    // The order is body, title, description. Rows are not merged, so three fonts of one family
    // yield the same row three times.
    page.fonts = {HtmlPageBuilder::webFont(font.fontType), HtmlPageBuilder::webFont(titleFont.fontType),
            HtmlPageBuilder::webFont(descriptionFont.fontType)};
    page.font = font;
    page.color = hex(color);
    page.title = std::move(title);
    page.titleColor = hex(titleColor);
    page.titleFont = titleFont;
    page.titlePadding = titlePadding;
    page.description = std::move(description);
    page.descriptionFont = descriptionFont;
    page.descriptionColor = hex(descriptionColor);
    page.descriptionPadding = descriptionPadding;
    page.dividerColor = hex(dividerColor);
    page.spacing = spacing;
    page.marginHorizontal = marginHorizontal.value_or(margin);
    page.marginVertical = marginVertical.value_or(margin);
    return page;
}

QString HtmlWebViewerPage::text() const
{
    QString links;
    QStringList faces;
    for (const WebFontRow& row : fonts) {
        // Each link fragment starts on a new line of its own, and row.url is markup rather than a
        // bare address.
        links += QLatin1Char('\n') + row.url;
        faces << QStringLiteral("@font-face {\n  font-family: '") + row.name + QStringLiteral("';\n}");
    }
    // Rules follow in the order body, figure, img, divider, title, description. The description's
    // line height comes last because styleEnd supplies its unit and closes the rule.
    return pageHead + links + viewport + faces.join(QLatin1Char('\n'))
            + bodyRule(font, color, marginHorizontal, marginVertical) + figureAndImage + dividerRule
            + dividerColor + QStringLiteral(";\n            margin-top: 0px;\n            margin-bottom: ")
            + num(spacing) + QStringLiteral("px;\n        }\n        .title {\n            font-family: '")
            + FontTypes::webFontFamily(titleFont.fontType) + QStringLiteral("';\n            font-Name: '")
            + titleFont.fontName + QStringLiteral("';\n            font-size: ") + num(titleFont.size)
            + QStringLiteral("px;\n            color: ") + titleColor
            + QStringLiteral(";\n            font-weight: ")
            + HtmlPageBuilder::cssFontWeight(titleFont.fontName)
            + QStringLiteral(";\n            margin-top: 0px;\n            margin-bottom: ")
            + num(titlePadding) + QStringLiteral("px;\n            line-height: ") + num(titleFont.lineHeight)
            + QStringLiteral("px;\n        }\n        .description {\n            font-family: '")
            + FontTypes::webFontFamily(descriptionFont.fontType)
            + QStringLiteral("';\n            font-Name: '") + descriptionFont.fontName
            + QStringLiteral("';\n            font-size: ") + num(descriptionFont.size)
            + QStringLiteral("px;\n            font-weight: ")
            + HtmlPageBuilder::cssFontWeight(descriptionFont.fontName)
            + QStringLiteral(";\n            color: ") + descriptionColor
            + QStringLiteral(";\n            margin-top: 0px;\n            margin-bottom: ")
            + num(descriptionPadding) + QStringLiteral("px;\n            line-height: ")
            + num(descriptionFont.lineHeight) + styleEnd + HtmlPageBuilder::headingBlock(title, description)
            + QStringLiteral("\n    ") + htmlStr + pageEnd;
}

} // namespace ravix

#pragma once

#include "Design/tokens/FontData.h"
#include "Design/tokens/FontType.h"

#include <QColor>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace ravix {

// A face's CSS family and the HTML <link> elements that make the family available to a page.
struct WebFontRow
{
    QString name;
    QString url; // element text, not an address

    bool operator==(const WebFontRow&) const = default;
};

// The texts of the HTML pages the kit's HTML views show, built piece by piece always the same way, and the
// small formats they use. The caller's HTML fragment goes in unchanged; titles and descriptions are text
// and are escaped.
class HtmlPageBuilder
{
public:
    // The web-font table: "Noto Sans KR", "Pretendard", "SUIT", "SUITE" and the four NanumSquare names.
    // The link blocks name the kit's own font scheme (fontBaseUrl), never a remote font service.
    static WebFontRow webFont(FontType type);

    // The CSS weight of a font name from the part after its last "-", case-insensitive: thin 100 …
    // black 900; anything else (no "-", an unknown word) "400".
    static QString cssFontWeight(const QString& fontName);

    // The shortest decimal text that reads back to the same double, with ".0" for whole numbers; an
    // exponent ("1e+16", "1e-05") at 2^53 and beyond and below 0.0001.
    static QString numberText(double value);

    // "<p class="title">…</p>\n<p class="description">…</p>\n<div class="divider"></div>" with both texts
    // escaped; empty without a title.
    static QString headingBlock(const std::optional<QString>& title, const QString& description);

    // Where the kit's fonts reach a browser-engine page: "ravix-kit://app/fonts/".
    static QUrl fontBaseUrl();
};

// The page of the notice body: the fragment in a page with the font's family, size, weight, line height,
// colour and margins. Made as the viewer is made; `margin` stands for an absent override.
struct HtmlContentPage
{
    QString htmlStr;
    WebFontRow fonts;
    FontData font;
    QString color; // "#RRGGBB"
    qreal marginHorizontal = 0;
    qreal marginVertical = 0;

    static HtmlContentPage make(QString htmlStr, const FontData& font, const QColor& color, qreal margin,
            std::optional<qreal> marginHorizontal, std::optional<qreal> marginVertical);

    QString text() const;
};

// The page of HTMLViewer: a font file of the kit's bundle, declared relative to the page's base address.
struct HtmlViewerPage
{
    QString htmlStr;
    QUrl fontURL; // the face's file under fontBaseUrl() when the bundle has it, else fontBaseUrl() itself
    QString fontName;
    qreal textSize = 0;
    std::optional<QString> title;
    qreal titleSize = 0;
    qreal titlePadding = 0;
    QString description;
    qreal descriptionSize = 0;
    qreal descriptionPadding = 0;
    QString descriptionColor;
    QString dividerColor;
    qreal spacing = 0;
    qreal margin = 0;

    static HtmlViewerPage make(QString htmlStr, FontType fontType, qreal textSize,
            std::optional<QString> title, qreal titleSize, qreal titlePadding, QString description,
            qreal descriptionSize, qreal descriptionPadding, const QColor& descriptionColor,
            const QColor& dividerColor, qreal spacing, qreal margin);

    QString text() const;
};

// The page of HTMLWebViewer: body, title and description each in their own FontData, with the web-font
// rows of all three (never merged).
struct HtmlWebViewerPage
{
    QString htmlStr;
    std::array<WebFontRow, 3> fonts; // body, title, description
    FontData font;
    QString color;
    std::optional<QString> title;
    QString titleColor;
    FontData titleFont;
    qreal titlePadding = 0;
    QString description;
    FontData descriptionFont;
    QString descriptionColor;
    qreal descriptionPadding = 0;
    QString dividerColor;
    qreal spacing = 0;
    qreal marginHorizontal = 0;
    qreal marginVertical = 0;

    static HtmlWebViewerPage make(QString htmlStr, const FontData& font, const QColor& color,
            std::optional<QString> title, const FontData& titleFont, const QColor& titleColor,
            qreal titlePadding, QString description, const FontData& descriptionFont,
            const QColor& descriptionColor, qreal descriptionPadding, const QColor& dividerColor,
            qreal spacing, qreal margin, std::optional<qreal> marginHorizontal,
            std::optional<qreal> marginVertical);

    QString text() const;
};

} // namespace ravix

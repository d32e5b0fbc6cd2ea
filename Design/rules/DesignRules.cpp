/*
 * Holds small layout decisions in DesignRules and, in DesignQml, the bridge through which QML
 * reaches them and the C++ helpers for fonts, assets, dates and web pages. QML passes loosely
 * typed values, so a bridge method first converts its arguments and then hands them to the class
 * that does the work. Input that does not convert mostly ends in a neutral result, such as an
 * empty font, 0, an empty URL or a transparent colour, and not in an error. The methods here keep
 * no state between calls.
 */
#include "Design/rules/DesignRules.h"

#include "Design/formatting/IsolatedText.h"

#include "Design/assets/AssetCatalog.h"
#include "Design/formatting/ColorFormatting.h"
#include "Design/formatting/DateFormatting.h"
#include "Design/web_views/HtmlPageBuilder.h"
#include "Design/images/KitNetwork.h"
#include "Design/assets/Localization.h"
#include "Design/assets/ResourceLocator.h"
#include "Design/shapes/ShadowData.h"
#include "Design/web_views/WebSupportHook.h"

#include <QFileInfo>

#include <algorithm>

namespace ravix {

// The order of the tests is the priority. With a hover view, hover wins even while pressed: (true,
// true, true) gives hover. Without one, hovering is ignored, so (true, false, true) gives press.
Kit::StatusButtonView DesignRules::statusButtonView(bool isHover, bool hasHoverView, bool isPressed)
{
    if (isHover && hasHoverView)
        return Kit::StatusButtonView::hover;
    if (isPressed)
        return Kit::StatusButtonView::press;
    return Kit::StatusButtonView::label;
}

// For a height of 40 this gives -40 for top, -20 for center and 0 for the rest. The default branch
// also catches numbers outside the enum, which the QML overload can cast in.
qreal DesignRules::headerOffset(VerticalAlignment alignment, qreal headerHeight)
{
    switch (alignment) {
    case VerticalAlignment::top:
        return -headerHeight;
    case VerticalAlignment::center:
        return -0.5 * headerHeight;
    default:
        return 0;
    }
}

QFont DesignQml::font(const QVariant& fontData) const
{
    const auto data = FontData::fromVariant(fontData);
    return data ? data->font() : QFont();
}

qreal DesignQml::lineGap(const QVariant& fontData) const
{
    const auto data = FontData::fromVariant(fontData);
    return data ? DesignRules::lineGap(*data) : 0;
}

qreal DesignQml::naturalLineHeight(const QVariant& fontData) const
{
    const auto data = FontData::fromVariant(fontData);
    return data ? data->naturalLineHeight() : 0;
}

// Uses the same conversion as font(), lineGap() and naturalLineHeight(), so it tells a real zero
// or default font from their fallback.
bool DesignQml::hasFont(const QVariant& fontData) const
{
    return FontData::fromVariant(fontData).has_value();
}

// Tests for presence, not for truth: 0, false and an empty string count as set, which a plain `if
// (value)` in QML would reject.
bool DesignQml::isSet(const QVariant& value) const
{
    // QML hands undefined over as an invalid variant and null as a variant of std::nullptr_t
    return value.isValid() && !value.isNull() && value.metaType() != QMetaType::fromType<std::nullptr_t>();
}

// Accepts a typed ShadowData or a map with a `color` entry. In a map the colour alone decides: a
// missing, unconvertible or fully transparent one means not visible, whatever the other entries
// say.
bool DesignQml::shadowVisible(const QVariant& shadow) const
{
    if (shadow.metaType() == QMetaType::fromType<ShadowData>())
        return shadow.value<ShadowData>().isVisible();
    const QVariantMap map = shadow.toMap();
    if (map.isEmpty())
        return false;
    const QColor color = map.value(QStringLiteral("color")).value<QColor>();
    return color.isValid() && color.alpha() > 0;
}

qreal DesignQml::headerOffset(int alignment, qreal headerHeight) const
{
    return DesignRules::headerOffset(static_cast<VerticalAlignment>(alignment), headerHeight);
}

FontData DesignQml::fontData(const QString& fontName, qreal size, qreal lineHeight, qreal kerning) const
{
    return FontData(fontName, size, lineHeight, kerning);
}

QString DesignQml::statusButtonView(bool isHover, bool hasHoverView, bool isPressed) const
{
    // There is no default branch, so the compiler can warn when a new enumerator is not handled.
    // The return after the switch still gives a value on each path.
    switch (DesignRules::statusButtonView(isHover, hasHoverView, isPressed)) {
    case Kit::StatusButtonView::hover:
        return QStringLiteral("hover");
    case Kit::StatusButtonView::press:
        return QStringLiteral("press");
    case Kit::StatusButtonView::label:
        break;
    }
    return QStringLiteral("label");
}

QString DesignQml::localized(const QString& key) const
{
    return Localization::localized(key);
}

QString DesignQml::wrapAnywhere(const QString& text) const
{
    return Localization::wrapAnywhere(text);
}

QString DesignQml::isolated(const QString& text) const
{
    return isolatedText(text);
}

QUrl DesignQml::imageUrl(const QString& name) const
{
    return AssetCatalog::imageUrl(name);
}

QUrl DesignQml::gifUrl(const QString& name) const
{
    // Keeps the name to a single entry of the Images folder: "../a" and "sub/a" both give an empty
    // URL.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return {};
    const QString path = ResourceLocator::path(
            QStringLiteral("%1/Images/%2.gif").arg(QLatin1String(AssetCatalog::folderName), name));
    // A missing file also gives an empty URL, so the caller can test the result instead of waiting
    // for a failed load.
    return QFileInfo(path).isFile() ? QUrl::fromLocalFile(path) : QUrl();
}

QObject* DesignQml::webSupport() const
{
    return WebSupportHook::support();
}

bool DesignQml::isWebAddress(const QString& url) const
{
    const QUrl address(url, QUrl::StrictMode);
    return address.isValid() && !address.host().isEmpty()
            && (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https"));
}

namespace {

// Keeps an absent title apart from an empty one: undefined and null become nullopt, while "" stays
// a present, empty text.
std::optional<QString> optionalText(const QVariant& value)
{
    if (!value.isValid() || value.isNull() || value.metaType() == QMetaType::fromType<std::nullptr_t>())
        return std::nullopt;
    return value.toString();
}

// Zero is kept as a value. A text such as "12" converts to 12, while "abc" or a missing entry
// gives nullopt.
std::optional<qreal> optionalNumber(const QVariant& value)
{
    bool ok = false;
    const qreal number = value.toReal(&ok);
    return ok && !value.isNull() ? std::optional<qreal>(number) : std::nullopt;
}

FontData fontOf(const QVariant& value)
{
    return FontData::fromVariant(value).value_or(FontData());
}

} // namespace

QVariantMap DesignQml::htmlViewerPage(const QVariantMap& page) const
{
    const auto number = [&](const char* name) { return page.value(QLatin1String(name)).toReal(); };
    const auto color = [&](const char* name) { return page.value(QLatin1String(name)).value<QColor>(); };
    // A missing entry reads as 0, and the clamp brings -1 up to 0 and too large a number down to
    // the last font type, so the cast below stays within range.
    const int fontType =
            std::clamp(page.value(QStringLiteral("fontType")).toInt(), 0, int(FontTypes::count) - 1);
    const HtmlViewerPage built = HtmlViewerPage::make(page.value(QStringLiteral("htmlStr")).toString(),
            static_cast<FontType>(fontType), number("textSize"),
            optionalText(page.value(QStringLiteral("title"))), number("titleSize"), number("titlePadding"),
            page.value(QStringLiteral("description")).toString(), number("descriptionSize"),
            number("descriptionPadding"), color("descriptionColor"), color("dividerColor"), number("spacing"),
            number("margin"));
    // Returns two entries because the page text and its font URL are separate values for the
    // caller.
    return {{QStringLiteral("text"), built.text()}, {QStringLiteral("fontURL"), built.fontURL}};
}

// The margins for the two directions are optional, so leaving one out differs from setting it to
// 0. `margin` itself is plain and reads as 0 when absent.
QString DesignQml::htmlWebViewerPage(const QVariantMap& page) const
{
    const auto value = [&](const char* name) { return page.value(QLatin1String(name)); };
    return HtmlWebViewerPage::make(value("htmlStr").toString(), fontOf(value("font")),
            value("color").value<QColor>(), optionalText(value("title")), fontOf(value("titleFont")),
            value("titleColor").value<QColor>(), value("titlePadding").toReal(),
            value("description").toString(), fontOf(value("descriptionFont")),
            value("descriptionColor").value<QColor>(), value("descriptionPadding").toReal(),
            value("dividerColor").value<QColor>(), value("spacing").toReal(), value("margin").toReal(),
            optionalNumber(value("marginHorizontal")), optionalNumber(value("marginVertical")))
            .text();
}

bool DesignQml::isAllowedRemoteUrl(const QString& url) const
{
    return KitNetworkAccessManager::isAllowedRemoteUrl(QUrl(url, QUrl::StrictMode));
}

// An unknown name gives transparent, so it draws nothing; an invalid QColor would show as black in
// QML.
QColor DesignQml::color(const QString& name) const
{
    return AssetCatalog::color(name).value_or(QColor(Qt::transparent));
}

QString DesignQml::hexString(const QColor& color, bool withAlpha) const
{
    return ColorFormatting::hexString(color, withAlpha);
}

QString DesignQml::convertDotDate(const QString& text) const
{
    return ServerDate::reformatted(text, DateFormat::convertDotDate);
}

QString DesignQml::convertHyhpenDate(const QString& text) const
{
    return ServerDate::reformatted(text, DateFormat::convertHyhpenDate);
}

QString DesignQml::relativeDateTime(const QString& text) const
{
    return ServerDate::reformatted(text, DateFormat::relativeDateTime);
}

bool DesignQml::isPassedWeek(const QString& text) const
{
    return ServerDate::isPassedWeek(text);
}

// Marks the first case-sensitive match only. The search runs on the raw text and the three pieces
// are escaped afterwards, so "<" in "a<b" is found at 1 and gives "a", a span around "&lt;", then
// "b".
QString DesignQml::highlightMarkup(const QString& allText, const QString& highlightText,
        const QVariant& highlightFont, const QColor& highlightColor, bool withKerning) const
{
    const auto escape = [](const QString& text) {
        // Escaping comes first; the other way round, the inserted <br> tags would be escaped too
        // and appear as text.
        return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    };
    const qsizetype at = highlightText.isEmpty() ? -1 : allText.indexOf(highlightText, 0, Qt::CaseSensitive);
    if (at < 0)
        return escape(allText);
    const QFont font = this->font(highlightFont);
    // The highlighted text goes in with the last arg() call, so a "%1" inside it is not taken for
    // a placeholder.
    const QString span = QStringLiteral("<span style=\"font-family:'%1'; font-weight:%2; font-size:%3px; "
                                        "letter-spacing:%4px; color:%5\">%6</span>")
                                 .arg(font.family().toHtmlEscaped())
                                 .arg(font.weight())
                                 .arg(font.pixelSize())
                                 .arg(withKerning ? font.letterSpacing() : 0)
                                 .arg(highlightColor.name(QColor::HexArgb), escape(highlightText));
    // When the match ends the text, mid() starts at its end and returns an empty string.
    return escape(allText.left(at)) + span + escape(allText.mid(at + highlightText.size()));
}

} // namespace ravix

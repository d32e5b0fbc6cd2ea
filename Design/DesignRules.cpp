/*
 * Holds the small display rules of the kit and the object through which QML reaches them.
 * DesignRules decides on plain C++ types; DesignQml unwraps QML's variants and integers, calls
 * those rules or the asset, date, colour and localization helpers, and turns results into types
 * QML can use. Fonts and colours that cannot be found become neutral defaults, so a binding still
 * receives a value of the expected type. The methods here keep no state between calls.
 */
#include "Design/DesignRules.h"

#include "Design/AssetCatalog.h"
#include "Design/ColorFormatting.h"
#include "Design/DateFormatting.h"
#include "Design/Localization.h"
#include "Design/ShadowData.h"

namespace ravix {

// Hover outranks press, but only where a hover view exists: hovered and pressed gives `hover` with
// such a view and `press` without one.
Kit::StatusButtonView DesignRules::statusButtonView(bool isHover, bool hasHoverView, bool isPressed)
{
    if (isHover && hasHoverView)
        return Kit::StatusButtonView::hover;
    if (isPressed)
        return Kit::StatusButtonView::press;
    return Kit::StatusButtonView::label;
}

// For a height of 40 the offset is -40 at the top, -20 in the centre and 0 for any other
// alignment.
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

// Without a readable font the gap is 0, which adds no space.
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

// Lets QML tell a missing font from a real one, since font() and the two measures above answer
// with defaults instead of reporting it.
bool DesignQml::hasFont(const QVariant& fontData) const
{
    return FontData::fromVariant(fontData).has_value();
}

// Values such as 0 and false count as set. An absent optional exposed as an empty QVariant, like a
// text field's `title`, does not.
bool DesignQml::isSet(const QVariant& value) const
{
    // QML hands undefined over as an invalid variant and null as a variant of std::nullptr_t
    return value.isValid() && !value.isNull() && value.metaType() != QMetaType::fromType<std::nullptr_t>();
}

// Accepts a ShadowData or a map with a `color` entry. In the map only the colour decides: offsets
// and blur are not looked at, and a missing or fully transparent colour means hidden.
bool DesignQml::shadowVisible(const QVariant& shadow) const
{
    if (shadow.metaType() == QMetaType::fromType<ShadowData>())
        return shadow.value<ShadowData>().isVisible();
    const QVariantMap map = shadow.toMap();
    // A variant that cannot be turned into a map also ends here, because toMap() then returns an
    // empty one.
    if (map.isEmpty())
        return false;
    const QColor color = map.value(QStringLiteral("color")).value<QColor>();
    return color.isValid() && color.alpha() > 0;
}

qreal DesignQml::headerOffset(int alignment, qreal headerHeight) const
{
    // The cast does not check the number; anything other than top or center reaches the default
    // branch and gives 0.
    return DesignRules::headerOffset(static_cast<VerticalAlignment>(alignment), headerHeight);
}

FontData DesignQml::fontData(const QString& fontName, qreal size, qreal lineHeight, qreal kerning) const
{
    return FontData(fontName, size, lineHeight, kerning);
}

QString DesignQml::statusButtonView(bool isHover, bool hasHoverView, bool isPressed) const
{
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

QUrl DesignQml::imageUrl(const QString& name) const
{
    return AssetCatalog::imageUrl(name);
}

QColor DesignQml::color(const QString& name) const
{
    // An unknown name gives transparent, so nothing is painted, whereas a default QColor would be
    // invalid.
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

// Marks only the first, case-sensitive match. With "a<b b" and "b" the match is at 2, giving
// "a&lt;", the span around "b", then " b" without markup.
QString DesignQml::highlightMarkup(const QString& allText, const QString& highlightText,
        const QVariant& highlightFont, const QColor& highlightColor, bool withKerning) const
{
    // Escaping comes first; the other way round, the inserted <br> would itself be escaped and
    // appear as text.
    const auto escape = [](const QString& text) {
        return text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
    };
    // An empty search string would match at 0 and produce an empty span, so it is treated as not
    // found. The search runs on the raw text, as in escaped text "lt" could match inside an
    // entity.
    const qsizetype at = highlightText.isEmpty() ? -1 : allText.indexOf(highlightText, 0, Qt::CaseSensitive);
    if (at < 0)
        return escape(allText);
    const QFont font = this->font(highlightFont);
    // The highlighted text goes in last, in the same arg() call as the colour, so a "%1" inside it
    // is not taken for a placeholder.
    const QString span = QStringLiteral("<span style=\"font-family:'%1'; font-weight:%2; font-size:%3px; "
                                        "letter-spacing:%4px; color:%5\">%6</span>")
                                 .arg(font.family().toHtmlEscaped())
                                 .arg(font.weight())
                                 .arg(font.pixelSize())
                                 .arg(withKerning ? font.letterSpacing() : 0)
                                 .arg(highlightColor.name(QColor::HexArgb), escape(highlightText));
    return escape(allText.left(at)) + span + escape(allText.mid(at + highlightText.size()));
}

} // namespace ravix

/*
 * Turns a font record into a QFont and tells whether its face is installed. font() and
 * isAvailable() both resolve the name through qtFace, so they mean the same family and weight, and
 * naturalLineHeight() builds on both.
 */
#include "Design/tokens/FontData.h"

#include <QFontDatabase>
#include <QFontMetricsF>

namespace ravix {

namespace {

// Family and weight that Qt selects for a PostScript name; an unknown name is tried as a family.
std::pair<QString, int> qtFace(const QString& fontName)
{
    if (const auto type = FontTypes::fromRawValue(fontName))
        return {FontTypes::qtFamily(*type), FontTypes::qtWeight(*type)};
    return {fontName, QFont::Normal};
}

} // namespace

// The parameter has been moved from once the member is set, hence `this->fontName`; this relies on
// fontName being declared before fontType in the class.
FontData::FontData(QString fontName, qreal size, qreal lineHeight, qreal kerning)
    : fontName(std::move(fontName))
    , size(size)
    , lineHeight(lineHeight)
    , kerning(kerning)
    , fontType(FontTypes::fromRawValue(this->fontName).value_or(FontType::notoSansRegular))
{
}

QFont FontData::font() const
{
    const auto [family, weight] = qtFace(fontName);
    QFont result(family);
    result.setWeight(static_cast<QFont::Weight>(weight));
    // Qt accepts only positive pixel sizes: 13.6 becomes 14, 0.3 rounds to 0 and is raised to 1,
    // and 0 or less keeps QFont's default size.
    if (size > 0)
        result.setPixelSize(qMax(1, qRound(size)));
    result.setLetterSpacing(QFont::AbsoluteSpacing, kerning);
    result.setKerning(true);
    return result;
}

bool FontData::isAvailable() const
{
    const auto [family, weight] = qtFace(fontName);
    if (family.isEmpty() || !QFontDatabase::hasFamily(family))
        return false;
    const QStringList styles = QFontDatabase::styles(family);
    for (const QString& style : styles) {
        // The weight has to match exactly: a family with only 400 and 700 fails for 500.
        if (QFontDatabase::weight(family, style) == weight)
            return true;
    }
    return false;
}

qreal FontData::naturalLineHeight() const
{
    // Without the face Qt would measure a substitute font, so the nominal size is returned
    // instead.
    if (!isAvailable())
        return size;
    const QFontMetricsF metrics(font());
    return metrics.ascent() + metrics.descent() + metrics.leading();
}

std::optional<FontData> FontData::fromVariant(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    if (value.metaType() == QMetaType::fromType<FontData>())
        return value.value<FontData>();
    const QVariantMap map = value.toMap();
    if (map.isEmpty() || !map.contains(QStringLiteral("fontName")))
        return std::nullopt;
    // Keys left out read as 0: a map with just fontName and size 14 gets lineHeight 0 and kerning
    // 0.
    return FontData(map.value(QStringLiteral("fontName")).toString(),
            map.value(QStringLiteral("size")).toReal(), map.value(QStringLiteral("lineHeight")).toReal(),
            map.value(QStringLiteral("kerning")).toReal());
}

} // namespace ravix

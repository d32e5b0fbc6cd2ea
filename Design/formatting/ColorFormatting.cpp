/*
 * Turns a colour into upper-case hex text, converting it to RGB first so that HSV or CMYK colours
 * also have red, green and blue parts.
 */
#include "Design/formatting/ColorFormatting.h"

namespace ravix {

QString ColorFormatting::hexString(const QColor& color, bool withAlpha)
{
    if (!color.isValid())
        return QStringLiteral("#000000");
    const QColor rgb = color.toRgb();
    // Truncation lets only a full 1.0 reach FF: 0.999 × 255 is 254.7 and gives FE.
    const auto byte = [](float component) { return int(qBound(0.0f, component, 1.0f) * 255.0f); };
    if (withAlpha)
        return QString::asprintf("#%02X%02X%02X%02X", byte(rgb.redF()), byte(rgb.greenF()), byte(rgb.blueF()),
                byte(rgb.alphaF()));
    return QString::asprintf("#%02X%02X%02X", byte(rgb.redF()), byte(rgb.greenF()), byte(rgb.blueF()));
}

} // namespace ravix

#pragma once

#include <QColor>
#include <QString>

namespace ravix {

class ColorFormatting
{
public:
    // "#RRGGBB" (or "#RRGGBBAA"), each component × 255 truncated toward zero (0.5 gives 7F); "#000000" for
    // a colour that has no RGB value.
    static QString hexString(const QColor& color, bool withAlpha);
};

} // namespace ravix

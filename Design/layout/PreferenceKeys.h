#pragma once

#include <QPointF>
#include <QRectF>

namespace ravix {

// How values that several views report up to a common ancestor combine.
struct RectPreferenceKey
{
    static QRectF defaultValue() { return {}; }
    static void reduce(QRectF& value, const QRectF& next) { value = next; } // the last report wins
};

struct PointPreferenceKey
{
    static QPointF defaultValue() { return {}; }
    static void reduce(QPointF& value, const QPointF& next) { value += next; } // reports add up
};

} // namespace ravix

#pragma once

#include <QList>
#include <QPainterPath>
#include <QRectF>

namespace ravix {

enum class Edge { top, leading, bottom, trailing };

// Strips of thickness `width` inside the chosen edges of a rectangle, added in list order; strips of
// adjacent edges overlap in their common corner square, which the path still fills once (winding fill).
struct EdgeBorder
{
    qreal width = 0;
    QList<Edge> edges;

    QPainterPath path(const QRectF& rect) const;
};

} // namespace ravix
